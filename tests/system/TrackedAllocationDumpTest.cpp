// The tracked allocation's dump: the bytes each label was asked for (not the 128-byte blocks
// handed out), and every label under its own name however the labels fall in the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "system/core/Memory.h"
#include "system/text/String.h"

namespace {

// label -> (blocks, bytes) as the dump states them.
std::map<std::string, std::pair<unsigned long long, unsigned long long>> readDump() {
  std::map<std::string, std::pair<unsigned long long, unsigned long long>> out;
  std::istringstream lines(Memory::dumpTrackedAllocations().get());
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.rfind(": ");
    unsigned long long blocks = 0, bytes = 0;
    if (colon == std::string::npos ||
        std::sscanf(line.c_str() + colon + 2, "%llu blocks, %llu bytes", &blocks, &bytes) != 2)
      continue;
    out[line.substr(0, colon)] = {blocks, bytes};
  }
  return out;
}

TEST(TrackedAllocationDump, EachLabelCountsTheBytesAskedForUnderItsOwnName) {
  // Enough labels that several fall on one slot of the table whatever the hash (with 300 of
  // 1024 slots, none sharing one is out of the question), each with sizes that are no whole
  // number of blocks and a figure of its own.
  constexpr int kLabels = 300;
  struct Ask {
    size_t size;
    int count;
  };
  const Ask asks[] = {{1, 1}, {3, 5}, {129, 1}, {200, 2}, {0, 4}};
  std::vector<std::string> labels;
  for (int i = 0; i < kLabels; ++i) labels.push_back("TrackedAllocationDumpTest label " + std::to_string(i));
  const auto before = readDump();
  std::vector<void*> made;
  std::map<std::string, std::pair<unsigned long long, unsigned long long>> expected;
  for (int i = 0; i < kLabels; ++i) {
    const Ask& ask = asks[size_t(i) % std::size(asks)];
    // Label i asks i % 3 + 1 times.
    for (int k = 0; k <= i % 3; ++k) {
      void* p = createNew(ask.size, ask.count, labels[size_t(i)].c_str(), __FILE__, __LINE__);
      ASSERT_NE(p, nullptr);
      made.push_back(p);
      expected[labels[size_t(i)]].first += 1;
      expected[labels[size_t(i)]].second += ask.size * size_t(ask.count);
    }
  }
  for (void* p : made) Memory::release(p);
  const auto after = readDump();
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    auto now = after.find(label);
    ASSERT_NE(now, after.end()) << "the label is missing from the dump";
    auto was = before.find(label);
    const auto base = was == before.end() ? std::pair<unsigned long long, unsigned long long>{} : was->second;
    EXPECT_EQ(now->second.first - base.first, expected[label].first);
    EXPECT_EQ(now->second.second - base.second, expected[label].second);
  }
}

}  // namespace
