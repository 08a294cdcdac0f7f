// The "DataAcquisition" plug-in behind a root of the test program: its consumer turns the
// step's buffers into samples, a source removed while buffers naming it circulate is never
// read again (the address sanitizer would report the read of a freed source), a change of the
// sources loses no sample of the sources that remain, and a display that is slow or refuses
// its pairs holds up neither the step nor the creation of sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AcqFixture.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "system/core/Log.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace acquisition_plugin_test {

using namespace Vexa;
using acqtest::AcqRoot;
using acqtest::instanceOf;
using acqtest::waitFor;

namespace {

// Collects the samples of the double sources it is told about, on the consumer's thread.
class Collector : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource& source) override {
    if (source.getDescriptor() != MemorySource<double>::getClassDescriptor()) return;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& s : static_cast<MemorySource<double>&>(source).sharedBuffer) samples[&source].push_back(s.index);
  }
  size_t count(AcquisitionSource* source) {
    std::lock_guard<std::mutex> hold(lock);
    return samples[source].size();
  }
  std::vector<U64> of(AcquisitionSource* source) {
    std::lock_guard<std::mutex> hold(lock);
    return samples[source];
  }

 private:
  std::mutex lock;
  std::map<const AcquisitionSource*, std::vector<U64>> samples;
};

// The log lines of the given levels while it lives.
struct LogLines : Log::DelegateRecord {
  LogLines() {
    Log::delegateRegister("plugin-test", this);
    Log::enable("plugin-test", "*", Log::WARNING | Log::ERROR);
  }
  ~LogLines() override { Log::delegateUnregister("plugin-test"); }
  Status write(int, unsigned, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.emplace_back(text);
    return STATUS_SUCCESS;
  }
  int count(const std::string& part) {
    Log::flush();
    std::lock_guard<std::mutex> hold(mutex);
    int n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The plug-in's service of a fresh root, with an observer that leaves it before it goes, and
// a stepper that sets every variable it is given to the step's time.
class PluginRun {
 public:
  explicit PluginRun(bool observed = true) : service(static_cast<Acquisition*>(getAcquisitionService())) {
    if (service && observed) service->setBatchObserver(&collector);
  }
  ~PluginRun() {
    if (service) service->setBatchObserver(nullptr);
  }
  void step() {
    t += 75;
    ++steps;
    for (double* v : variables) *v = double(t);
    updateAcquisitionSources(service, &t);
  }
  template <class T>
  T field(const char* name) {
    T value{};
    service->getFieldInstance(name, instanceOf(value));
    return value;
  }

  AcqRoot root;
  Acquisition* service;
  Collector collector;
  std::vector<double*> variables;
  U64 t = 0;
  U64 steps = 0;
};

// A display of this process: its field "samples" takes the pushed pairs, refuses them, or
// holds the pushing thread while closed (guarded against a hang).
class Display : public Object {
 public:
  using Sample = Pair<U64, F64>;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Display, Object>::build("AcquisitionPluginTestDisplay", [](auto& b) {
      Field* f = b.template virtualField<Sample>("samples");
      f->setCustomGetter(&Display::getLast);
      f->setCustomSetter(new TypedSetter<Sample, Display>(&Display::add));
    });
  }
  Status getLast(Sample& s) {
    std::lock_guard<std::mutex> hold(lock);
    s = last;
    return STATUS_SUCCESS;
  }
  Status add(const Sample& s) {
    std::unique_lock<std::mutex> hold(lock);
    ++offered;
    if (refuse) return STATUS_FAILURE;
    if (closed) {
      entered = true;
      changed.notify_all();
      changed.wait_for(hold, std::chrono::seconds(120), [this] { return !closed; });
    }
    if (s.index <= last.index) ++disorder;
    last = s;
    ++received;
    return STATUS_SUCCESS;
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      closed = false;
    }
    changed.notify_all();
  }
  template <class F>
  auto read(F f) {
    std::lock_guard<std::mutex> hold(lock);
    return f();
  }

  std::mutex lock;
  std::condition_variable changed;
  bool refuse = false;
  bool closed = false;
  bool entered = false;
  long offered = 0, received = 0, disorder = 0;
  Sample last{};
};

