// vx_acqdemo: signal acquisition from end to end in one process. It holds a root whose
// "Services" folder (beside the program) has the "DataAcquisition" plug-in, makes one memory
// source per element type on live variables, and runs a simulated step thread that changes
// every variable each step and hands the service the end-of-step time. The samples that reach
// the sources are compared with what the steps wrote:
//   source <path> samples <n> mismatches <m>     one line per source
//   lostValues <n>                               steps that found no free buffer
// With --pause-consumer K the plug-in's consumer is held while the step thread runs through
// every buffer and K steps more: exactly those K steps are lost. With --serve the root serves over HTTP
// from before the first step ("port <P>"), so that displays may connect to the sources while
// the steps run, and after the run until SIGTERM or SIGINT. With --display the process holds a
// display of its own: an object whose field "samples" (Pair<U64,F64>) is connected to the double
// source "acqdemo/F64" through the service's "connectDisplay", as a display of another process
// would be, and configured with the given time per pixel and width; it prints
//   pair <time> <value>                          for each pair pushed into it
// With --wait-displays N the first step waits until N displays of "acqdemo/F64" (its own
// included) have configured their sinks, so that every one of them sees the same batches.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/Acquisition.h"
#include "acquisition/AcquisitionSourceCreator.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/object/Settings.h"
#include "framework/object/System.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/NodeRootPort.h"
#include "network/HttpServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"

