// The exchanger manager's real-time paths beside their plainest equivalents.
// - One command queued by a producer thread, executed on the step thread (the calling thread,
//   serving the queue as waitForNextStep does) and deleted back on the producer's side, against
//   boost::lockfree::spsc_queue carrying a pointer to the same kind of object between the same
//   two threads, out and back, with the same bound of 33 in flight: commands per second.
// - The step walk (beginNextStep, executeInputs, executeOutputs) over 8 exchangers with 16
//   no-op connections each (8 in, 8 out), against a plain loop making the same virtual calls on
//   the same objects in the same order: the walk's own overhead over the calls it must make.
// - A model step's exchange as the model executable runs it, in this process (which founds
//   the node root the adapter joins): the adapter's _BeforeStep and _AfterStep with the
//   loopback "self" feeding N doubles of the model's output back into its input, read from the
//   working folder's connection file, next to the two memcpy of N doubles its two legs amount
//   to. N = 1, 64, 1000 as one array connection (target at 1000: 1.5x); N = 100 and 1000 scalar
//   connections, one per element, once as the file forms them (one connection per element and
//   leg, told done as the executable tells them before its first step, which merges them;
//   target 2x) and once merged by optimizeAllConnections beforehand (target 2x).
// - Loading a connection file of N "self" records of one connection each, as the model loads
//   it when its run begins (read, exchangers made, connections registered, then told done):
//   time per connection at N = 1,000, 10,000 and 100,000, against the same N records loaded
//   as files of 1,000 each (target 2x): a load must be linear in its connections. The end of
//   what such a load made (the close of a model stopped after it), timed the same way against
//   ends of 1,000 records each (target 2x); and that end while the model is stopping, which
//   leaves what only holds memory to the process's end, against the ordinary end (target 0.5x).
// - Registering connections: the cost per connection of 10,000 registrations with one
//   exchanger, against ten rounds of 1,000 (target 2x): the lists must not be copied whole
//   per connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "PeerRatio.h"
#include "ProcessRoot.h"
#include "ScratchDir.h"
#include "exchange/Connection.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "adapter/RodiZoModel.h"
#include "adapter/VexaSyncExchangerManager.h"
#include "rtbase/Neighbours.h"