// The display connected to the source at path through the service's "connectDisplay"; the
// sink's path, empty when refused.
String connect(Acquisition* service, const char* path, Display* display) {
  String sinkPath;
  ObjectRef self(*service);
  if (self.call("connectDisplay", String(path), display->getName(), String("samples"), ObjectPtr(), Natural(0),
                &sinkPath) != STATUS_SUCCESS)
    return String();
  return sinkPath;
}

// Opens the display when it goes, whatever the outcome, so that the consumer can stop.
struct OpenAtEnd {
  Display* display;
  ~OpenAtEnd() { display->open(); }
};

// Steps until the consumer is inside the closed display's push, held there.
bool stepUntilHeld(PluginRun& run, Display* display) {
  return waitFor([&] {
    run.step();
    return display->read([&] { return display->entered; });
  });
}

// The steps from the source's first sample to the last step: every one either reached the
// source or was counted lost. (Steps before the plug-in has laid out any buffer find no queue
// at all and count for nothing.)
U64 keptOrCounted(PluginRun& run, AcquisitionSource* source) {
  const std::vector<U64> times = run.collector.of(source);
  return times.empty() ? 0 : U64(times.size()) + run.service->getLostValues();
}
U64 stepsSinceFirst(PluginRun& run, AcquisitionSource* source) {
  const std::vector<U64> times = run.collector.of(source);
  return times.empty() ? ~U64(0) : (run.t - times.front()) / 75 + 1;
}
// Steps no more, then waits until every step is accounted for; the samples in order.
void expectEveryStepKeptOrCounted(PluginRun& run, AcquisitionSource* source) {
  EXPECT_TRUE(waitFor([&] { return keptOrCounted(run, source) == stepsSinceFirst(run, source); }))
      << keptOrCounted(run, source) << " kept or counted of " << stepsSinceFirst(run, source);
  const std::vector<U64> times = run.collector.of(source);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
}

}  // namespace

TEST(AcquisitionPlugin, RemovedSourceIsNeverReadAgain) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  Collector collector;
  service->setBatchObserver(&collector);
  struct Detach {
    Acquisition* service;
    ~Detach() { service->setBatchObserver(nullptr); }
  } detach{service};
  double kept = 0, removed = 0;
  AcquisitionSource* keep = createAcquisitionMemorySource("m/kept", instanceOf(kept));
  AcquisitionSource* gone = createAcquisitionMemorySource("m/gone", instanceOf(removed));
  ASSERT_TRUE(keep && gone);

  // Steps until the consumer has laid the buffers out and handed samples over.
  U64 t = 0;
  auto step = [&] {
    t += 75;
    kept = double(t);
    removed = double(t);
    updateAcquisitionSources(service, &t);
  };
  ASSERT_TRUE(waitFor([&] {
    step();
    return collector.count(keep) > 10;
  }));
  // Buffers that name the source are queued (steps without the consumer catching up) when the
  // tree deletes it.
  for (int i = 0; i < 50; ++i) step();
  root.root().deleteObject(gone);
  const U64 removedAt = t;
  // Steps go on until the kept source has samples from after the removal and the buffers laid
  // out with the removed source have come back (and been put aside unread).
  U64 discarded = 0;
  ASSERT_TRUE(waitFor([&] {
    step();
    service->getFieldInstance("discardedBuffers", instanceOf(discarded));
    std::vector<U64> times = collector.of(keep);
    return discarded > 0 && !times.empty() && times.back() > removedAt;
  }));
  std::vector<U64> times = collector.of(keep);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
  service->setBatchObserver(nullptr);
}