namespace {

const char* const kUsage =
    "usage: vx_acqdemo [--steps N] [--period-us P] [--pause-consumer K] [--port P] [--serve]\n"
    "                  [--display TIME_PER_PIXEL PIXELS] [--wait-displays N]\n"
    "  --steps N           steps to run (default 20000)\n"
    "  --period-us P       step period in microseconds (default 75)\n"
    "  --pause-consumer K  hold the plug-in's consumer for K steps beyond its buffers\n"
    "  --port P            the node's root port instead of the settings' masterNodeHttpPort\n"
    "  --serve             serve the root over HTTP (\"port <P>\") during the run and after it, until SIGTERM\n"
    "  --display TIME_PER_PIXEL PIXELS\n"
    "                      a display in this process of \"acqdemo/F64\" (microseconds per pixel, 1 and up;\n"
    "                      width 0 to 1000000), printing \"pair <time> <value>\" per pair it receives\n"
    "  --wait-displays N   the first step waits until N displays of \"acqdemo/F64\" are configured\n"
    "Prints \"source <path> samples <n> mismatches <m>\" per source and \"lostValues <n>\".\n";

struct Options {
  long steps = 20000;
  long periodUs = 75;
  long pause = 0;
  long port = 0;
  bool serve = false;
  long timePerPixel = 0;
  long pixels = 0;
  long waitDisplays = 0;
};

bool number(const char* text, long minimum, long maximum, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || errno || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

// What step k writes into each variable, per element type.
template <class T>
T expected(long k);
template <> double expected<double>(long k) { return double(k) * 0.5; }
template <> float expected<float>(long k) { return float(k % 100000) * 0.25f; }
template <> long long expected<long long>(long k) { return (long long)(k) * 1000003 - 7; }
template <> int expected<int>(long k) { return int(k) * -7; }
template <> short expected<short>(long k) { return short(k * 3); }
template <> signed char expected<signed char>(long k) { return static_cast<signed char>(k * 5); }
template <> unsigned long long expected<unsigned long long>(long k) { return (unsigned long long)(k) * (unsigned long long)(k); }
template <> unsigned int expected<unsigned int>(long k) { return unsigned(k) * 11u; }
template <> unsigned short expected<unsigned short>(long k) { return static_cast<unsigned short>(k * 13); }
template <> unsigned char expected<unsigned char>(long k) { return static_cast<unsigned char>(k); }
template <> char expected<char>(long k) { return char('a' + k % 26); }
template <> bool expected<bool>(long k) { return k % 2 == 1; }

// One source's variable and the check of its samples, made on the consumer's thread.
class Signal {
 public:
  virtual ~Signal() = default;
  virtual void write(long k) = 0;
  virtual Instance instance() = 0;
  virtual void check(Vexa::AcquisitionSource& source) = 0;
  Vexa::AcquisitionSource* source = nullptr;
  String path;
  long samples = 0;
  long mismatches = 0;
  U64 lastTime = 0;
};

template <class T>
class TypedSignal : public Signal {
 public:
  TypedSignal(const char* name, long periodUs, long steps) : periodUs(periodUs), steps(steps) {
    path = String("acqdemo/") + name;
  }
  void write(long k) override { variable = expected<T>(k); }
  Instance instance() override { return Instance(&variable, DescriptorHelper<T>::getDescriptor()); }
  void check(Vexa::AcquisitionSource& s) override {
    if (s.getDescriptor() != Vexa::MemorySource<T>::getClassDescriptor()) return;
    for (const auto& sample : static_cast<Vexa::MemorySource<T>&>(s).sharedBuffer) {
      if (sample.index == 0) continue;  // a step before the run, if the buffers came that early
      ++samples;
      const long k = long(sample.index / U64(periodUs));
      const bool onStep = sample.index % U64(periodUs) == 0 && k >= 1 && k <= steps;
      if (!onStep || sample.index <= lastTime || sample.value != expected<T>(k)) ++mismatches;
      lastTime = sample.index;
    }
  }

 private:
  T variable = T();
  long periodUs;
  long steps;
};

class Checker : public Vexa::Acquisition::BatchObserver {
 public:
  explicit Checker(std::vector<Signal*>& signals) : signals(signals) {}
  void onBatch(Vexa::AcquisitionSource& source) override {
    std::lock_guard<std::mutex> hold(lock);
    for (Signal* s : signals)
      if (s->source == &source) s->check(source);
  }
  // Every source has its sample of time `last`.
  bool reached(U64 last) {
    std::lock_guard<std::mutex> hold(lock);
    for (Signal* s : signals)
      if (s->lastTime < last) return false;
    return true;
  }
  std::mutex lock;

 private:
  std::vector<Signal*>& signals;
};

bool readBool(Object* object, const char* field) {
  bool value = false;
  object->getFieldInstance(field, Instance(&value, DescriptorHelper<bool>::getDescriptor()));
  return value;
}

// Set once SIGTERM or SIGINT arrived: every wait and the steps give up, and the program ends.
std::atomic<bool> gStopped{false};

// Waits for a condition met by another thread, with a generous guard against a hang; gives up
// when the program is asked to stop.
template <class F>
bool waitFor(F done, int guardSeconds = 120) {
  for (long i = 0; i < guardSeconds * 1000L; ++i) {
    if (done()) return true;
    if (gStopped) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The display of this process: every pair pushed into "samples" is printed.
class Display : public Object {
 public:
  using Sample = Pair<U64, F64>;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Display, Object>::build("VxAcqDemoDisplay", [](auto& b) {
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
    std::lock_guard<std::mutex> hold(lock);
    last = s;
    std::printf("pair %" PRIu64 " %.17g\n", U64(s.index), s.value);
    std::fflush(stdout);
    return STATUS_SUCCESS;
  }

 private:
  std::mutex lock;
  Sample last{};
};

// Calls f with every sink of source (the connections' sinks are children of their source).
template <class F>
void forEachSink(Root* root, const Object* source, F f) {
  const Descriptor* sinkType = Vexa::AcquisitionSink::getClassDescriptor();
  TScopedLock<Lock> hold(root->getLock());
  for (const ObjectsInternal::ObjectLink* entry = root->getItems().getBegin(); entry != root->getItems().getEnd();
       ++entry) {
    Object* object = entry->getTarget();
    if (object && object->getParent() == source && object->getDescriptor() == sinkType)
      f(*static_cast<Vexa::AcquisitionSink*>(object));
  }
}

// The sinks of source that a display has configured (a sink is made with no time per pixel).
int configuredSinks(Root* root, const Object* source) {
  int count = 0;
  forEachSink(root, source, [&](const Vexa::AcquisitionSink& sink) { count += sink.getTimePerPixel() > 0; });
  return count;
}

struct DemoLog : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stderr);
    if (*text && text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
    return STATUS_SUCCESS;
  }
};

int run(const Options& o, std::thread& stopWatch) {
  if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_acqdemo: the framework did not start\n");
    return 1;
  }
  if (o.port > 0) settings().get()->masterNodeHttpPort = Integer(o.port);
  // Another server on that port: said at once, instead of half a minute of registrations there.
  if (NodeRootPort::refuseHeldPort("vx_acqdemo", int(settings().get()->masterNodeHttpPort))) return 1;
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(settings().get()->masterNodeHttpPort);
  if (!holder || !GlobalRoot::get()) {
    std::fprintf(stderr, "vx_acqdemo: no process root\n");
    return 1;
  }
  auto* service = static_cast<Vexa::Acquisition*>(getAcquisitionService());
  if (!service) {
    std::fprintf(stderr, "vx_acqdemo: no \"DataAcquisition\" plug-in in the Services folder beside the program\n");
    return 1;
  }
  std::vector<Signal*> signals{
      new TypedSignal<double>("F64", o.periodUs, o.steps), new TypedSignal<float>("F32", o.periodUs, o.steps),
      new TypedSignal<long long>("I64", o.periodUs, o.steps), new TypedSignal<int>("I32", o.periodUs, o.steps),
      new TypedSignal<short>("I16", o.periodUs, o.steps), new TypedSignal<signed char>("I8", o.periodUs, o.steps),
      new TypedSignal<unsigned long long>("U64", o.periodUs, o.steps),
      new TypedSignal<unsigned int>("U32", o.periodUs, o.steps),
      new TypedSignal<unsigned short>("U16", o.periodUs, o.steps),
      new TypedSignal<unsigned char>("U8", o.periodUs, o.steps), new TypedSignal<char>("Char", o.periodUs, o.steps),
      new TypedSignal<bool>("Boolean", o.periodUs, o.steps)};
  int code = 0;
  for (Signal* s : signals) {
    s->source = createAcquisitionMemorySource(s->path, s->instance());
    if (!s->source) code = 1;
  }
  Checker checker(signals);
  service->setBatchObserver(&checker);

  // Steps stamped 0 (not part of the run) until the plug-in has laid out its buffers: it does
  // so only while steps run.
  bool ready = code == 0 && waitFor([&] {
    U64 zero = 0;
    updateAcquisitionSources(service, &zero);
    return service->getEmptyBufferQueue() != nullptr;
  });
  Integer buffers = 0;
  service->getFieldInstance("bufferCount", Instance(&buffers, DescriptorHelper<Integer>::getDescriptor()));
  Root* root = GlobalRoot::get();
  if (ready && o.waitDisplays > 0) {
    // What the steps before the run left queued is consumed before any display is connected:
    // the consumer is held until it has handed every buffer back, then let go.
    service->holdConsumer(true);
    ready = waitFor([&] { return readBool(service, "consumerWaiting"); });
    service->holdConsumer(false);
  }
  Display* display = nullptr;
  if (ready && o.timePerPixel > 0) {
    display = root->createChildObject<Display>(Name("display"));
    String sinkPath;
    ObjectRef self(*service);
    ObjectRef sink;
    if (self.call("connectDisplay", String("acqdemo/F64"), display->getName(), String("samples"), ObjectPtr(),
                  Natural(0), &sinkPath) == STATUS_SUCCESS)
      forEachSink(root, signals[0]->source, [&](Vexa::AcquisitionSink& s) {
        if (s.getName().getObjectPath() == sinkPath) sink = ObjectRef(s);
      });
    if (!sink || sink.call("configure", U64(o.timePerPixel) * U64(o.pixels), U32(o.pixels)) != STATUS_SUCCESS) {
      std::fprintf(stderr, "vx_acqdemo: the display of this process could not be connected\n");
      code = 1;
      ready = false;
    }
  }
  if (o.serve && code == 0) {
    if (!root->getHttpServer() || !root->getServiceInstance("Web/Server")) {
      std::fprintf(stderr, "vx_acqdemo: the root does not serve (no \"Web/Server\" plug-in)\n");
      code = 1;
      ready = false;
    } else {
      std::printf("port %d\n", int(root->getHttpServer()->getPort()));
      std::fflush(stdout);
    }
  }
  if (ready && o.waitDisplays > 0) {
    const Object* f64 = signals[0]->source;
    ready = waitFor([&] { return configuredSinks(root, f64) >= o.waitDisplays; }, 600);
    if (!ready && !gStopped) std::fprintf(stderr, "vx_acqdemo: %ld displays did not come\n", o.waitDisplays);
  }
  const long pauseAt = o.steps / 2;
  std::atomic<bool> stepsOk{true};

  std::thread stepper([&] {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    auto sleepStep = [&] {
      next.tv_nsec += o.periodUs * 1000;
      while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    };
    for (long k = 1; k <= o.steps && !gStopped; ++k) {
      if (o.pause > 0 && k == pauseAt + 1) {
        // Hold the consumer once it has handed every buffer back, run through the buffers and
        // K steps more, then let it go.
        service->holdConsumer(true);
        if (!waitFor([&] { return readBool(service, "consumerWaiting"); })) stepsOk = false;
      }
      for (Signal* s : signals) s->write(k);
      U64 t = U64(k) * U64(o.periodUs);
      updateAcquisitionSources(service, &t);
      if (o.pause > 0 && k == pauseAt + buffers + o.pause) {
        // Let it go, and go on once it has handed a buffer back.
        service->holdConsumer(false);
        if (!waitFor([&] { return !service->getEmptyBufferQueue()->isEmpty(); })) stepsOk = false;
        clock_gettime(CLOCK_MONOTONIC, &next);
      }
      sleepStep();
    }
  });
  stepper.join();
  const U64 last = U64(o.steps) * U64(o.periodUs);
  if (gStopped) {
    std::fprintf(stderr, "vx_acqdemo: stopped by a signal before the run ended\n");
    code = 1;
  } else if (!ready || !stepsOk || !waitFor([&] { return checker.reached(last); })) {
    std::fprintf(stderr, "vx_acqdemo: the samples of the last step did not arrive\n");
    code = 1;
  }
  service->setBatchObserver(nullptr);
  {
    std::lock_guard<std::mutex> hold(checker.lock);
    for (Signal* s : signals) {
      std::printf("source %s samples %ld mismatches %ld\n", s->path.get(), s->samples, s->mismatches);
      if (s->mismatches) code = 1;
    }
  }
  std::printf("lostValues %" PRIu64 "\n", service->getLostValues());
  std::fflush(stdout);
  if (o.serve && code == 0) stopWatch.join();  // serves on until the signal
  for (Signal* s : signals) delete s;
  holder = nullptr;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    bool ok = true;
    if (std::strcmp(word, "--serve") == 0) {
      o.serve = true;
      continue;
    }
    if (std::strcmp(word, "--display") == 0) {
      ok = i + 2 < argc && number(argv[i + 1], 1, 1000000000, o.timePerPixel) && number(argv[i + 2], 0, 1000000, o.pixels);
      i += 2;
      if (!ok) return Vexa::commandLineError(kUsage, "vx_acqdemo: unknown option, or a missing or wrong value: %s", word);
      continue;
    }
    const char* value = i + 1 < argc ? argv[++i] : "";
    if (std::strcmp(word, "--steps") == 0) ok = number(value, 1, 100000000, o.steps);
    else if (std::strcmp(word, "--period-us") == 0) ok = number(value, 1, 1000000, o.periodUs);
    else if (std::strcmp(word, "--pause-consumer") == 0) ok = number(value, 0, 100000000, o.pause);
    else if (std::strcmp(word, "--port") == 0) ok = number(value, 1, 65535, o.port);
    else if (std::strcmp(word, "--wait-displays") == 0) ok = number(value, 0, 1000, o.waitDisplays);
    else ok = false;
    if (!ok) return Vexa::commandLineError(kUsage, "vx_acqdemo: unknown option, or a missing or wrong value: %s", word);
  }
  if (o.pause > 0 && o.steps / 2 + 1024 + o.pause > o.steps)
    return Vexa::commandLineError(kUsage, "vx_acqdemo: --pause-consumer needs --steps above twice (1024 + K)");
  // Every thread started from here on leaves the stop signals to this watcher, which stops
  // the run's waits and steps and ends the serving of --serve.
  Posix::blockStopSignals();
  std::thread stopWatch([] {
    Posix::waitStopSignal();
    gStopped = true;
  });
  DemoLog log;
  Log::delegateRegister("stderr", &log);
  Log::enable("stderr", "", Log::WARNING | Log::ERROR);
  const int code = run(o, stopWatch);
  if (stopWatch.joinable()) {
    // Not stopped by a signal: the watcher takes one of its own, so that it can be joined.
    if (!gStopped) pthread_kill(stopWatch.native_handle(), SIGTERM);
    stopWatch.join();
  }
  Log::flush();
  Log::delegateUnregister("stderr");
  return code;
}
