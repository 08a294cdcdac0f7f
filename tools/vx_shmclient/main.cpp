// vx_shmclient --port P [--threads N] [--calls M] [--async M]
//   Connects a shared-memory client to the process whose object root serves HTTP on port P
//   (on this machine), then each of N threads (default 8) makes M synchronous calls (default
//   1000) and M asynchronous ones (default 0), alternating "get <calc> name" and
//   "run <calc> sum i j __output__" on the object-server demo's calculator, and checks every
//   reply against its own request: the calculator's full name, and "0\n2><i+j>\n". A thread
//   stops its synchronous calls at the first that fails.
//   Prints "connected" once connected and "calling" once every thread has had its first reply,
//   while the calls go on "replies R" once a second when more replies came (the replies so
//   far, good or not), then at the end "ok A failed F" (totals over all threads) on a line of its own and the
//   p50/p99 round trips in µs (synchronous calls, then the asynchronous ones, from queueing to
//   callback). Exit status 0, 1 when the connection or any call failed (with a line saying what
//   stands in the way: nothing listening, no object server, no shared memory served, ...), 2 for
//   a bad command line. A server that listens on loop-back only is named on loop-back.
//   Log entries go to stderr at the levels VX_LOG_MASK names.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/object/DeferredDelegates.h"
#include "network/RemoteObjectsManager.h"
#include "network/shm/SharedMemoryClient.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"
#include "common/LocalServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls per thread stay below this so that every sum a thread asks for is its own.
constexpr long kMaxCalls = 999999;
// How long the asynchronous calls of a thread may go without a callback before the rest
// count as failed.
constexpr int kAsyncStallMs = 60000;

struct Options {
  int port = 0;
  int threads = 8;
  long calls = 1000;
  long async = 0;
};

bool number(const char* text, long minimum, long maximum, long& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

// False with what is wrong in `why`.
bool parse(int argc, char** argv, Options& o, std::string& why) {
  bool port = false;
  for (int i = 1; i < argc; i += 2) {
    why = std::string("unknown option, or a missing or wrong value: ") + argv[i];
    if (i + 1 >= argc) return false;
    long v = 0;
    if (std::strcmp(argv[i], "--port") == 0 && number(argv[i + 1], 1, 65535, v)) {
      o.port = int(v);
      port = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && number(argv[i + 1], 1, 64, v)) {
      o.threads = int(v);
    } else if (std::strcmp(argv[i], "--calls") == 0 && number(argv[i + 1], 0, kMaxCalls, v)) {
      o.calls = v;
    } else if (std::strcmp(argv[i], "--async") == 0 && number(argv[i + 1], 0, kMaxCalls, v)) {
      o.async = v;
    } else {
      return false;
    }
  }
  why = "--port is needed";
  return port;
}

// The two requests of the k-th call of a thread, and the reply each must get.
struct Request {
  List<String> words;
  bool get = false;
  long sum = 0;
};

class Checker {
 public:
  explicit Checker(const String& calc) : calc(calc) {}

  // Call k of thread t: even calls read the name, odd ones add k (negated for the
  // asynchronous calls) and t * 1000000, so that no two calls of the run expect the same sum.
  Request make(int t, long k, bool async) const {
    Request r;
    r.get = k % 2 == 0;
    r.words.pushBackItem(String(r.get ? "get" : "run"));
    r.words.pushBackItem(calc);
    if (r.get) {
      r.words.pushBackItem(String("name"));
      return r;
    }
    const long i = async ? -(k + 1) : k;
    const long j = long(t) * 1000000;
    r.sum = i + j;
    r.words.pushBackItem(String("sum"));
    r.words.pushBackItem(String::format("%0", I64(i)));
    r.words.pushBackItem(String::format("%0", I64(j)));
    r.words.pushBackItem(String("__output__"));
    return r;
  }

  bool matches(const Request& r, Status status, const String& reply) const {
    if (status != STATUS_SUCCESS) return false;
    if (!r.get) return reply == String::format("0\n2>%0\n", I64(r.sum));
    // The reply is the name as a JSON value.
    String text = reply;
    StringStream stream(&text, 1024);
    Name name;
    if (SingleValueLoader::load<JsonDecoder, Name, StreamProvider*>(&stream, name) != STATUS_SUCCESS) return false;
    return name.getFullName() == calc;
  }

 private:
  String calc;
};

struct Totals {
  std::atomic<long> ok{0};
  std::atomic<long> failed{0};
  std::atomic<int> started{0};
  int threads = 0;

  void count(bool good) { (good ? ok : failed).fetch_add(1); }
  long replies() const { return ok.load() + failed.load(); }
  // The thread's first reply: the last of the threads to get one says so.
  void firstReply() {
    if (started.fetch_add(1) + 1 == threads) {
      std::printf("calling\n");
      std::fflush(stdout);
    }
  }
};

long micros(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); }

