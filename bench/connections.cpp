// Connections made by the creator library, each next to the plain code doing the same work:
// - N scalar F64 copies in one group per step (the group protocol and one virtual call per
//   connection) against a loop copying the same N doubles between the same addresses;
//   target at most 2; and the same connections merged as the manager merges them when the
//   model's connections are done (what its step then transfers: one block copy), against one
//   memcpy of the same N doubles, what plain code does for that block; target at most 2;
// - one large-array copy of 1000 and of 100,000 doubles against memcpy, a floor (the copy
//   alone, without the group protocol); target at most 1.2;
// - one scaled F64 to F32 large array of 1000 against the same multiply and conversion in a
//   loop; target at most 1.3;
// - the transfer handler's per-core transfer of 1000 mixed values against the same gather
//   written by hand; target at most 1.2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/ConnectionsOptimizer.h"
#include "exchange/GenericTypeHandlerBase.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchanger.h"

namespace {

namespace Mod = Vexa::Modifiers;

class IdleExchanger : public Vexa::SyncExchanger {
 public:
  IdleExchanger() : SyncExchanger(Vexa::ExchangerId()) {}
};

const Descriptor* f64() { return DescriptorHelper<double>::getDescriptor(); }

Vexa::ConnectionPoint pointOf(void* address, const Descriptor* type, Integer count) {
  Vexa::DataPoint::QueryResult result;
  result.value = Instance(address, type);
  result.count = count;
  return Vexa::ConnectionPoint(DataPointInfo("p", ""), result);
}

std::unique_ptr<Vexa::Connection> connect(void* from, const Descriptor* fromType, void* to, const Descriptor* toType,
                                          Integer count, const Mod::Modifier& modifier, Vexa::ConnectionGroup& group) {
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  return std::unique_ptr<Vexa::Connection>(Vexa::ConnectionFactory::createConnection(
      pointOf(from, fromType, count), pointOf(to, toType, count), modifier, group));
}

void perElement(benchmark::State& state, int64_t n) {
  state.counters["ns/element"] =
      benchmark::Counter(double(state.iterations()) * double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ScalarCopyConnections(benchmark::State& state) {
  const int n = int(state.range(0));
  IdleExchanger exchanger;
  std::vector<double> source(n, 1.5), destination(n);
  std::vector<std::unique_ptr<Vexa::Connection>> connections;
  Mod::Copy copy;
  for (int k = 0; k < n; ++k) {
    connections.push_back(connect(&source[k], f64(), &destination[k], f64(), 1, copy, exchanger.mOutputGroup));
    if (!connections.back()) return state.SkipWithError("no creator: is the library beside the program?");
    connections.back()->increment();
  }
  for (auto _ : state) {
    for (auto& c : connections) c->pushToSyncExchanger();
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

void ScalarCopyConnectionsMerged(benchmark::State& state) {
  const int n = int(state.range(0));
  IdleExchanger exchanger;
  std::vector<double> source(n, 1.5), destination(n);
  List<Vexa::Connection*> connections;
  Mod::Copy copy;
  for (int k = 0; k < n; ++k) {
    Vexa::Connection* c = connect(&source[k], f64(), &destination[k], f64(), 1, copy, exchanger.mOutputGroup).release();
    if (!c) return state.SkipWithError("no creator: is the library beside the program?");
    c->increment();
    connections.pushBackItem(c);
  }
  ConnectionsOptimizer::optimize(connections);
  for (auto _ : state) {
    for (Vexa::Connection* c : connections) c->pushToSyncExchanger();
    benchmark::ClobberMemory();
  }
  if (destination != source) state.SkipWithError("the values did not arrive");
  state.SetLabel(std::to_string(connections.getCount()) + " connection(s)");
  for (Vexa::Connection* c : connections) delete c;
  perElement(state, n);
}

void PlainCopyLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> source(n, 1.5), destination(n);
  // The same addresses, read through the pointers a connection would hold.
  std::vector<const double*> from(n);
  std::vector<double*> to(n);
  for (int k = 0; k < n; ++k) {
    from[k] = &source[k];
    to[k] = &destination[k];
  }
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) *to[k] = *from[k];
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

void LargeArrayCopy(benchmark::State& state) {
  const int n = int(state.range(0));
  Vexa::ConnectionGroup group(nullptr);
  std::vector<double> source(n, 2.5), destination(n);
  Mod::Copy copy;
  auto c = connect(source.data(), f64(), destination.data(), f64(), n, copy, group);
  if (!c) return state.SkipWithError("no creator");
  for (auto _ : state) {
    c->transfer();
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

void MemcpyOfTheSameBytes(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> source(n, 2.5), destination(n);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), size_t(n) * sizeof(double));
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

void ScaledConversion(benchmark::State& state) {
  const int n = int(state.range(0));
  Vexa::ConnectionGroup group(nullptr);
  std::vector<double> source(n);
  std::vector<float> destination(n);
  for (int k = 0; k < n; ++k) source[k] = k * 0.25;
  Mod::Scale scale;
  scale.factor = 1.5;
  auto c = connect(source.data(), f64(), destination.data(), DescriptorHelper<float>::getDescriptor(), n, scale, group);
  if (!c) return state.SkipWithError("no creator");
  for (auto _ : state) {
    c->transfer();
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

void PlainScaleLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> source(n);
  std::vector<float> destination(n);
  for (int k = 0; k < n; ++k) source[k] = k * 0.25;
  double factor = 1.5;
  benchmark::DoNotOptimize(factor);
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) destination[k] = float(source[k] * factor);
    benchmark::ClobberMemory();
  }
  perElement(state, n);
}

// 1000 values of five types over four cores, in a sink of the handler.
class MixedSink : public GenericTypeHandlerBase {
 public:
  static constexpr int N = 1000;
  MixedSink() : group(nullptr) {
    mPerCoreTransfer = true;
    values.resize(N * 8);
    for (int k = 0; k < N; ++k) {
      connections.push_back(std::make_unique<Idle>(group));
      Byte* at = &values[size_t(k) * 8];
      switch (k % 5) {
        case 0: add<double>(at, k); break;
        case 1: add<float>(at, k); break;
        case 2: add<int>(at, k); break;
        case 3: add<short>(at, k); break;
        default: add<unsigned char>(at, k); break;
      }
      AssignConnectionToCore(connections.back().get(), k % 4);
    }
    OnConnectionsDone();
    List<ConnectionInfo> infos;
    GetConsolidatedConnectionsInfos(infos);
    block.resize(GetSizeInBytesFromConnectionInfoList(infos));
    mDestination = block.data();
  }
  template <class T>
  void add(Byte* at, int k) {
    T value = T(k);
    std::memcpy(at, &value, sizeof(T));
    addConnectionInfo(connections.back().get(), reinterpret_cast<const T*>(at), "s", "d", "");
  }
  struct Idle : Vexa::Connection {
    explicit Idle(Vexa::ConnectionGroup& g) : Connection(g) {}
    void transfer() override {}
  };
  Vexa::ConnectionGroup group;
  std::vector<std::unique_ptr<Idle>> connections;
  std::vector<Byte> values;
  std::vector<Byte> block;
};

void HandlerPerCoreTransfer(benchmark::State& state) {
  MixedSink sink;
  for (auto _ : state) {
    for (const auto& core : sink.mActiveCores) sink.PerCoreTransfer(core.mCore);
    benchmark::ClobberMemory();
  }
  perElement(state, MixedSink::N);
}

// The same gather written by hand: per core, per type, the sources' values one after the
// other at the core's block of the type.
struct Gather {
  template <class T>
  struct Run {
    std::vector<const T*> sources;
    Byte* to;
  };
  std::vector<Run<double>> doubles;
  std::vector<Run<float>> floats;
  std::vector<Run<int>> ints;
  std::vector<Run<short>> shorts;
  std::vector<Run<unsigned char>> bytes;

  template <class T>
  static void take(const GenericTypeHandlerBase& h, Byte* block, std::vector<Run<T>>& runs, int core) {
    const auto& cores = h.typed<T>().mCores;
    if (!cores.isValid(core) || cores[core].mSources.isEmpty()) return;
    Run<T> run{{}, block + cores[core].mBlockOffset};
    for (const T* s : cores[core].mSources) run.sources.push_back(s);
    runs.push_back(run);
  }
  template <class T>
  static void copy(const std::vector<Run<T>>& runs) {
    for (const Run<T>& run : runs) {
      Byte* to = run.to;
      for (const T* s : run.sources) {
        std::memcpy(to, s, sizeof(T));
        to += sizeof(T);
      }
    }
  }
};

void HandWrittenGather(benchmark::State& state) {
  MixedSink sink;
  std::vector<Gather> cores(sink.mActiveCores.getCount());
  for (Integer i = 0; i < sink.mActiveCores.getCount(); ++i) {
    int core = sink.mActiveCores[i].mCore;
    Byte* block = sink.block.data();
    Gather::take(sink, block, cores[i].doubles, core);
    Gather::take(sink, block, cores[i].floats, core);
    Gather::take(sink, block, cores[i].ints, core);
    Gather::take(sink, block, cores[i].shorts, core);
    Gather::take(sink, block, cores[i].bytes, core);
  }
  for (auto _ : state) {
    for (const Gather& g : cores) {
      Gather::copy(g.doubles);
      Gather::copy(g.floats);
      Gather::copy(g.ints);
      Gather::copy(g.shorts);
      Gather::copy(g.bytes);
    }
    benchmark::ClobberMemory();
  }
  perElement(state, MixedSink::N);
}

BENCHMARK(ScalarCopyConnections)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(ScalarCopyConnectionsMerged)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(PlainCopyLoop)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(LargeArrayCopy)->Arg(1000)->Arg(100000);
BENCHMARK(MemcpyOfTheSameBytes)->Arg(10)->Arg(100)->Arg(1000)->Arg(100000);
BENCHMARK(ScaledConversion)->Arg(1000);
BENCHMARK(PlainScaleLoop)->Arg(1000);
BENCHMARK(HandlerPerCoreTransfer);
BENCHMARK(HandWrittenGather);

VX_PEER_TARGET("ScalarCopyConnections", "PlainCopyLoop", 2);
// Merged, the run is one block: the best plain code for it is one copy.
VX_PEER_TARGET("ScalarCopyConnectionsMerged", "MemcpyOfTheSameBytes", 2);
VX_FLOOR_TARGET("LargeArrayCopy", "MemcpyOfTheSameBytes", 1.2);
VX_PEER_TARGET("ScaledConversion", "PlainScaleLoop", 1.3);
VX_PEER_TARGET("HandlerPerCoreTransfer", "HandWrittenGather", 1.2);

}  // namespace
