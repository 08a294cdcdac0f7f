// One step of one connection group of N connections, each copying a double through its
// virtual transfer under the group protocol (one wait before the first transfer, one ready
// after the last, through the monitored wrappers), with monitoring off and on; next to a plain
// loop that makes the same N virtual calls copying the same doubles without the protocol.
// Target: at most 1.1x the plain loop for N >= 10 with monitoring off (the protocol adds two
// comparisons per transfer and two wrapper calls per group). With monitoring on the counter
// is read a few times per group, not per connection; that ratio is printed as it comes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "PeerRatio.h"
#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"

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

BENCHMARK(GroupStepMonitoringOff)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(GroupStepMonitoringOn)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(PlainVirtualLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

VX_PEER("GroupStepMonitoringOff", "PlainVirtualLoop");
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "10", 1.1);
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "100", 1.1);
VX_TARGET("GroupStepMonitoringOff", "PlainVirtualLoop", "1000", 1.1);
VX_PEER("GroupStepMonitoringOn", "PlainVirtualLoop");

}  // namespace