namespace {

constexpr long kCommands = 100000;

// Counts its executions on the executing thread.
class NoopCommand : public Vexa::SyncExchangerCommand {
 public:
  explicit NoopCommand(long* executed) : executed(executed) {}
  void execute() override { ++*executed; }
  long* executed;
};

void CommandQueueRoundTrip(benchmark::State& state) {
  SyncExchangerManager manager;
  manager.setRunning(true, 0);
  for (auto _ : state) {
    long executed = 0;
    std::thread producer([&] {
      for (long i = 0; i < kCommands; ++i) manager.queueRTCommand(new NoopCommand(&executed));
    });
    while (executed < kCommands) manager.waitForNextStep();
    producer.join();
    manager.cleanupRTCommands();
  }
  manager.setRunning(false, 0);
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void BoostSpscPointerRoundTrip(benchmark::State& state) {
  // Out and back, as the manager's queue and return queue; at most 33 in flight.
  boost::lockfree::spsc_queue<Vexa::SyncExchangerCommand*, boost::lockfree::capacity<64>> out, back;
  for (auto _ : state) {
    long executed = 0;
    std::thread producer([&] {
      long inFlight = 0;
      Vexa::SyncExchangerCommand* done = nullptr;
      for (long i = 0; i < kCommands; ++i) {
        while (back.pop(done)) {
          delete done;
          --inFlight;
        }
        while (inFlight > 32) {
          std::this_thread::yield();
          while (back.pop(done)) {
            delete done;
            --inFlight;
          }
        }
        ++inFlight;
        out.push(new NoopCommand(&executed));
      }
      while (inFlight > 0)
        if (back.pop(done)) delete done, --inFlight;
    });
    Vexa::SyncExchangerCommand* command = nullptr;
    while (executed < kCommands)
      while (out.pop(command)) {
        command->execute();
        back.push(command);
      }
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

BENCHMARK(CommandQueueRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BoostSpscPointerRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
VX_PEER_TARGET("CommandQueueRoundTrip", "BoostSpscPointerRoundTrip", 2);

// ---- the step walk

constexpr int kExchangers = 8;
constexpr int kPerDirection = 8;

class NoopExchanger : public Vexa::SyncExchanger {
 public:
  explicit NoopExchanger(const List<String>& id) : SyncExchanger(id) {}
  static Vexa::SyncExchanger* make(const List<String>& id) { return new NoopExchanger(id); }
  void beginNextStep() override { ++calls; }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++calls; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++calls; }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++calls; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++calls; }
  void afterIO() override { ++calls; }
  long calls = 0;
};

class NoopConnection : public Vexa::Connection {
 public:
  using Connection::Connection;
  void transfer() override { ++transfers; }
  long transfers = 0;
};

// The manager with its exchangers and connections; the plain loop uses the same objects.
struct StepSetup {
  StepSetup() {
    SyncExchangerManager::registerExchangerType("myio", &NoopExchanger::make);
    for (int e = 0; e < kExchangers; ++e) {
      List<String> id;
      id.pushBackItem("myio");
      id.pushBackItem(String::format("e%0", e));
      exchangers.push_back(manager.createSyncExchanger(id));
    }
    for (Vexa::SyncExchanger* e : exchangers) {
      for (int k = 0; k < kPerDirection; ++k) {
        manager.queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::INPUT, new NoopConnection(e->mInputGroup));
        manager.queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::OUTPUT, new NoopConnection(e->mOutputGroup));
      }
    }
    manager.setRunning(true, 0);
  }
  ~StepSetup() { manager.setRunning(false, 0); }
  SyncExchangerManager manager;
  std::vector<Vexa::SyncExchanger*> exchangers;
};

void StepWalk(benchmark::State& state) {
  StepSetup setup;
  SyncExchangerManager& manager = setup.manager;
  for (auto _ : state) {
    manager.beginNextStep();
    manager.executeInputs();
    manager.executeOutputs();
  }
  state.SetItemsProcessed(state.iterations() * kExchangers * kPerDirection * 2);
  state.SetLabel("8 exchangers x (8 in + 8 out)");
}

// The calls stay virtual, as the manager's are: the compiler, which sees the exchanger and
// connection classes here, must not turn them into tested direct calls with inlined bodies.
__attribute__((optimize("no-devirtualize", "no-devirtualize-speculatively"))) void PlainVirtualCalls(
    benchmark::State& state) {
  StepSetup setup;
  // The lists as the manager holds them, copied once so that the loop reads plain arrays.
  std::vector<Vexa::Connection*> inputs(setup.manager.getInputConnections().begin(),
                                        setup.manager.getInputConnections().end());
  std::vector<Vexa::Connection*> outputs(setup.manager.getOutputConnections().begin(),
                                         setup.manager.getOutputConnections().end());
  std::vector<Vexa::SyncExchanger*> exchangers(setup.manager.getExchangersByPriority().begin(),
                                               setup.manager.getExchangersByPriority().end());
  for (auto _ : state) {
    for (Vexa::SyncExchanger* e : exchangers) e->beginNextStep();
    size_t i = 0;
    for (Vexa::SyncExchanger* e : exchangers) {
      e->waitUntilReceiveDone(&e->mInputGroup);
      for (int k = 0; k < kPerDirection; ++k) inputs[i++]->transfer();
      e->readyToReceive(&e->mInputGroup);
    }
    i = 0;
    for (Vexa::SyncExchanger* e : exchangers) {
      e->waitUntilSendDone(&e->mOutputGroup);
      for (int k = 0; k < kPerDirection; ++k) outputs[i++]->transfer();
      e->readyToSend(&e->mOutputGroup);
      e->afterIO();
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchangers * kPerDirection * 2);
  state.SetLabel("8 exchangers x (8 in + 8 out)");
}

BENCHMARK(StepWalk)->Repetitions(3);
BENCHMARK(PlainVirtualCalls)->Repetitions(3);
VX_FLOOR_TARGET("StepWalk", "PlainVirtualCalls", 1.3);

// ---- the loopback in the model executable's step

// Doubles that start on a page of their own. How fast memcpy moves a block depends on where its
// source and destination lie relative to each other (on one machine two copies of 1000 doubles
// took 0.22 us with both page-aligned and 3.5 us with one 8 bytes off): heap vectors land
// wherever earlier allocations left room, so a figure would depend on which benchmarks ran
// before it. Ours' model points and the floor's buffers start page-aligned, so that neither does.
template <class T>
struct PageAligned {
  using value_type = T;
  PageAligned() = default;
  template <class U>
  PageAligned(const PageAligned<U>&) {}
  T* allocate(size_t n) {
    const size_t bytes = (n * sizeof(T) + 4095) / 4096 * 4096;
    void* p = std::aligned_alloc(4096, bytes ? bytes : 4096);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  bool operator==(const PageAligned<U>&) const { return true; }
};
using PagedDoubles = std::vector<double, PageAligned<double>>;

// The registry keeps a name's first point: each model's vectors are registered afresh.
void forgetPoints() {
  getRtModelInstance()->mOutDataPoints.clear();
  getRtModelInstance()->mInDataPoints.clear();
}

// The model's output and input points registered and the adapter initialised as the executive
// has it, joined to the bench's process root; its connection file is the working folder's.
template <class Doubles>
void initialiseAdapter(Doubles& out, Doubles& in) {
  forgetPoints();
  VexaSyncExchangerManager_SystemInitialize();
  VexaSyncExchangerManager_RegisterModelOutDataPoint("tmodel/out", out.data(), "F64", int(out.size()));
  VexaSyncExchangerManager_RegisterModelInDataPoint("tmodel/in", in.data(), "F64", int(in.size()));
  vxbench::processRoot();
  VexaSyncExchangerManager_Initialize();
  VexaSyncExchangerManager_SetTimeStep(0.001);
}

// The model's points as the test model registers them, a connection file of one "self" record
// in a folder of its own, and the adapter started and running as the executive has it.
class LoopbackModel {
 public:
  enum class Form { Array, Scalars, ScalarsOptimized };
  LoopbackModel(int n, Form form) : out(size_t(n)), in(size_t(n)), folder("vx_bench_loopback") {
    for (int i = 0; i < n; ++i) out[size_t(i)] = i;
    std::ofstream file("connections.vexa");
    file << "VEXA-1.0 Object\nList<SyncExchangerConnections> {\n  item {\n    configFile=\n    id {\n      self\n"
            "      bench\n    }\n    inputs {\n";
    // The whole point (index -1) or one element.
    auto item = [&](int index) {
      char suffix[16] = "";
      if (index >= 0) std::snprintf(suffix, sizeof suffix, "[%d]", index);
      file << "      item {\n        dataInExchanger=tmodel/out" << suffix << "\n        dataInProcess=tmodel/in" << suffix
           << "\n      }\n";
    };
    if (form == Form::Array) item(-1);
    else for (int i = 0; i < n; ++i) item(i);
    file << "    }\n    outputs {\n    }\n  }\n}\n";
    file.close();
    initialiseAdapter(out, in);
    VexaSyncExchangerManager_Start();
    SyncExchangerManager* manager = getVexaSyncExchangerManager()->syncExchangerManager;
    // Before the first step: the optimizer edits the lists no step may be serving.
    if (form == Form::ScalarsOptimized) manager->optimizeAllConnections();
    // As the executable's loop does before its first step.
    VexaSyncExchangerManager_PostConnectionsDone();
    connections = int(manager->getInputConnections().getCount() + manager->getOutputConnections().getCount());
    VexaSyncExchangerManager_SetRunning(true, 1000000);
  }
  ~LoopbackModel() {
    VexaSyncExchangerManager_SetRunning(false, 0);
    VexaSyncExchangerManager_Stop();
    VexaSyncExchangerManager_Uninitialize();
    forgetPoints();
  }
  // After a step the input holds the output of the step before.
  bool carried() const { return std::memcmp(in.data(), out.data(), in.size() * sizeof(double)) == 0; }

  PagedDoubles out, in;
  int connections = 0;

 private:
  ScratchDir folder;
};

void runLoopback(benchmark::State& state, LoopbackModel::Form form) {
  const int n = int(state.range(0));
  LoopbackModel model(n, form);
  VexaSyncExchangerManager_BeforeStep();
  VexaSyncExchangerManager_AfterStep();
  for (auto _ : state) {
    VexaSyncExchangerManager_BeforeStep();
    VexaSyncExchangerManager_AfterStep();
    benchmark::ClobberMemory();
  }
  if (!model.carried()) state.SkipWithError("the input does not hold the output");
  state.SetBytesProcessed(state.iterations() * n * int64_t(sizeof(double)));
  state.SetLabel(std::to_string(model.connections) + " connections");
}

void LoopbackArrayStep(benchmark::State& state) { runLoopback(state, LoopbackModel::Form::Array); }
void LoopbackScalarsOptimizedStep(benchmark::State& state) { runLoopback(state, LoopbackModel::Form::ScalarsOptimized); }
void LoopbackScalarsStep(benchmark::State& state) { runLoopback(state, LoopbackModel::Form::Scalars); }

// The two legs as plain copies: the model's output into a buffer, the buffer into its input.
void LoopbackTwoMemcpy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  PagedDoubles out(n), buffer(n), in(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(in.data());
    std::memcpy(in.data(), buffer.data(), n * sizeof(double));
    std::memcpy(buffer.data(), out.data(), n * sizeof(double));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n * sizeof(double)));
}

BENCHMARK(LoopbackArrayStep)->Arg(1)->Arg(64)->Arg(1000)->Repetitions(3);
BENCHMARK(LoopbackScalarsOptimizedStep)->Arg(100)->Arg(1000)->Repetitions(3);
BENCHMARK(LoopbackScalarsStep)->Arg(100)->Arg(1000)->Repetitions(3);
BENCHMARK(LoopbackTwoMemcpy)->Arg(1)->Arg(64)->Arg(100)->Arg(1000)->Repetitions(3);
VX_FLOOR("LoopbackArrayStep", "LoopbackTwoMemcpy");
VX_TARGET("LoopbackArrayStep", "LoopbackTwoMemcpy", "1000", 1.5);
VX_FLOOR_TARGET("LoopbackScalarsOptimizedStep", "LoopbackTwoMemcpy", 2);
VX_FLOOR("LoopbackScalarsStep", "LoopbackTwoMemcpy");
VX_TARGET("LoopbackScalarsStep", "LoopbackTwoMemcpy", "100", 2);
VX_TARGET("LoopbackScalarsStep", "LoopbackTwoMemcpy", "1000", 2);

// ---- loading a file of many records

// The model's points of n doubles each way and a connection file of n "self" records, the
// i-th carrying element i of the output into element i of the input; the adapter initialised.
class SelfRecordsModel {
 public:
  explicit SelfRecordsModel(int n) : out(size_t(n)), in(size_t(n)), folder("vx_bench_self_records") {
    std::ofstream file("connections.vexa");
    file << "VEXA-1.0 Object\nList<SyncExchangerConnections> {\n";
    for (int i = 0; i < n; ++i)
      file << "  item {\n    configFile=\n    id {\n      self\n      r" << i << "\n    }\n    inputs {\n"
           << "      item {\n        dataInExchanger=tmodel/out[" << i << "]\n        dataInProcess=tmodel/in[" << i
           << "]\n      }\n    }\n    outputs {\n    }\n  }\n";
    file << "}\n";
    file.close();
    initialiseAdapter(out, in);
  }
  ~SelfRecordsModel() {
    VexaSyncExchangerManager_Stop();
    VexaSyncExchangerManager_Uninitialize();
    forgetPoints();
  }
  // Loads the file and tells the connections done, as the executable does before its first
  // step (which merges connections of one kind); the connections placed in the step's lists.
  int load() {
    VexaSyncExchangerManager_Start();
    VexaSyncExchangerManager_PostConnectionsDone();
    SyncExchangerManager* manager = getVexaSyncExchangerManager()->syncExchangerManager;
    return int(manager->getInputConnections().getCount() + manager->getOutputConnections().getCount());
  }