struct Worker;

// One asynchronous call: its reply string lives here until its callback has run.
struct AsyncCall {
  Request request;
  String reply;
  Clock::time_point queued;
  long latency = -1;
  bool done = false;
  Worker* owner = nullptr;
  void completed(const SharedMemoryClient::Command* command);
};

struct Worker {
  int index = 0;
  std::vector<long> latencies;
  std::vector<long> asyncLatencies;
  std::vector<AsyncCall> async;
  std::mutex lock;
  std::condition_variable changed;
  long outstanding = 0;
};

const Checker* checker = nullptr;
Totals* totals = nullptr;

// On the client's processing thread.
void AsyncCall::completed(const SharedMemoryClient::Command* command) {
  const bool good = checker->matches(request, command->getStatus(), reply);
  latency = micros(Clock::now() - queued);
  totals->count(good);
  std::lock_guard<std::mutex> hold(owner->lock);
  done = true;
  --owner->outstanding;
  owner->changed.notify_all();
}

// The asynchronous calls are queued first, so that they are in flight while the synchronous
// ones are made. A thread makes no more synchronous calls after one failed: a broken
// connection fails every later call too.
void runThread(SharedMemoryClient& client, Worker& self, const Options& o) {
  self.async.resize(size_t(o.async));
  for (long k = 0; k < o.async; ++k) {
    AsyncCall& call = self.async[size_t(k)];
    call.request = checker->make(self.index, k, true);
    call.owner = &self;
    {
      std::lock_guard<std::mutex> hold(self.lock);
      ++self.outstanding;
    }
    call.queued = Clock::now();
    if (client.callCommandAsync(call.request.words, call.reply,
                                SharedMemoryClient::CommandCompletedCallback(&call, &AsyncCall::completed)) !=
        STATUS_SUCCESS) {
      std::lock_guard<std::mutex> hold(self.lock);
      --self.outstanding;
      call.done = true;
      totals->count(false);
    }
  }
  for (long k = 0; k < o.calls; ++k) {
    Request r = checker->make(self.index, k, false);
    String reply;
    const Clock::time_point start = Clock::now();
    Status status = client.callCommand(r.words, reply);
    self.latencies.push_back(micros(Clock::now() - start));
    const bool good = checker->matches(r, status, reply);
    totals->count(good);
    if (!good) break;
    if (k == 0) totals->firstReply();
  }
  // Bounded: callbacks that stop coming count as failures once the client is disconnected.
  std::unique_lock<std::mutex> hold(self.lock);
  long seen = self.outstanding;
  while (self.outstanding > 0) {
    if (!self.changed.wait_for(hold, std::chrono::milliseconds(kAsyncStallMs), [&] { return self.outstanding < seen; }))
      break;
    seen = self.outstanding;
  }
}

long percentile(std::vector<long>& values, double p) {
  if (values.empty()) return 0;
  size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
  std::nth_element(values.begin(), values.begin() + long(at), values.end());
  return values[at];
}