// After a source is added, the buffers laid out before it still carry the values of the
// sources that were there: those lose nothing, and every step the new source has no value
// from is counted lost.
TEST(AcquisitionPlugin, SourceChangeLosesNoSampleOfTheSourcesThatRemain) {
  PluginRun run;
  ASSERT_NE(run.service, nullptr);
  double a = 0, b = 0;
  AcquisitionSource* first = createAcquisitionMemorySource("m/first", instanceOf(a));
  ASSERT_NE(first, nullptr);
  run.variables = {&a, &b};
  ASSERT_TRUE(waitFor([&] {
    run.step();
    return run.collector.count(first) > 10;
  }));
  // Everything stepped so far has been handed over before the change.
  ASSERT_TRUE(waitFor([&] { return !run.collector.of(first).empty() && run.collector.of(first).back() == run.t; }));
  const U64 stepsBefore = run.steps;
  const U64 lostBefore = run.service->getLostValues();
  AcquisitionSource* added = createAcquisitionMemorySource("m/added", instanceOf(b));
  ASSERT_NE(added, nullptr);
  // Past every buffer of the older layout, until the added source has values.
  ASSERT_TRUE(waitFor([&] {
    for (int i = 0; i < 16; ++i) run.step();
    return run.steps - stepsBefore > 2048 && run.collector.count(added) > 0;
  }));
  // Every step since the change either reached the added source or was counted lost.
  const U64 after = run.steps - stepsBefore;
  EXPECT_TRUE(waitFor([&] { return run.collector.count(added) + run.service->getLostValues() - lostBefore == after; }))
      << run.collector.count(added) << " + " << run.service->getLostValues() - lostBefore << " of " << after;
  EXPECT_GT(run.service->getLostValues(), lostBefore);
  EXPECT_GT(run.field<U64>("discardedBuffers"), 0u);
  // The source that was there has the steps the added one lacks: all but those without a buffer.
  const std::vector<U64> firstTimes = run.collector.of(first);
  const std::vector<U64> addedTimes = run.collector.of(added);
  U64 firstAfter = 0;
  for (U64 time : firstTimes) firstAfter += time > stepsBefore * 75;
  EXPECT_GT(firstAfter, U64(addedTimes.size()));
  EXPECT_GE(firstAfter + run.service->getLostValues() - lostBefore, after);
  for (size_t i = 1; i < firstTimes.size(); ++i) ASSERT_LT(firstTimes[i - 1], firstTimes[i]);
}

// Each change of the sources lays out new buffers while the older ones still circulate; once
// they are too many, the layout is refused (said once) and stays pending, and it comes as the
// steps bring the older buffers back.
TEST(AcquisitionPlugin, RefusedLayoutIsTriedAgain) {
  LogLines log;
  PluginRun run;
  ASSERT_NE(run.service, nullptr);
  double values[5] = {};
  std::vector<AcquisitionSource*> sources;
  for (double& v : values) run.variables.push_back(&v);
  auto add = [&](int i) {
    sources.push_back(createAcquisitionMemorySource(String::format("m/s%0", Integer(i)), instanceOf(values[i])));
    return sources.back() != nullptr;
  };
  ASSERT_TRUE(add(0));
  U64 stepsBefore = 0, lostBefore = 0;
  ASSERT_TRUE(waitFor([&] {
    run.step();
    return run.collector.count(sources[0]) > 0;
  }));
  // One step per change: nearly all buffers of every layout stay in circulation.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(add(i));
    stepsBefore = run.steps;
    lostBefore = run.service->getLostValues();
    ASSERT_TRUE(waitFor([&] { return run.field<bool>("layoutPending"); }));
    run.step();
    if (i < 4) {
      ASSERT_TRUE(waitFor([&] { return !run.field<bool>("layoutPending"); }));
    }
  }
  const char* refusal = "too many buffers still in circulation";
  ASSERT_TRUE(waitFor([&] { return log.count(refusal) == 1; }));
  EXPECT_TRUE(run.field<bool>("layoutPending"));
  ASSERT_TRUE(waitFor([&] {
    for (int i = 0; i < 64; ++i) run.step();
    return run.collector.count(sources[4]) > 0;
  }));
  EXPECT_FALSE(run.field<bool>("layoutPending"));
  EXPECT_EQ(log.count(refusal), 1);
  // Every step since the last source came either reached it or was counted lost.
  EXPECT_TRUE(waitFor([&] {
    return run.collector.count(sources[4]) + run.service->getLostValues() - lostBefore == run.steps - stepsBefore;
  }));
}