  std::vector<double> out, in;

 private:
  ScratchDir folder;
};

// Loads of `each` records until n connections are loaded; only the loads are timed. False when
// a load placed fewer connections than its records give (two legs each).
bool loadSelfRecords(benchmark::State& state, int n, int each) {
  bool ok = true;
  // What the first load of the process pays once (descriptors, the root's first objects) is
  // left out of both sides.
  state.PauseTiming();
  ok &= SelfRecordsModel(100).load() == 200;
  state.ResumeTiming();
  for (int done = 0; done < n; done += each) {
    state.PauseTiming();
    auto model = std::make_unique<SelfRecordsModel>(each);
    state.ResumeTiming();
    ok &= model->load() == 2 * each;
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  return ok;
}

void perConnection(benchmark::State& state, int n, bool ok) {
  if (!ok) state.SkipWithError("a load placed fewer connections than its file gives");
  state.counters["per_connection"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(n) + " records");
}

void LoadSelfRecords(benchmark::State& state) {
  const int n = int(state.range(0));
  bool ok = true;
  for (auto _ : state) ok &= loadSelfRecords(state, n, n);
  perConnection(state, n, ok);
}

void LoadSelfRecordsByThousands(benchmark::State& state) {
  const int n = int(state.range(0));
  bool ok = true;
  for (auto _ : state) ok &= loadSelfRecords(state, n, 1000);
  perConnection(state, n, ok);
}

// One repetition: every load leaves its records in the process's object tree until the end.
void recordLoads(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}
BENCHMARK(LoadSelfRecords)->Apply(recordLoads);
BENCHMARK(LoadSelfRecordsByThousands)->Apply(recordLoads);
VX_PEER_TARGET("LoadSelfRecords", "LoadSelfRecordsByThousands", 2);

// The end of what loads of `each` records made, until n connections are ended; only the ends
// (the exchangers' stop and the manager's end, as the executable closes) are timed. With
// stopTest, the model is stopping while it ends, as a stop during a load ends it.
bool endRecords(benchmark::State& state, int n, int each, int (*stopTest)()) {
  bool ok = true;
  for (int done = 0; done < n; done += each) {
    state.PauseTiming();
    auto model = std::make_unique<SelfRecordsModel>(each);
    ok &= model->load() == 2 * each;
    VexaSyncExchangerManager_SetStopTest(stopTest);
    state.ResumeTiming();
    model.reset();
    state.PauseTiming();
    VexaSyncExchangerManager_SetStopTest(nullptr);  // the next load is not stopped
    state.ResumeTiming();
  }
  return ok;
}
bool endSelfRecords(benchmark::State& state, int n, int each) { return endRecords(state, n, each, nullptr); }

// n records at once (each 0) or `each` at a time.
void timedRecords(benchmark::State& state, bool (*run)(benchmark::State&, int, int), int each) {
  const int n = int(state.range(0));
  bool ok = true;
  for (auto _ : state) ok &= run(state, n, each ? each : n);
  perConnection(state, n, ok);
}

void EndSelfRecords(benchmark::State& state) { timedRecords(state, endSelfRecords, 0); }
void EndSelfRecordsByThousands(benchmark::State& state) { timedRecords(state, endSelfRecords, 1000); }
BENCHMARK(EndSelfRecords)->Apply(recordLoads);
BENCHMARK(EndSelfRecordsByThousands)->Apply(recordLoads);
VX_PEER_TARGET("EndSelfRecords", "EndSelfRecordsByThousands", 2);

// The same end while the model is stopping: the records' memory is left to the process's end
// (this program keeps it to its own). Against the ordinary end of the same records.
int stopping() { return 1; }
bool endSelfRecordsAtAStop(benchmark::State& state, int n, int each) { return endRecords(state, n, each, stopping); }
void EndSelfRecordsAtAStop(benchmark::State& state) { timedRecords(state, endSelfRecordsAtAStop, 0); }
BENCHMARK(EndSelfRecordsAtAStop)->Apply(recordLoads);
VX_PEER_TARGET("EndSelfRecordsAtAStop", "EndSelfRecords", 0.5);

// ---- registering many connections

constexpr int kRegistrations = 10000;

// A board with one array of doubles, both ways.
class ArrayBoard : public Vexa::SyncExchanger {
 public:
  explicit ArrayBoard(const List<String>& id) : SyncExchanger(id), values(size_t(kRegistrations)) {}
  static Vexa::SyncExchanger* make(const List<String>& id) { return new ArrayBoard(id); }
  Vexa::DataPoint::QueryResult getDataPoint(const String&, Vexa::InOrOut::Type) override {
    Vexa::DataPoint::QueryResult result;
    result.value = Instance(values.data(), DescriptorHelper<double>::getDescriptor());
    result.count = Integer(values.size());
    return result;
  }
  std::vector<double> values;
};

struct ModelArray {
  std::vector<double> values = std::vector<double>(kRegistrations);
  Vexa::DataPoint::QueryResult find(const String&, Vexa::InOrOut::Type) {
    Vexa::DataPoint::QueryResult result;
    result.value = Instance(values.data(), DescriptorHelper<double>::getDescriptor());
    result.count = Integer(values.size());
    return result;
  }
};

// count registrations of one element each into a fresh manager; only the registrations are
// timed. False when one failed or a connection is missing.
bool registerInto(benchmark::State& state, int count) {
  ModelArray model;
  SyncExchangerManager::registerExchangerType("benchboard", &ArrayBoard::make);
  List<String> id;
  id.pushBackItem("benchboard");
  id.pushBackItem("bench");
  state.PauseTiming();
  std::vector<String> process, board;
  for (int i = 0; i < count; ++i) {
    process.push_back(String::format("m[%0]", i));
    board.push_back(String::format("b[%0]", i));
  }
  auto manager = std::make_unique<SyncExchangerManager>();
  manager->initialize(SyncExchangerManager::DataPointQuery(&model, &ModelArray::find),
                      SyncExchangerManager::ConnectionRegistration(), ThreadMode(), String());
  bool ok = manager->createSyncExchanger(id) != nullptr;
  state.ResumeTiming();
  for (int i = 0; i < count; ++i)
    ok &= manager->registerConnection(process[size_t(i)], id, board[size_t(i)], Vexa::InOrOut::INPUT) == 0;
  state.PauseTiming();
  ok &= manager->getInputConnections().getCount() == count;
  manager.reset();
  state.ResumeTiming();
  return ok;
}

void RegisterTenThousand(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) ok &= registerInto(state, kRegistrations);
  if (!ok) state.SkipWithError("a registration failed");
  state.SetItemsProcessed(state.iterations() * kRegistrations);
}

void RegisterThousandTenTimes(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state)
    for (int round = 0; round < 10; ++round) ok &= registerInto(state, kRegistrations / 10);
  if (!ok) state.SkipWithError("a registration failed");
  state.SetItemsProcessed(state.iterations() * kRegistrations);
}

BENCHMARK(RegisterTenThousand)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(RegisterThousandTenTimes)->Unit(benchmark::kMillisecond)->Repetitions(3);
VX_PEER_TARGET("RegisterTenThousand", "RegisterThousandTenTimes", 2);

}  // namespace