// Finds the calculator of the server at port and connects the client to it; empty when
// connected, else what stands in the way.
std::string reach(int port, DeferredDelegates& delegates, SharedMemoryClient& client, String& calc) {
  const std::string at = "the server at port " + std::to_string(port);
  auto object = [&](const char* path) {
    return ObjectPtrsManager::getPointer(Name(String::format("127.0.0.1:%0/resources/root%1", port, path)),
                                         ObjectPtrsManager::Protocol::REMOTE);
  };
  {
    Vexa::SharedPtr<ObjectPtr::Interface> target = *object("/calc");
    if (target) calc = target->getName().getFullName();
  }
  if (calc.isEmpty()) {
    const String own = NetworkInterfaceManager::edit().getFirstPublicIp(false);
    if (!tools::accepts("127.0.0.1", port) && !tools::accepts(std::string(own.get(), size_t(own.getCount())), port))
      return "nothing listens on port " + std::to_string(port) + " of this machine";
    if (!*object("")) return "the process at port " + std::to_string(port) + " does not answer as an object server";
    return at + " has no object calc (the calculator of vx_objserver)";
  }
  if (!*object("/shared_memory")) return at + " answers but serves no shared memory (start it with --shm)";
  int minimum = 0, maximum = 0;
  if (client.getSupportedProtocol(port, minimum, maximum) == STATUS_SUCCESS &&
      (SharedMemoryClient::CURRENT_PROTOCOL < minimum || SharedMemoryClient::CURRENT_PROTOCOL > maximum))
    return at + " serves shared-memory protocols " + std::to_string(minimum) + " to " + std::to_string(maximum) +
           ", not " + std::to_string(int(SharedMemoryClient::CURRENT_PROTOCOL));
  if (delegates.startAutoProcessing() == STATUS_FAILURE) return "the client's processing thread cannot start";
  if (client.connect(port) != STATUS_SUCCESS) return at + " serves shared memory, but no connection to it could be made";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Failures are reported in this program's own words; the log's trace only when asked.
  Log::setDefaultStderrLevels(0);
  static const char* const kUsage = "usage: vx_shmclient --port P [--threads N] [--calls M] [--async M]\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options o;
  std::string why;
  if (!parse(argc, argv, o, why)) return Vexa::commandLineError(kUsage, "vx_shmclient: %s", why.c_str());
  tools::keepLoopbackNamesFor(o.port);
  // As a root would: the client reaches the server's manager object over HTTP.
  RemoteObjectsManager::registerSearch();

  int result = 0;
  {
    DeferredDelegates delegates;
    SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
    // The calculator's full name, as its process names it.
    String calc;
    const std::string problem = reach(o.port, delegates, client, calc);
    if (!problem.empty()) {
      std::fprintf(stderr, "vx_shmclient: %s\n", problem.c_str());
      delegates.stopAutoProcessing();
      return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);

    Checker check(calc);
    Totals sums;
    sums.threads = o.calls > 0 ? o.threads : 0;
    checker = &check;
    totals = &sums;
    std::vector<Worker> threads(size_t(o.threads));
    struct {
      std::mutex lock;
      std::condition_variable changed;
      int threads = 0;
    } ended;
    std::vector<std::thread> running;
    for (int t = 0; t < o.threads; ++t) {
      threads[size_t(t)].index = t;
      threads[size_t(t)].latencies.reserve(size_t(o.calls));
      running.emplace_back([&, t] {
        runThread(client, threads[size_t(t)], o);
        std::lock_guard<std::mutex> hold(ended.lock);
        ++ended.threads;
        ended.changed.notify_all();
      });
    }
    // A run of many calls on a busy machine may take minutes: whoever watches sees it advance.
    {
      long said = 0;
      std::unique_lock<std::mutex> hold(ended.lock);
      while (!ended.changed.wait_for(hold, std::chrono::seconds(1), [&] { return ended.threads == o.threads; })) {
        const long now = sums.replies();
        if (now == said) continue;
        std::printf("replies %ld\n", now);
        std::fflush(stdout);
        said = now;
      }
    }
    for (std::thread& t : running) t.join();
    // Ends the processing thread: no callback runs after this, so the calls can go.
    client.disconnect();
    delegates.stopAutoProcessing();

    std::vector<long> sync, async;
    for (Worker& t : threads) {
      sync.insert(sync.end(), t.latencies.begin(), t.latencies.end());
      for (const AsyncCall& call : t.async) {
        if (!call.done) sums.count(false);
        if (call.latency >= 0) async.push_back(call.latency);
      }
    }
    const long ok = sums.ok.load(), failed = sums.failed.load();
    std::printf("ok %ld failed %ld\n", ok, failed);
    std::printf("p50 %ld us p99 %ld us\n", percentile(sync, 0.50), percentile(sync, 0.99));
    if (!async.empty()) std::printf("async p50 %ld us p99 %ld us\n", percentile(async, 0.50), percentile(async, 0.99));
    std::fflush(stdout);
    result = failed > 0 ? 1 : 0;
    checker = nullptr;
    totals = nullptr;
  }
  return result;
}
