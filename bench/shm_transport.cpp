// The round trip of one object-tree command between two processes on this machine: "get
// <object's full name> <element>" sent by a SharedMemoryClient to the object-server demo
// through its shared-memory rings, next to the same read sent by an HttpClient over one kept
// loopback connection to the same server, next to the floor of any same-machine exchange: two
// processes passing one 8-byte message back and forth through a shared page with two
// process-shared semaphores (no ring, no stream, no hand-off to another thread).
// Two reads: calc's name, and the pump's gain, which both servers run on the tree's
// deferred-command thread (HTTP answers a name on its connection thread). The two transports'
// replies must be the same text.
// Each iteration is one round trip, timed on its own: the rows give p50/p99 in microseconds,
// the HTTP rows their ratios to the floor (x_floor), the shared-memory rows theirs to HTTP
// (x_http) and to the floor; the ratio lines after the table compare the mean times. The
// connect (connect_us) and the first round trip after it (first_us) are timed apart, before
// the loop: a slow one is shown as it is, and cannot leave the row with a single iteration.
// The connect has rows of its own: joining and leaving, repeated, next to a TCP connect.
// Every thread of the server and of the shared-memory client pins itself to CPU 0: a real-time
// thread spinning there (a model run beside this program) stretches each of them to seconds.
// The rows' labels give the CPUs each thread of this program and of the server may run on,
// read after the loop, so that they show where the threads really were.
// The server child ends with the program, even when it is killed (it shuts its rings down on
// SIGTERM); the rings' names are gone from /dev/shm once both ends hold them, and the floor's
// page is anonymous.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "CpuSet.h"
#include "ObjServerChild.h"
#include "PeerRatio.h"
#include "framework/object/DeferredDelegates.h"
#include "network/HttpClient.h"
#include "network/RemoteObjectsManager.h"
#include "network/shm/SharedMemoryClient.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point begin, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - begin).count();
}

// p50 and p99 of each finished row, in microseconds, for the ratios of the rows that follow.
struct Percentiles {
  double p50 = 0, p99 = 0;
};
std::map<std::string, Percentiles>& finished() {
  static std::map<std::string, Percentiles> rows;
  return rows;
}

// The round trips of one run, each timed on its own; the storage is reserved before the loop.
class RoundTrips {
 public:
  explicit RoundTrips(const benchmark::State& state) { ns_.reserve(size_t(state.max_iterations)); }
  void add(Clock::time_point begin, Clock::time_point end) {
    ns_.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()));
  }
  // Counters p50_us and p99_us, and the row's ratio to each row named in peers (already run).
  void report(benchmark::State& state, const std::string& row,
              const std::vector<std::pair<std::string, const char*>>& peers = {}) {
    if (ns_.empty()) return;
    std::sort(ns_.begin(), ns_.end());
    Percentiles p{ns_[ns_.size() / 2] / 1e3, ns_[std::min(ns_.size() - 1, ns_.size() * 99 / 100)] / 1e3};
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
    for (const auto& [peer, label] : peers) {
      auto other = finished().find(peer);
      if (other == finished().end() || other->second.p50 <= 0) continue;
      state.counters[std::string("p50_x_") + label] = p.p50 / other->second.p50;
      state.counters[std::string("p99_x_") + label] = p.p99 / other->second.p99;
    }
    finished()[row] = p;
  }

 private:
  std::vector<double> ns_;
};

// ---- the floor: one 8-byte message and its answer through a shared page

// The page both processes map. The peer answers each message with the message plus one; a
// message of 0 tells it to end.
struct PingPage {
  sem_t ping;
  sem_t pong;
  std::atomic<U64> message;
};
static_assert(sizeof(PingPage) <= 4096, "the exchange fits one page");
static_assert(std::atomic<U64>::is_always_lock_free, "a lock-free word is shared by two processes");