// A display that holds the consumer in its push: the steps go on (those past the free buffers
// counted lost, no other), sources are made and removed meanwhile, the connection stays, and
// once the display takes its pairs again every step is accounted for.
TEST(AcquisitionPlugin, SlowDisplayHoldsUpNeitherTheStepNorTheSources) {
  PluginRun run;
  ASSERT_NE(run.service, nullptr);
  double value = 0;
  AcquisitionSource* source = createAcquisitionMemorySource("m/watched", instanceOf(value));
  ASSERT_NE(source, nullptr);
  run.variables = {&value};
  Display* display = run.root.root().createChildObject<Display>(Name("slow_display"));
  ASSERT_FALSE(connect(run.service, "m/watched", display).isEmpty());
  display->closed = true;
  OpenAtEnd opener{display};
  ASSERT_TRUE(stepUntilHeld(run, display));

  // While the consumer is held: more steps than there are buffers, and a source made and
  // removed, on a thread of their own so that a block shows as a failure, not a hang.
  std::atomic<bool> done{false};
  double late = 0;
  std::thread meanwhile([&] {
    for (int i = 0; i < 3000; ++i) run.step();
    AcquisitionSource* made = createAcquisitionMemorySource("m/late", instanceOf(late));
    if (made) run.root.root().deleteObject(made);
    done.store(made != nullptr);
  });
  const bool finished = waitFor([&] { return done.load(); }, 120);
  if (!finished) display->open();
  meanwhile.join();
  ASSERT_TRUE(finished);
  EXPECT_GE(run.service->getLostValues(), 3000u - 1024u);
  EXPECT_EQ(display->read([&] { return display->received; }), 0);

  // Steps go on until the display has the newest one.
  display->open();
  ASSERT_TRUE(waitFor([&] {
    if (display->read([&] { return display->last.index == run.t; })) return true;
    run.step();
    return false;
  }));
  EXPECT_EQ(run.field<Integer>("connectionCount"), 1);
  EXPECT_EQ(display->read([&] { return display->disorder; }), 0);
  expectEveryStepKeptOrCounted(run, source);
}

// The samples the consumer holds for a source between its passes (it works under the lock).
size_t heldSamples(AcquisitionSource* source) {
  ScopedLock hold(AcquisitionSourceRegistry::getLock());
  return static_cast<MemorySource<double>*>(source)->sharedBuffer.getCount();
}

// Without an observer the consumer gathers only the samples of the sources a display reads;
// each reader, a display connected later or an observer set later, still has every step from
// its first sample on, and a source nobody reads holds none: not even from the buffers of an
// older list retired after a source came while the consumer was held by a closed display.
TEST(AcquisitionPlugin, OnlyTheSourcesSomethingReadsGatherSamples) {
  PluginRun run(false);
  ASSERT_NE(run.service, nullptr);
  double a = 0, b = 0, late = 0;
  AcquisitionSource* read = createAcquisitionMemorySource("m/read", instanceOf(a));
  AcquisitionSource* unread = createAcquisitionMemorySource("m/unread", instanceOf(b));
  ASSERT_NE(read, nullptr);
  ASSERT_NE(unread, nullptr);
  run.variables = {&a, &b};
  Display* first = run.root.root().createChildObject<Display>(Name("first_display"));
  ASSERT_FALSE(connect(run.service, "m/read", first).isEmpty());
  first->closed = true;
  OpenAtEnd opener{first};
  ASSERT_TRUE(stepUntilHeld(run, first));
  for (int i = 0; i < 200; ++i) run.step();
  ASSERT_NE(createAcquisitionMemorySource("m/late", instanceOf(late)), nullptr);
  first->open();
  const auto reaches = [&](Display* display) {
    return waitFor([&] {
      if (display->read([&] { return display->last.index == run.t; })) return true;
      run.step();
      return false;
    });
  };
  ASSERT_TRUE(reaches(first));
  EXPECT_EQ(heldSamples(unread), 0u);

  Display* second = run.root.root().createChildObject<Display>(Name("second_display"));
  ASSERT_FALSE(connect(run.service, "m/unread", second).isEmpty());
  ASSERT_TRUE(reaches(second));
  for (Display* display : {first, second}) EXPECT_EQ(display->read([&] { return display->disorder; }), 0);

  run.service->setBatchObserver(&run.collector);
  AcquisitionSource* lateSource = run.service->getSource("m/late");
  ASSERT_NE(lateSource, nullptr);
  ASSERT_TRUE(waitFor([&] {
    run.step();
    return run.collector.count(lateSource) >= 100 && run.collector.count(read) >= 100;
  }));
  run.service->setBatchObserver(nullptr);
  // Steps go on until both displays have the newest: the consumer is then done with their
  // connections before the tree goes.
  for (Display* display : {first, second}) ASSERT_TRUE(reaches(display));
  for (AcquisitionSource* source : {read, unread, lateSource}) {
    const std::vector<U64> times = run.collector.of(source);
    ASSERT_FALSE(times.empty());
    for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i], times[i - 1] + 75) << i;
  }
}

