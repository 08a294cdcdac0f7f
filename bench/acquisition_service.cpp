// The acquisition service's step: updateAcquisitionSources for 10, 100 and 1000 double
// signals (pop a free buffer, stamp it, copy every value into it, queue it as full), next to a
// plain memcpy of the same values plus one time stamp into a preallocated buffer. Each
// iteration is 1024 steps on both sides; between iterations, untimed, the full buffers go back
// to the free queue as the plug-in's consumer would give them back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "PeerRatio.h"
#include "acquisition/Acquisition.h"

namespace {

constexpr int kSteps = 1024;

void BM_UpdateAcquisitionSources(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> signals(size_t(n), 1.0);
  Vexa::Acquisition service;
  auto* empty = new Vexa::Acquisition::ActiveBuffersQueue();
  empty->setCapacity(2 * kSteps);
  Vexa::AcquisitionBuffer::TypesCount counts;
  counts.countF64 = U16(n);
  for (int b = 0; b < kSteps; ++b) {
    auto* buffer = new Vexa::AcquisitionBuffer(0, counts);
    buffer->data.setCount(n * 8);
    for (int i = 0; i < n; ++i) {
      Vexa::AcquisitionSourceInfos entry;
      entry.input = &signals[size_t(i)];
      entry.offsetOut = i * 8;
      entry.typeId = Vexa::AcquisitionSourceType::F64;
      entry.dataSize = 8;
      buffer->sources.pushBackItem(entry);
    }
    empty->pushItem(buffer);
  }
  service.supplyEmptyBufferQueue(empty);
  U64 t = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSteps; ++s) {
      t += 75;
      benchmark::DoNotOptimize(updateAcquisitionSources(&service, &t));
    }
    state.PauseTiming();
    Vexa::AcquisitionBuffer* buffer = nullptr;
    while (service.fullBufferQueue.popItem(buffer)) empty->pushItem(buffer);
    state.ResumeTiming();
  }
  if (service.getLostValues() != 0) state.SkipWithError("a step found no free buffer");
}

void BM_MemcpyValuesAndStamp(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> signals(size_t(n), 1.0);
  std::vector<std::vector<unsigned char>> buffers(kSteps, std::vector<unsigned char>(size_t(n) * 8 + 8));
  U64 t = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSteps; ++s) {
      t += 75;
      unsigned char* out = buffers[size_t(s)].data();
      std::memcpy(out, &t, 8);
      std::memcpy(out + 8, signals.data(), size_t(n) * 8);
      benchmark::ClobberMemory();
    }
    state.PauseTiming();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_UpdateAcquisitionSources)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MemcpyValuesAndStamp)->Arg(10)->Arg(100)->Arg(1000);
VX_PEER("BM_UpdateAcquisitionSources", "BM_MemcpyValuesAndStamp");
