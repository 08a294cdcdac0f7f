// Receiving push frames: 4,096 Pair<U64,F64> per frame decoded into a field through the
// manager (frame check, connection look-up, one push per value), next to the same bytes
// decoded by hand (each pair's two fields read in turn into an array of pairs, the peer) and
// to the same bytes copied once, pair by pair, into the one field ours fills (each pair's 16
// bytes as one copy, without checks or decoding: the floor). A memcpy of the whole payload into
// a buffer of its size is no floor: it writes 64 KiB where ours writes 16 bytes over and over,
// and its large-copy path took four times as long as ours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "PeerRatio.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/io/Reader.h"

namespace {

using Sample = Pair<U64, F64>;
constexpr int kValues = 4096;

class BenchSink : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Sample sample{0, 0.0};
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BenchSink, Object>::build("BenchPush::Sink",
                                                            [](auto& b) { b.field("sample", &BenchSink::sample); });
  }
};

std::vector<char> makePayload() {
  std::vector<char> bytes(size_t(kValues) * 16);
  for (int i = 0; i < kValues; ++i) {
    const U64 key = U64(i);
    const F64 value = 0.5 * i;
    std::memcpy(bytes.data() + 16 * i, &key, 8);
    std::memcpy(bytes.data() + 16 * i + 8, &value, 8);
  }
  return bytes;
}

void PushReceiveFrame(benchmark::State& state) {
  RootObjects root("bench");
  auto* sink = new BenchSink();
  sink->addToRoot(&root, Name("sink"));
  PushConnectionsManager* manager = PushConnectionsManager::create(&root);
  unsigned int id = 0;
  ObjectPtr handle;
  if (!manager || manager->openConnection(Name("bench/sink"), "sample", Link<Descriptor>(DescriptorHelper<Sample>::getDescriptor()),
                                          &handle, &id) == STATUS_FAILURE) {
    state.SkipWithError("no connection");
    root.deleteAllObjects();
    return;
  }
  const std::vector<char> payload = makePayload();
  const PushHeader header{PushHeader::Message::RAW_DATA, id, Natural(payload.size())};
  for (auto _ : state) {
    Reader reader(payload.data(), Integer(payload.size()));
    if (manager->receiveFrame(header, &reader) == STATUS_FAILURE) {
      state.SkipWithError("frame refused");
      break;
    }
    benchmark::DoNotOptimize(sink->sample);
    benchmark::ClobberMemory();
  }
  if (sink->sample.index != U64(kValues - 1)) state.SkipWithError("last value not received");
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * int64_t(payload.size()));
  root.deleteAllObjects();
}

void CopyPairsToField(benchmark::State& state) {
  const std::vector<char> payload = makePayload();
  const char* const begin = payload.data();
  const char* const end = begin + payload.size();
  alignas(64) Sample field{0, 0.0};
  for (auto _ : state) {
    for (const char* in = begin; in != end; in += sizeof(Sample)) {
      std::memcpy(&field, in, sizeof(Sample));
      // Every pair's copy is kept, as every push of ours reaches the field.
      benchmark::DoNotOptimize(field);
    }
    benchmark::ClobberMemory();
  }
  if (field.index != U64(kValues - 1)) state.SkipWithError("last value not copied");
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * int64_t(payload.size()));
}

// Each 16-byte pair read field by field, the key then the value, as a decoder written for
// this one type would.
void HandDecodeFrame(benchmark::State& state) {
  const std::vector<char> payload = makePayload();
  std::vector<Sample> destination(kValues, Sample{0, 0.0});
  for (auto _ : state) {
    const char* in = payload.data();
    for (Sample& out : destination) {
      std::memcpy(&out.index, in, 8);
      std::memcpy(&out.value, in + 8, 8);
      in += 16;
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  if (destination.back().index != U64(kValues - 1)) state.SkipWithError("last value not decoded");
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * int64_t(payload.size()));
}

BENCHMARK(PushReceiveFrame);
BENCHMARK(HandDecodeFrame);
BENCHMARK(CopyPairsToField);
VX_PEER_TARGET("PushReceiveFrame", "HandDecodeFrame", 5);
VX_FLOOR("PushReceiveFrame", "CopyPairsToField");

}  // namespace