// A display that refuses its pairs is disconnected at its first refusal, said once; its sink
// leaves the tree with the connection, and the steps lose nothing by it.
TEST(AcquisitionPlugin, RefusingDisplayIsDisconnectedOnce) {
  LogLines log;
  PluginRun run;
  ASSERT_NE(run.service, nullptr);
  double value = 0;
  AcquisitionSource* source = createAcquisitionMemorySource("m/refused", instanceOf(value));
  ASSERT_NE(source, nullptr);
  run.variables = {&value};
  Display* display = run.root.root().createChildObject<Display>(Name("refusing_display"));
  display->refuse = true;
  const String sinkPath = connect(run.service, "m/refused", display);
  ASSERT_FALSE(sinkPath.isEmpty());
  EXPECT_EQ(run.field<Integer>("connectionCount"), 1);
  ASSERT_TRUE(waitFor([&] {
    run.step();
    return run.field<Integer>("connectionCount") == 0;
  }));
  // Steps go on after the drop, until the source has the last one.
  const U64 dropped = run.t;
  ASSERT_TRUE(waitFor([&] {
    const std::vector<U64> times = run.collector.of(source);
    if (run.t > dropped + 7500 && !times.empty() && times.back() == run.t) return true;
    run.step();
    return false;
  }));
  EXPECT_EQ(display->read([&] { return display->offered; }), 1);
  EXPECT_EQ(log.count("Unable to send data to acquisition sink. Disconnecting the source."), 1);
  EXPECT_EQ(log.count("DataAcquisition: disconnecting the display of"), 1);
  int sinks = 0;
  {
    Root& root = run.root.root();
    TScopedLock<Lock> hold(root.getLock());
    for (const ObjectsInternal::ObjectLink* entry = root.getItems().getBegin(); entry != root.getItems().getEnd();
         ++entry) {
      const Object* object = entry->getTarget();
      sinks += object && object->getParent() == source && object->getName().getObjectPath() == sinkPath;
    }
  }
  EXPECT_EQ(sinks, 0);
  expectEveryStepKeptOrCounted(run, source);
}

namespace {
// Counts the consumer's batches of one source, and tells when the consumer's thread has ended
// (a value of that thread's own goes with it).
class PassCounter : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource& source) override {
    struct AtThreadEnd {
      std::atomic<bool>* ended = nullptr;
      ~AtThreadEnd() {
        if (ended) ended->store(true);
      }
    };
    static thread_local AtThreadEnd mark;
    mark.ended = &consumerEnded;
    if (&source == watched.load()) batches.fetch_add(1);
  }
  std::atomic<AcquisitionSource*> watched{nullptr};
  std::atomic<int> batches{0};
  std::atomic<bool> consumerEnded{false};
};

// An object of the tree that runs atEnd when the tree deletes it.
class EndHook : public Object {
 public:
  ~EndHook() override {
    if (atEnd) atEnd();
  }
  std::function<void()> atEnd;
};
}  // namespace

// The tree's end deletes its newest objects first, a display's sink before its source, while
// the service (older still) is not yet deleted: its consumer has stopped before the first
// object goes, and never makes a batch ready for a sink that is gone. A stream source has its
// connections' batches made ready at every pass, steps or not; the hook, deleted between the
// sink and the source, gives a consumer that still ran the time for two passes.
TEST(AcquisitionPlugin, TheTreesEndStopsTheConsumerBeforeAnySinkGoes) {
  PassCounter counter;
  std::optional<AcqRoot> root;
  root.emplace();
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  service->setBatchObserver(&counter);
  Display* display = root->root().createChildObject<Display>(Name("ending_display"));
  double unused = 0;
  AcquisitionSource* stream = createAcquisitionStreamSource("m/stream", instanceOf(unused));
  ASSERT_NE(stream, nullptr);
  EndHook* hook = root->root().createChildObject<EndHook>(Name("end_hook"));
  ASSERT_FALSE(connect(service, "m/stream", display).isEmpty());
  counter.watched.store(stream);
  ASSERT_TRUE(waitFor([&] { return counter.batches.load() >= 3; }));
  int afterSink = -1;
  hook->atEnd = [&] {
    const int before = counter.batches.load();
    waitFor([&] { return counter.consumerEnded.load() || counter.batches.load() >= before + 2; });
    afterSink = counter.batches.load() - before;
  };
  root.reset();
  EXPECT_EQ(afterSink, 0);
  EXPECT_TRUE(counter.consumerEnded.load());
}

