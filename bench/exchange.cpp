// One step of one connection group of N connections, each copying a double through its
// virtual transfer under the group protocol (one wait before the first transfer, one ready
// after the last, through the monitored wrappers), with monitoring off and on.
// Monitoring off is compared with a plain loop that makes the same N virtual calls copying the
// same doubles without the protocol. Target: at most 1.1x the plain loop for N >= 10 (the
// protocol adds two comparisons per transfer and two wrapper calls per group).
// Monitoring on reads the clock seven times per group (not per connection) and stores four
// durations; it is compared with the same plain loop taking the same clock readings and
// storing the same durations, so that its ratio is the protocol's cost, not the clock's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "PeerRatio.h"
#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"
#include "system/threads/PerformanceCounter.h"

namespace {

// An exchanger whose step operations do nothing, as the group protocol meets it.
class IdleExchanger : public Vexa::SyncExchanger {
 public:
  IdleExchanger() : SyncExchanger(Vexa::ExchangerId()) {}
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++waits; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++readies; }
  U64 waits = 0;
  U64 readies = 0;
};

// Real connections come from the creators' library, so no caller can inline their transfer;
// it stays out of line here for both sides alike.
class CopyConnection : public Vexa::Connection {
 public:
  CopyConnection(Vexa::ConnectionGroup& group, const double* from, double* to) : Connection(group), from(from), to(to) {}
  __attribute__((noinline)) void transfer() override { *to = *from; }

 private:
  const double* from;
  double* to;
};

struct ConnectionRelease {
  void operator()(CopyConnection* c) const { delete c; }
};

// N connections in the exchanger's output group, copying N doubles.
struct Fixture {
  explicit Fixture(int n) : source(n), destination(n) {
    for (int k = 0; k < n; ++k) {
      source[k] = k * 0.5;
      connections.emplace_back(new CopyConnection(exchanger.mOutputGroup, &source[k], &destination[k]));
      connections.back()->increment();
    }
  }
  IdleExchanger exchanger;
  std::vector<double> source, destination;
  std::vector<std::unique_ptr<CopyConnection, ConnectionRelease>> connections;
};

void groupStep(benchmark::State& state, bool monitoring) {
  Fixture f(int(state.range(0)));
  f.exchanger.mMonitoring = monitoring;
  for (auto _ : state) {
    for (auto& c : f.connections) c->pushToSyncExchanger();
    benchmark::ClobberMemory();
  }
  if (f.exchanger.waits != f.exchanger.readies || f.exchanger.mOutputGroup.mCount != 0)
    state.SkipWithError("the group protocol lost a cycle");
  state.counters["ns/connection"] =
      benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void GroupStepMonitoringOff(benchmark::State& state) { groupStep(state, false); }
void GroupStepMonitoringOn(benchmark::State& state) { groupStep(state, true); }

// The same virtual calls on the same connections, without the group protocol.
void PlainVirtualLoop(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  for (auto _ : state) {
    for (auto& c : f.connections) c->transfer();
    benchmark::ClobberMemory();
  }
  state.counters["ns/connection"] =
      benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The plain loop timed as a monitored group is: the wait's start, its own duration and the
// restart before the first transfer (three readings, one duration); after the last, the
// transfers' duration, the restart, the ready's own duration and the direction's span (four
// readings, three durations). The readings and durations are the monitored wrappers' own.
void TimedVirtualLoop(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  Timer method, span;
  U64 durations[RTMethod::Count] = {};
  auto store = [&](Timer& timer, Integer index) {
    timer.stop();
    durations[index] = PerformanceCounter::getNanosecondsFromCycles(timer.getCycles());
  };
  auto restart = [](Timer& timer) { timer.startCycles = timer.stopCycles = PerformanceCounter::getCurrent(); };
  restart(span);
  for (auto _ : state) {
    restart(method);
    store(method, RTMethod::WaitUntilSendDone);
    restart(method);
    for (auto& c : f.connections) c->transfer();
    store(method, RTMethod::TransferModelToExchanger);
    restart(method);
    store(method, RTMethod::ReadyToSend);
    store(span, RTMethod::TransferModelToExchangerLight);
    benchmark::DoNotOptimize(durations);
    benchmark::ClobberMemory();
  }
  state.counters["ns/connection"] =
      benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(GroupStepMonitoringOff)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(GroupStepMonitoringOn)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(PlainVirtualLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(TimedVirtualLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

VX_PEER("GroupStepMonitoringOff", "PlainVirtualLoop");
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "10", 1.1);
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "100", 1.1);
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "1000", 1.1);
VX_PEER("GroupStepMonitoringOn", "TimedVirtualLoop");

}  // namespace
