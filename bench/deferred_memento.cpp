// The checksum of a property tree next to zlib's crc32 over the same bytes laid out in one
// buffer. A driver's tree: 1 + 16 + 256 nodes of 8 pairs each; the argument is the length of
// each value (short values as drivers have them, long ones to show the CRC-32 itself).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "PeerRatio.h"
#include "framework/object/Memento.h"

namespace {

constexpr int kFanOut = 16;
constexpr int kPairs = 8;

void fill(Vexa::Memento& node, int id, int valueLength) {
  for (int k = 0; k < kPairs; ++k) {
    std::string value(size_t(valueLength), char('a' + (id + k) % 26));
    node.put(String::format("key%0", k), String(value.data(), valueLength));
  }
}

// The tree and the bytes its checksum walks, in walk order.
struct Sample {
  Vexa::Memento top;
  std::string bytes;
  explicit Sample(int valueLength) {
    int id = 0;
    fill(top, id++, valueLength);
    for (int i = 0; i < kFanOut; ++i) {
      Vexa::Memento& child = top.createChild(Name(String::format("c%0", i)));
      fill(child, id++, valueLength);
      for (int j = 0; j < kFanOut; ++j) fill(child.createChild(Name(String::format("g%0", j))), id++, valueLength);
    }
    walk(top);
  }
  void walk(const Vexa::Memento& node) {
    for (const auto& pair : node.getData()) {
      bytes.append(pair.index.get(), size_t(pair.index.getCount()));
      bytes.append(pair.value.get(), size_t(pair.value.getCount()));
    }
    for (const Link<Vexa::Memento>& child : node.children)
      if (child) walk(*child.get());
  }
};

Sample& sample(int valueLength) {
  // Made once per length and kept to the end of the process.
  static Sample* shortValues = new Sample(16);
  static Sample* longValues = new Sample(4096);
  return valueLength == 16 ? *shortValues : *longValues;
}

void BM_MementoChecksum(benchmark::State& state) {
  Sample& s = sample(int(state.range(0)));
  if (s.top.getCRC32() != crc32(0, reinterpret_cast<const Bytef*>(s.bytes.data()), uInt(s.bytes.size())))
    state.SkipWithError("the checksum differs from zlib's");
  for (auto _ : state) benchmark::DoNotOptimize(s.top.getCRC32());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_MementoChecksum)->Arg(16)->Arg(4096);

void BM_ZlibCrc32SameBytes(benchmark::State& state) {
  Sample& s = sample(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(s.bytes.data()), uInt(s.bytes.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_ZlibCrc32SameBytes)->Arg(16)->Arg(4096);
VX_FLOOR("BM_MementoChecksum", "BM_ZlibCrc32SameBytes");

}  // namespace
