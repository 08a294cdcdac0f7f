// The acquisition service's step: updateAcquisitionSources for 10, 100 and 1000 double
// signals (pop a free buffer, stamp it, copy every value into it, queue it as full), next to a
// plain copy of the same values from the same inputs plus one time stamp into a preallocated
// buffer. The buffers share one layout, as the plug-in lays them out.
// - Adjacent: the signals lie side by side (a model's block outputs), so they are copied
//   with one memcpy on both sides (the step copies them as one run).
// - Scattered: each signal lies on a cache line of its own, so both sides copy value by value
//   through the same table of input addresses.
// The copies are floors, not peers: they copy the same bytes from the same inputs but hand no
// buffer to another thread, which the step does with one pop and one push of its lock-free
// queues (three atomic read-modify-writes).
// Each iteration is 1024 steps on both sides; between iterations, untimed, the full buffers go
// back to the free queue as the plug-in's consumer would give them back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "PeerRatio.h"
#include "acquisition/Acquisition.h"

namespace {

constexpr int kSteps = 1024;
// Doubles between two scattered signals: one 64-byte line each.
constexpr size_t kStride = 8;

// Signal i of n lies at signals[i * stride].
struct Signals {
  Signals(int n, size_t stride) : values(size_t(n) * stride, 1.0), inputs(size_t(n)) {
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = &values[i * stride];
  }
  std::vector<double> values;
  std::vector<const double*> inputs;
};

void stepService(benchmark::State& state, size_t stride) {
  const int n = int(state.range(0));
  Signals signals(n, stride);
  Vexa::Acquisition service;
  auto* empty = new Vexa::Acquisition::ActiveBuffersQueue();
  empty->setCapacity(2 * kSteps);
  Vexa::AcquisitionBuffer::TypesCount counts;
  counts.countF64 = U16(n);
  List<Vexa::AcquisitionSourceInfos> entries;
  for (int i = 0; i < n; ++i) {
    Vexa::AcquisitionSourceInfos entry;
    entry.input = signals.inputs[size_t(i)];
    entry.offsetOut = i * 8;
    entry.typeId = Vexa::AcquisitionSourceType::F64;
    entry.dataSize = 8;
    entries.pushBackItem(entry);
  }
  auto layout = std::make_shared<const Vexa::AcquisitionLayout>(entries, counts);
  for (int b = 0; b < kSteps; ++b) {
    auto* buffer = new Vexa::AcquisitionBuffer(0, counts);
    buffer->data.setCount(n * 8);
    buffer->layout = layout;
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
  state.SetLabel(std::to_string(layout->getRunCount()) + " copy runs");
}

void copyValues(benchmark::State& state, size_t stride) {
  const int n = int(state.range(0));
  Signals signals(n, stride);
  std::vector<std::vector<unsigned char>> buffers(kSteps, std::vector<unsigned char>(size_t(n) * 8 + 8));
  U64 t = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSteps; ++s) {
      t += 75;
      unsigned char* out = buffers[size_t(s)].data();
      std::memcpy(out, &t, 8);
      if (stride == 1) {
        std::memcpy(out + 8, signals.values.data(), size_t(n) * 8);
      } else {
        for (int i = 0; i < n; ++i) std::memcpy(out + 8 + size_t(i) * 8, signals.inputs[size_t(i)], 8);
      }
      benchmark::ClobberMemory();
    }
    state.PauseTiming();
    state.ResumeTiming();
  }
}

void BM_UpdateAcquisitionSources(benchmark::State& state) { stepService(state, 1); }
void BM_MemcpyValuesAndStamp(benchmark::State& state) { copyValues(state, 1); }
void BM_UpdateAcquisitionSourcesScattered(benchmark::State& state) { stepService(state, kStride); }
void BM_MemcpyScatteredValuesAndStamp(benchmark::State& state) { copyValues(state, kStride); }

}  // namespace

BENCHMARK(BM_UpdateAcquisitionSources)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MemcpyValuesAndStamp)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_UpdateAcquisitionSourcesScattered)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MemcpyScatteredValuesAndStamp)->Arg(10)->Arg(100)->Arg(1000);
VX_FLOOR("BM_UpdateAcquisitionSources", "BM_MemcpyValuesAndStamp");
VX_FLOOR("BM_UpdateAcquisitionSourcesScattered", "BM_MemcpyScatteredValuesAndStamp");
// At 10 signals the queues' hand-over outweighs the copy; from 100 on the step stays within 2x.
VX_TARGET("BM_UpdateAcquisitionSources", "BM_MemcpyValuesAndStamp", "100", 2);
VX_TARGET("BM_UpdateAcquisitionSources", "BM_MemcpyValuesAndStamp", "1000", 2);
VX_TARGET("BM_UpdateAcquisitionSourcesScattered", "BM_MemcpyScatteredValuesAndStamp", "100", 2);
VX_TARGET("BM_UpdateAcquisitionSourcesScattered", "BM_MemcpyScatteredValuesAndStamp", "1000", 2);