// Waits for the semaphore until the absolute deadline: false when the peer stopped answering.
bool waitUntil(sem_t* s, const timespec& deadline) {
  for (;;) {
    if (::sem_timedwait(s, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The peer's whole life, in the forked child: only async-signal-safe calls, since the parent
// has other threads.
[[noreturn]] void answerPings(PingPage* page, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  for (;;) {
    while (::sem_wait(&page->ping) != 0) {
    }
    const U64 m = page->message.load(std::memory_order_relaxed);
    if (m == 0) ::_exit(0);
    page->message.store(m + 1, std::memory_order_relaxed);
    ::sem_post(&page->pong);
  }
}

void BM_RawShmPingPong(benchmark::State& state) {
  void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return state.SkipWithError("no shared page");
  auto* page = new (mapped) PingPage;
  ::sem_init(&page->ping, 1, 0);
  ::sem_init(&page->pong, 1, 0);
  const pid_t parent = ::getpid();
  const pid_t peer = ::fork();
  if (peer == 0) answerPings(page, parent);
  // A peer that stops answering ends the run instead of hanging it.
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  RoundTrips trips(state);
  U64 sent = 0;
  bool answered = peer > 0;
  if (!answered) state.SkipWithError("no peer process");
  for (auto _ : state) {
    if (!answered) break;
    const Clock::time_point begin = Clock::now();
    page->message.store(++sent, std::memory_order_relaxed);
    ::sem_post(&page->ping);
    answered = waitUntil(&page->pong, deadline) && page->message.load(std::memory_order_relaxed) == sent + 1;
    trips.add(begin, Clock::now());
    if (!answered) state.SkipWithError("the peer did not answer the message");
  }
  if (peer > 0) {
    page->message.store(0, std::memory_order_relaxed);
    ::sem_post(&page->ping);
    if (!answered) ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
  }
  ::sem_destroy(&page->ping);
  ::sem_destroy(&page->pong);
  ::munmap(mapped, 4096);
  if (answered) trips.report(state, "floor");
}

// ---- the object-server demo, with its shared-memory server, for both transports

struct Server {
  ObjServerChild child{std::vector<std::string>{"--shm"}};
  std::string error;

  Server() : error(child.error) {
    // The names of loop-back stay on it; the client reaches the server's manager object
    // through a remote pointer, as a process root would.
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    NetworkInterfaceManager::edit().initialize();
    RemoteObjectsManager::registerSearch();
  }
  std::string fullName(const char* object) const {
    return "127.0.0.1:" + std::to_string(child.port) + "/resources/root/" + object;
  }
};

Server& server() {
  static Server running;
  return running;
}

// The reads, by the benchmarks' argument. The HTTP server answers a name on its connection
// thread, while the shared-memory server runs every request on the tree's deferred-command
// thread; the pump's gain goes through that thread on both, the same work end to end.
struct Read {
  const char* object;
  const char* element;
  const char* expected;  // a piece of the reply
};
constexpr Read kReads[] = {{"calc", "name", "/resources/root/calc"}, {"pump", "gain", "1.5"}};

// The HTTP reply to each read, which the shared-memory reply must equal.
std::map<int, std::string>& httpReplies() {
  static std::map<int, std::string> replies;
  return replies;
}

std::string rowName(const char* transport, int read) { return std::string(transport) + "/" + std::to_string(read); }

void BM_HttpGet(benchmark::State& state) {
  if (!server().error.empty()) return state.SkipWithError(server().error.c_str());
  const int index = int(state.range(0));
  const Read& read = kReads[index];
  const std::string label = std::string("get ") + read.object + " " + read.element;
  state.SetLabel(label);
  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
  const Clock::time_point connecting = Clock::now();
  if (client->connect(String("127.0.0.1"), server().child.port) != STATUS_SUCCESS)
    return state.SkipWithError("no connection");
  state.counters["connect_us"] = microseconds(connecting, Clock::now());
  const String url(String::format("/resources/root/%0&%1", read.object, read.element));
  String reply;
  const Clock::time_point first = Clock::now();
  if (client->sendCommand("GET", url, reply) != STATUS_SUCCESS) return state.SkipWithError("the first command failed");
  state.counters["first_us"] = microseconds(first, Clock::now());
  RoundTrips trips(state);
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const Status status = client->sendCommand("GET", url, reply);
    trips.add(begin, Clock::now());
    if (status != STATUS_SUCCESS) return state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(reply.get());
  }
  state.SetLabel(label + "; threads' CPUs " + vxbench::processCpus(::getpid()));
  if (!reply.contains(read.expected)) return state.SkipWithError("the reply is not the element read");
  httpReplies()[index] = reply.get();
  trips.report(state, rowName("http", index), {{"floor", "floor"}});
}

void BM_ShmGet(benchmark::State& state) {
  if (!server().error.empty()) return state.SkipWithError(server().error.c_str());
  const int index = int(state.range(0));
  const Read& read = kReads[index];
  const std::string label = std::string("get ") + read.object + " " + read.element;
  state.SetLabel(label);
  // The client's delegates run only when a caller waits on their thread, which this one is not.
  DeferredDelegates delegates;
  SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
  const Clock::time_point connecting = Clock::now();
  if (client.connect(server().child.port) != STATUS_SUCCESS) return state.SkipWithError("no shared-memory connection");
  state.counters["connect_us"] = microseconds(connecting, Clock::now());
  List<String> words;
  words.pushBackItem("get");
  words.pushBackItem(String(server().fullName(read.object).c_str()));
  words.pushBackItem(read.element);
  String reply;
  const Clock::time_point first = Clock::now();
  if (client.callCommand(words, reply) != STATUS_SUCCESS) {
    client.disconnect();
    return state.SkipWithError("the first command failed");
  }
  state.counters["first_us"] = microseconds(first, Clock::now());
  RoundTrips trips(state);
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const Status status = client.callCommand(words, reply);
    trips.add(begin, Clock::now());
    if (status != STATUS_SUCCESS) {
      client.disconnect();
      return state.SkipWithError("the command failed");
    }
    benchmark::DoNotOptimize(reply.get());
  }
  state.SetLabel(label + "; threads' CPUs " + vxbench::processCpus(::getpid()));
  client.disconnect();
  auto http = httpReplies().find(index);
  if (!reply.contains(read.expected) || (http != httpReplies().end() && http->second != reply.get()))
    return state.SkipWithError("the reply is not the one HTTP gives");
  trips.report(state, rowName("shm", index), {{rowName("http", index), "http"}, {"floor", "floor"}});
}

// A client joining the server and leaving it again, each iteration on its own: the connect
// (asking the server's manager over HTTP for a connection, the server making the two rings and
// their monitors, the client opening them and starting its thread) is the iteration's time and
// its p50/p99; the disconnect that follows is counted apart (disconnect_p50_us). The floor
// opens a TCP connection to the same server and closes it, the least any joining costs.
void BM_ShmConnect(benchmark::State& state) {
  if (!server().error.empty()) return state.SkipWithError(server().error.c_str());
  DeferredDelegates delegates;
  RoundTrips connects(state);
  std::vector<double> leaves;
  leaves.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
    const Clock::time_point begin = Clock::now();
    const Status status = client.connect(server().child.port);
    const Clock::time_point connected = Clock::now();
    connects.add(begin, connected);
    state.SetIterationTime(std::chrono::duration<double>(connected - begin).count());
    if (status != STATUS_SUCCESS) return state.SkipWithError("no shared-memory connection");
    client.disconnect();
    leaves.push_back(microseconds(connected, Clock::now()));
  }
  if (!leaves.empty()) {
    std::sort(leaves.begin(), leaves.end());
    state.counters["disconnect_p50_us"] = leaves[leaves.size() / 2];
  }
  connects.report(state, "shm-connect");
}

void BM_HttpConnect(benchmark::State& state) {
  if (!server().error.empty()) return state.SkipWithError(server().error.c_str());
  RoundTrips connects(state);
  for (auto _ : state) {
    Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
    const Clock::time_point begin = Clock::now();
    const Status status = client->connect(String("127.0.0.1"), server().child.port);
    const Clock::time_point connected = Clock::now();
    connects.add(begin, connected);
    state.SetIterationTime(std::chrono::duration<double>(connected - begin).count());
    if (status != STATUS_SUCCESS) return state.SkipWithError("no connection");
    client->disconnect();
  }
  connects.report(state, "http-connect");
}

}  // namespace

BENCHMARK(BM_RawShmPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpGet)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShmGet)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShmConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
VX_PEER("BM_ShmGet", "BM_HttpGet");
VX_FLOOR("BM_ShmGet/0/real_time", "BM_RawShmPingPong/real_time");
VX_FLOOR("BM_HttpGet/0/real_time", "BM_RawShmPingPong/real_time");
VX_FLOOR("BM_ShmConnect/manual_time", "BM_HttpConnect/manual_time");