namespace {
// The values (as doubles) each memory source of the four types below received, by time.
class TypedCollector : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource& source) override {
    take<double>(source) || take<int>(source) || take<short>(source) || take<unsigned char>(source);
  }
  std::map<U64, double> of(const AcquisitionSource* source) {
    std::lock_guard<std::mutex> hold(lock);
    return values[source];
  }

 private:
  template <class T>
  bool take(AcquisitionSource& source) {
    if (source.getDescriptor() != MemorySource<T>::getClassDescriptor()) return false;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& s : static_cast<MemorySource<T>&>(source).sharedBuffer) values[&source][s.index] = double(s.value);
    return true;
  }
  std::mutex lock;
  std::map<const AcquisitionSource*, std::map<U64, double>> values;
};
}  // namespace

// Sources of several types made out of their groups' order (double, int, double, short,
// unsigned char, double): the buffers group them by type, and each source still gets its
// own values, step by step.
TEST(AcquisitionPlugin, MixedTypesMadeOutOfOrderEachGetTheirOwnValues) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  TypedCollector collector;
  service->setBatchObserver(&collector);
  struct Detach {
    Acquisition* service;
    ~Detach() { service->setBatchObserver(nullptr); }
  } detach{service};
  double d1 = 0, d2 = 0, d3 = 0;
  int i = 0;
  short s = 0;
  unsigned char u = 0;
  AcquisitionSource* sources[] = {createAcquisitionMemorySource("mix/d1", instanceOf(d1)),
                                  createAcquisitionMemorySource("mix/i", instanceOf(i)),
                                  createAcquisitionMemorySource("mix/d2", instanceOf(d2)),
                                  createAcquisitionMemorySource("mix/s", instanceOf(s)),
                                  createAcquisitionMemorySource("mix/u", instanceOf(u)),
                                  createAcquisitionMemorySource("mix/d3", instanceOf(d3))};
  for (AcquisitionSource* source : sources) ASSERT_NE(source, nullptr);
  // What each source must show for the step of time t.
  const std::function<double(U64)> expected[] = {
      [](U64 t) { return double(t) + 0.25; },     [](U64 t) { return -double(t); },
      [](U64 t) { return double(t) * 2; },        [](U64 t) { return double(short(t % 30000)) - 7; },
      [](U64 t) { return double((t / 75) % 250); }, [](U64 t) { return double(t) - 0.5; }};
  U64 t = 0;
  auto step = [&] {
    t += 75;
    d1 = expected[0](t);
    i = int(expected[1](t));
    d2 = expected[2](t);
    s = short(expected[3](t));
    u = (unsigned char)(expected[4](t));
    d3 = expected[5](t);
    updateAcquisitionSources(service, &t);
  };
  ASSERT_TRUE(waitFor([&] {
    step();
    for (AcquisitionSource* source : sources)
      if (collector.of(source).size() < 20) return false;
    return true;
  }));
  for (size_t k = 0; k < std::size(sources); ++k) {
    SCOPED_TRACE(sources[k]->getName().getFullName().get());
    for (const auto& [time, value] : collector.of(sources[k])) ASSERT_EQ(value, expected[k](time)) << time;
  }
}

// A periodic source of 32-bit words at one input whose size the test sets: each sample
// keeps the words its size spans, read from the buffer it is handed (consumer thread, under
// the registry's lock, as the test reads and resizes it).
class WordsSource : public AcquisitionSource {
 public:
  struct Sample {
    U64 time;
    std::vector<U32> words;
  };
  WordsSource(const U32* input, U32 bytes) {
    _input = input;
    _dataSize = bytes;
    _typeId = AcquisitionSourceType::UNKNOWN;
  }
  ~WordsSource() override { retire(); }
  bool isPeriodic() const override { return true; }
  Status fillUserBuffer(void* data, const U64& time) override {
    if (!data) return STATUS_FAILURE;
    Sample sample{time, std::vector<U32>(getDataSize() / 4)};
    std::memcpy(sample.words.data(), data, sample.words.size() * 4);
    samples.push_back(sample);
    return STATUS_SUCCESS;
  }
  std::vector<Sample> samples;
};

