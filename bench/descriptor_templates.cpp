// The container and pair descriptors next to the plain C++ doing the same work: enumerating a
// list, a list and a map to text and back, the pair accessor, and a pair's binary form. After
// the table, each descriptor benchmark's time is printed as a ratio to its peer's.
#include <benchmark/benchmark.h>

#include "PeerRatio.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"

namespace {

// ---- enumerating 100,000 U32 items
constexpr int kItems = 100000;

void ListEnumerate(benchmark::State& state) {
  List<U32> items;
  for (int k = 0; k < kItems; ++k) items.pushBackItem(U32(k));
  const Descriptor* type = DescriptorHelper<List<U32>>::getDescriptor();
  Instance list(&items, type);
  StoredEnumerator<Instance> enumerator;
  for (auto _ : state) {
    U64 sum = 0;
    type->getEnumerable(enumerator, list);
    for (Instance item; enumerator->getNext(item);) sum += *item.get<U32>();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(ListEnumerate);

void VectorLoop(benchmark::State& state) {
  std::vector<uint32_t> items;
  for (int k = 0; k < kItems; ++k) items.push_back(uint32_t(k));
  benchmark::DoNotOptimize(items.data());
  for (auto _ : state) {
    U64 sum = 0;
    for (uint32_t v : items) {
      sum += v;
      benchmark::DoNotOptimize(sum);  // keeps the loop one item at a time, as the enumerator is
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(VectorLoop);

// ---- 10,000 strings to text and back
constexpr int kStrings = 10000;

void ListStringText(benchmark::State& state) {
  List<String> items, back;
  for (int k = 0; k < kStrings; ++k) items.pushBackItem(String::format("item%0", k));
  const Descriptor* type = DescriptorHelper<List<String>>::getDescriptor();
  const Descriptor* text = getStringDescriptor();
  for (auto _ : state) {
    String line;
    type->get(Instance(&items, type), Instance(&line, text));
    type->set(Instance(&back, type), Instance(&line, text));
    benchmark::DoNotOptimize(back.getCount());
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(ListStringText);

// "[" + items joined by one blank + "]", and the split at blanks back.
std::string join(const std::vector<std::string>& items) {
  std::string line("[");
  for (size_t k = 0; k < items.size(); ++k) {
    if (k) line += ' ';
    line += items[k];
  }
  return line + "]";
}
void split(const std::string& line, std::vector<std::string>& out) {
  out.clear();
  size_t end = line.size() - 1, at = 1;
  while (at < end) {
    size_t next = line.find(' ', at);
    if (next == std::string::npos || next > end) next = end;
    out.emplace_back(line, at, next - at);
    at = next + 1;
  }
}

void StdStringText(benchmark::State& state) {
  std::vector<std::string> items, back;
  for (int k = 0; k < kStrings; ++k) items.push_back("item" + std::to_string(k));
  for (auto _ : state) {
    std::string line = join(items);
    split(line, back);
    benchmark::DoNotOptimize(back.size());
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(StdStringText);

// ---- a map of 100 pairs to text and back
constexpr int kPairs = 100;

void ListMapText(benchmark::State& state) {
  ListMap<String, String> map, back;
  for (int k = 0; k < kPairs; ++k) map[String::format("key%0", k)] = String::format("value%0", k);
  const Descriptor* type = DescriptorHelper<ListMap<String, String>>::getDescriptor();
  const Descriptor* text = getStringDescriptor();
  for (auto _ : state) {
    String line;
    type->get(Instance(&map, type), Instance(&line, text));
    type->set(Instance(&back, type), Instance(&line, text));
    benchmark::DoNotOptimize(back.getCount());
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(ListMapText);

void StdMapText(benchmark::State& state) {
  std::map<std::string, std::string> map, back;
  for (int k = 0; k < kPairs; ++k) map["key" + std::to_string(k)] = "value" + std::to_string(k);
  std::vector<std::string> tokens;
  for (auto _ : state) {
    std::vector<std::string> parts;
    for (const auto& [key, value] : map) {
      parts.push_back(key);
      parts.push_back(value);
    }
    split(join(parts), tokens);
    back.clear();
    for (size_t k = 0; k + 1 < tokens.size(); k += 2) back.emplace(tokens[k], tokens[k + 1]);
    benchmark::DoNotOptimize(back.size());
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(StdMapText);

// ---- the pair accessor per call, next to a cached pointer
void PairAccessor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DescriptorHelper<Pair<U64, F64>>::getDescriptor());
}
BENCHMARK(PairAccessor);

void CachedPointer(benchmark::State& state) {
  static const Descriptor* cached = DescriptorHelper<Pair<U64, F64>>::getDescriptor();
  const Descriptor* const* slot = &cached;
  benchmark::DoNotOptimize(slot);
  for (auto _ : state) benchmark::DoNotOptimize(*slot);
}
BENCHMARK(CachedPointer);

// ---- Pair<U64,F64> binary form, written and read back, next to two 16-byte copies
// One writer rewound for every value, as a push connection reuses its payload's.
void PairBinary(benchmark::State& state) {
  const Descriptor* type = DescriptorHelper<Pair<U64, F64>>::getDescriptor();
  Pair<U64, F64> pair(5, 1.5), back(0, 0);
  Writer writer;
  for (auto _ : state) {
    writer.rewind();
    type->binarize(Instance(&pair, type), &writer);
    Reader reader(writer.getData().get(), writer.getCount());
    type->unbinarize(&reader, Instance(&back, type));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(PairBinary);

void Memcpy16(benchmark::State& state) {
  Pair<U64, F64> pair(5, 1.5), back(0, 0);
  char bytes[16];
  for (auto _ : state) {
    std::memcpy(bytes, &pair.index, 8);
    std::memcpy(bytes + 8, &pair.value, 8);
    benchmark::DoNotOptimize(bytes);
    std::memcpy(&back.index, bytes, 8);
    std::memcpy(&back.value, bytes + 8, 8);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(Memcpy16);

// The same 16 bytes appended to a heap buffer emptied for each value and kept, as our writer's
// is: the fair peer; Memcpy16 is the floor.
void HeapBuffer16(benchmark::State& state) {
  Pair<U64, F64> pair(5, 1.5), back(0, 0);
  std::vector<char> bytes;
  for (auto _ : state) {
    bytes.clear();
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(&pair.index), reinterpret_cast<const char*>(&pair.index) + 8);
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(&pair.value), reinterpret_cast<const char*>(&pair.value) + 8);
    benchmark::DoNotOptimize(bytes.data());
    std::memcpy(&back.index, bytes.data(), 8);
    std::memcpy(&back.value, bytes.data() + 8, 8);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(HeapBuffer16);

VX_PEER("ListEnumerate", "VectorLoop");
VX_PEER_TARGET("ListStringText", "StdStringText", 2);
VX_PEER_TARGET("ListMapText", "StdMapText", 2);
VX_PEER("PairAccessor", "CachedPointer");
VX_PEER("PairBinary", "HeapBuffer16");
VX_FLOOR("PairBinary", "Memcpy16");

}  // namespace

