// Damaged MAT files, in a program of its own: a damaged size makes matio ask for more memory
// than exists, which the allocator refuses (null) as it does outside the sanitizers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "LogCapture.h"
#include "MatFixtures.h"
#include "MatPump.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/Serializer.h"
#include "vx_doc/DocEvents.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

Status parseFile(const std::string& path) {
  DocEvents events;
  return Decoder::parse<Path>(Path(path.c_str()), &events, "mat");
}

// Damaged copies of a valid file: refused with -1 and a report, or read, never a crash or a
// read outside the data (the sanitizers watch).
TEST(MatFormat, DamagedFilesAreRefused) {
  ScratchDir dir;
  Object valve("r/valve");
  MatPump pump("r/pump");
  pump.fill(&valve);
  Serializer serializer;
  serializer.setFormat(Serializer::Format::MATLAB);
  ASSERT_EQ(serializer.save(Instance(&pump, pump.getDescriptor()), Path((dir / "good.mat").c_str()), nullptr),
            STATUS_SUCCESS);
  std::string good;
  {
    std::ifstream in(dir / "good.mat", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 200u);
  ASSERT_EQ(parseFile(dir / "good.mat"), STATUS_SUCCESS);
  const std::string bad = dir / "bad.mat";
  auto parse = [&](const std::string& bytes) {
    std::ofstream(bad, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return parseFile(bad);
  };
  LogCapture log(Log::ERROR | Log::WARNING);
  // Cut at every 8th offset and near the end: every cut is refused.
  for (size_t n = 0; n < good.size(); n += (n + 16 > good.size() ? 1 : 8))
    if (n != 128) {
      EXPECT_EQ(parse(good.substr(0, n)), STATUS_FAILURE) << "cut at " << n;
    }
  // The bare 128-byte header is a valid file without variables.
  EXPECT_EQ(parse(good.substr(0, 128)), STATUS_SUCCESS);
  EXPECT_GT(log.count("failed"), 0);

  std::mt19937 random(23);
  auto byteAt = [&](size_t from, size_t to) { return from + random() % (to - from); };
  // Random bytes in the file header and in the first element's tags.
  for (int i = 0; i < 100; ++i) {
    std::string bytes = good;
    for (int k = 0; k < 4; ++k) bytes[byteAt(i % 2 ? 0 : 116, 128 + 48)] = char(random());
    parse(bytes);
  }
  // Mutations anywhere: flipped bits, bytes set to extremes, blocks of 0xff.
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good;
    size_t at = byteAt(128, bytes.size());
    switch (i % 3) {
      case 0: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
      case 1: bytes[at] = char(random() % 2 ? 0xff : 0x00); break;
      default: bytes.replace(at, std::min<size_t>(4, bytes.size() - at), 4, '\xff'); bytes.resize(good.size());
    }
    parse(bytes);
  }
}

}  // namespace