// A source listed anew with its input and type but another size, while buffers laid out for
// its old size still circulate: it takes each value from an entry of its new size only (an old
// entry read at the new size would hold the next source's bytes).
TEST(AcquisitionPlugin, SourceRelistedWithAnotherSizeReadsOnlyEntriesOfItsNewSize) {
  PluginRun run;
  ASSERT_NE(run.service, nullptr);
  U32 words[4] = {};
  const U32 fenceWords[4] = {0xB0B0B0B0u, 0xB0B0B0B0u, 0xB0B0B0B0u, 0xB0B0B0B0u};
  WordsSource resized(words, 4);
  WordsSource fence(fenceWords, sizeof fenceWords);
  AcquisitionSourceRegistry::add(&resized);
  AcquisitionSourceRegistry::add(&fence);
  double other = 0;
  run.variables = {&other};
  auto step = [&] {
    const U64 next = run.t + 75;
    for (U32 k = 0; k < 4; ++k) words[k] = U32(next) + k;
    run.step();
  };
  auto counted = [&](U32 bytes) {
    ScopedLock hold(AcquisitionSourceRegistry::getLock());
    size_t n = 0;
    for (const WordsSource::Sample& s : resized.samples) n += s.words.size() * 4 == bytes;
    return n;
  };
  ASSERT_TRUE(waitFor([&] {
    step();
    return counted(4) > 10;
  }));
  // Buffers of the old size are queued when the size changes; the relisting (an added source)
  // comes in the same hold, so the consumer never hands an old buffer before it relists.
  for (int i = 0; i < 50; ++i) step();
  {
    ScopedLock hold(AcquisitionSourceRegistry::getLock());
    resized._dataSize = sizeof words;
    ASSERT_NE(createAcquisitionMemorySource("m/relisting", instanceOf(other)), nullptr);
  }
  ASSERT_TRUE(waitFor([&] {
    step();
    return run.field<U64>("discardedBuffers") > 0 && counted(sizeof words) > 20;
  }));
  ScopedLock hold(AcquisitionSourceRegistry::getLock());
  for (const WordsSource::Sample& s : resized.samples) {
    SCOPED_TRACE(s.time);
    for (size_t k = 0; k < s.words.size(); ++k) ASSERT_EQ(s.words[k], U32(s.time) + k) << k;
  }
}

// The model steps on while its service goes: a peer writes false into the "activated" of the
// plug-in's description, or the root's shutdown deletes the tree. The step keeps the service it
// was given at start-up; fed until then, it calls it no more afterwards (the address sanitizer
// would report the call into the freed service).
TEST(AcquisitionPlugin, StepLeavesTheServiceThatGoes) {
  const struct {
    const char* what;
    std::function<void(AcqRoot&)> end;
  } ways[] = {
      {"\"activated\" written false",
       [](AcqRoot& root) {
         EXPECT_EQ(acqtest::deactivate(root, "DataAcquisition"), STATUS_SUCCESS);
         EXPECT_FALSE(acqtest::instanceOfService(root, "DataAcquisition", "DataAcquisition"));
       }},
      {"the tree deleted", [](AcqRoot& root) { root.root().deleteAllObjects(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    PluginRun run;
    ASSERT_NE(run.service, nullptr);
    double value = 0;
    AcquisitionSource* source = createAcquisitionMemorySource("m/value", instanceOf(value));
    ASSERT_NE(source, nullptr);
    void* const given = run.service;
    auto step = [&] {
      run.t += 75;
      value = double(run.t);
      return updateAcquisitionStep(given, &run.t);
    };
    ASSERT_TRUE(waitFor([&] {
      step();
      return run.collector.count(source) > 10;
    }));
    run.service->setBatchObserver(nullptr);
    run.service = nullptr;
    way.end(run.root);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(), -1);
  }
}

}  // namespace acquisition_plugin_test
