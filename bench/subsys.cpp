// Subsystem exchangers: a lock-step round trip between two subsystems, next to the least the
// same hand-over costs. Local memory: the VynToVyn pair between two threads of this process,
// next to a raw std::atomic ping-pong between the same two threads. Shared memory, with a
// forked peer process: the VynToVyn pair next to a raw atomic ping-pong over one shared page,
// and the NonVynToNonVyn pair next to a ping-pong of two named semaphores. In the process rows
// a double goes out and comes back every round trip, checked on return. The two threads of a
// local row, and the two processes of a process row, run pinned to the same two CPUs, shown in
// the label.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "CpuSet.h"
#include "PeerRatio.h"
#include "exchange/subsystem/LocalMemoryExchangers.h"
#include "exchange/subsystem/SharedMemoryExchangers.h"

namespace {

List<String> idOf(const char* name) {
  List<String> id;
  id.pushBackItem(String("subsystem"));
  id.pushBackItem(String());
  id.pushBackItem(String(name));
  return id;
}

// The last two CPUs this process may use (the same one twice when it has only one).
std::pair<int, int> pairCpus() {
  const uint64_t mask = vxbench::allowedCpus();
  int last = -1, before = -1;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask >> cpu & 1) {
      before = last;
      last = cpu;
    }
  if (last < 0) return {0, 0};
  return {before < 0 ? last : before, last};
}

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void restoreCpus(uint64_t mask) { vxbench::setProcessCpus(mask); }

// One round trip: this side sends, then waits for the peer's answer; the peer thread answers
// every output with one of its own. This thread runs on the first of the two CPUs, the peer
// thread on the second, as in the process rows.
void BM_LocalVynToVynRoundTrip(benchmark::State& state) {
  const uint64_t cpus = vxbench::allowedCpus();
  const auto [mine, its] = pairCpus();
  vxbench::CpusSeen seen;
  pinTo(mine);
  LocalMemoryExchangerVynToVyn connecting(idOf("a"));
  LocalMemoryExchangerVynToVyn activated(idOf("b"));
  connecting.initializeExchanger();
  LocalLinkData link;
  connecting.getLinkData(link);
  activated.linkToMaster(link);
  std::atomic<bool> done{false};
  std::thread peer([&, its = its] {
    pinTo(its);
    seen.note();
    for (;;) {
      activated.waitUntilReceiveDone(nullptr);
      activated.readyToReceive(nullptr);
      if (done.load(std::memory_order_relaxed)) break;
      activated.waitUntilSendDone(nullptr);
      activated.readyToSend(nullptr);
    }
    seen.note();
  });
  seen.note();
  for (auto _ : state) {
    connecting.waitUntilSendDone(nullptr);
    connecting.readyToSend(nullptr);
    connecting.waitUntilReceiveDone(nullptr);
    connecting.readyToReceive(nullptr);
  }
  seen.note();
  done.store(true);
  connecting.waitUntilSendDone(nullptr);
  connecting.readyToSend(nullptr);
  peer.join();
  restoreCpus(cpus);
  state.SetLabel("cpus " + seen.text());
}
BENCHMARK(BM_LocalVynToVynRoundTrip)->UseRealTime();

// The same round trip with two bare atomics a cache line apart, on the same two CPUs.
void BM_AtomicPingPongRoundTrip(benchmark::State& state) {
  struct alignas(128) Flag {
    std::atomic<int> value{0};
  };
  const uint64_t cpus = vxbench::allowedCpus();
  const auto [mine, its] = pairCpus();
  vxbench::CpusSeen seen;
  pinTo(mine);
  Flag ping, pong;
  std::atomic<bool> done{false};
  std::thread peer([&, its = its] {
    pinTo(its);
    seen.note();
    for (;;) {
      while (!ping.value.load(std::memory_order_acquire)) {
      }
      ping.value.store(0, std::memory_order_relaxed);
      if (done.load(std::memory_order_relaxed)) break;
      pong.value.store(1, std::memory_order_release);
    }
    seen.note();
  });
  seen.note();
  for (auto _ : state) {
    ping.value.store(1, std::memory_order_release);
    while (!pong.value.load(std::memory_order_acquire)) {
    }
    pong.value.store(0, std::memory_order_relaxed);
  }
  seen.note();
  done.store(true);
  ping.value.store(1, std::memory_order_release);
  peer.join();
  restoreCpus(cpus);
  state.SetLabel("cpus " + seen.text());
}
BENCHMARK(BM_AtomicPingPongRoundTrip)->UseRealTime();

VX_FLOOR_TARGET("BM_LocalVynToVynRoundTrip", "BM_AtomicPingPongRoundTrip", 1.5);

// ---- two processes

// What the two processes of a row share besides the pair under test: the link data and the
// buffer identifiers going to the child, the end of the run, the CPUs both sides ran on.
struct Meeting {
  char guids[2][40];
  char toChild[2][40];   // [page Guid, offset] of the buffer the parent writes
  char toParent[2][40];  // and of the one the child writes
  std::atomic<int> done{0};
  std::atomic<int> bad{0};
  vxbench::CpusSeen cpus;
  double values[2];  // the raw rows' two slots
};

// A shared anonymous mapping both processes of a row see after the fork.
class SharedMeeting {
 public:
  SharedMeeting() {
    void* at = mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    meeting = at == MAP_FAILED ? nullptr : new (at) Meeting{};
  }
  ~SharedMeeting() {
    if (meeting) munmap(meeting, sizeof(Meeting));
  }
  Meeting* operator->() const { return meeting; }
  explicit operator bool() const { return meeting != nullptr; }

 private:
  Meeting* meeting = nullptr;
};

// Forks the peer: pinned to the second CPU, killed with this process, run(meeting) then _exit.
// This thread goes to the first CPU until restoreCpus().
template <class Child>
pid_t forkPeer(Meeting& meeting, Child&& run) {
  const auto [mine, its] = pairCpus();
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    pinTo(its);
    run(meeting);
    _exit(0);
  }
  pinTo(mine);
  return child;
}

bool childExitedWell(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void copyText(char (&to)[40], const String& text) { std::snprintf(to, sizeof to, "%s", text.get()); }

List<String> bufferId(const char (&id)[2][40]) {
  List<String> out;
  out.pushBackItem(String(id[0]));
  out.pushBackItem(String(id[1]));
  return out;
}

// The connecting side linked by hand: what connect() marks once the peer's "link" answered.
template <class Variant>
class ConnectingSide : public Variant {
 public:
  ConnectingSide() : Variant(idOf("a")) {}
  void linked() { this->markLinked(); }
};

// The peer of a shared-memory row: links through its client, opens the two buffers, tells the
// parent on `linkedFd`, then answers every value with the same value until the parent marks the
// end.
template <class Variant>
void answerThroughPair(Meeting& m, int linkedFd) {
  Variant activated(idOf("b"));
  BaseSharedMemoryExchanger::ExchangerClient client;
  client.initialize(nullptr, &activated);
  List<Guid> link;
  for (const auto& g : m.guids)
    if (g[0]) link.pushBackItem(Guid(String(g)));
  if (client.link(link) != STATUS_SUCCESS) _exit(2);
  auto* in = static_cast<volatile double*>(client.getExchangedDataPoint(bufferId(m.toChild), sizeof(double)));
  auto* out = static_cast<volatile double*>(client.getExchangedDataPoint(bufferId(m.toParent), sizeof(double)));
  if (!in || !out) _exit(2);
  const char linked = 'y';
  if (write(linkedFd, &linked, 1) != 1) _exit(2);
  close(linkedFd);
  m.cpus.note();
  for (;;) {
    activated.waitUntilReceiveDone(nullptr);
    const double v = *in;
    activated.readyToReceive(nullptr);
    if (m.done.load(std::memory_order_relaxed) || activated.isPeerLost()) break;
    activated.waitUntilSendDone(nullptr);
    *out = v;
    activated.readyToSend(nullptr);
  }
  m.cpus.note();
  _exit(activated.isPeerLost() ? 3 : 0);
}

// One round trip: the connecting side sends a value, then waits for the peer's answer and
// checks it.
template <class Variant>
void sharedPairRoundTrip(benchmark::State& state) {
  SharedMeeting m;
  if (!m) {
    state.SkipWithError("no shared mapping");
    return;
  }
  const uint64_t cpus = vxbench::allowedCpus();
  // ready: the pair's objects exist (parent to child); linked: the peer holds them (back).
  int ready[2], linked[2];
  if (pipe(ready) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  if (pipe(linked) != 0) {
    close(ready[0]);
    close(ready[1]);
    state.SkipWithError("no pipe");
    return;
  }
  // The peer is forked before anything of the pair exists, as a process of its own would be.
  const pid_t child = forkPeer(*m.operator->(), [&](Meeting& meeting) {
    close(ready[1]);
    close(linked[0]);
    char go = 0;
    if (read(ready[0], &go, 1) != 1 || go != 'y') _exit(0);
    answerThroughPair<Variant>(meeting, linked[1]);
  });
  close(ready[0]);
  close(linked[1]);
  bool ok = child > 0;
  {
    ConnectingSide<Variant> connecting;
    Instance toChild, toParent;
    List<String> toChildId, toParentId;
    List<Guid> link;
    ok = ok && connecting.initializeExchanger() == STATUS_SUCCESS && connecting.getLinkData(link) == STATUS_SUCCESS &&
         connecting.getBufferData(DescriptorHelper<double>::getDescriptor(), 1, toChild, toChildId) == STATUS_SUCCESS &&
         connecting.getBufferData(DescriptorHelper<double>::getDescriptor(), 1, toParent, toParentId) == STATUS_SUCCESS;
    if (ok) {
      for (int i = 0; i < link.getCount() && i < 2; ++i) copyText(m->guids[i], link[i].toString());
      for (int i = 0; i < 2; ++i) {
        copyText(m->toChild[i], toChildId[i]);
        copyText(m->toParent[i], toParentId[i]);
      }
      connecting.linked();
    }
    const char go = ok ? 'y' : 'n';
    if (child > 0 && write(ready[1], &go, 1) != 1) ok = false;
    close(ready[1]);
    // Linked by hand, this side must not step before the peer holds its end: a wait would
    // take a peer that has not linked yet for one that is gone, and remove the pair's names
    // under it (connect() returns only once the peer's link is done).
    char back = 0;
    if (ok && (read(linked[0], &back, 1) != 1 || back != 'y')) ok = false;
    close(linked[0]);
    if (ok) {
      auto* out = static_cast<volatile double*>(toChild.getData());
      auto* in = static_cast<volatile double*>(toParent.getData());
      m->cpus.note();
      double k = 0;
      for (auto _ : state) {
        k += 1;
        connecting.waitUntilSendDone(nullptr);
        *out = k;
        connecting.readyToSend(nullptr);
        connecting.waitUntilReceiveDone(nullptr);
        const double back = *in;
        connecting.readyToReceive(nullptr);
        if (back != k) m->bad.fetch_add(1, std::memory_order_relaxed);
      }
      m->cpus.note();
      m->done.store(1, std::memory_order_relaxed);
      connecting.waitUntilSendDone(nullptr);
      connecting.readyToSend(nullptr);
      ok = !connecting.isPeerLost();
    }
    if (child > 0) ok = childExitedWell(child) && ok;
  }
  restoreCpus(cpus);
  if (!ok) state.SkipWithError("the peer process did not complete");
  else if (m->bad.load() != 0) state.SkipWithError("a value came back changed");
  state.SetLabel("cpus " + m->cpus.text());
}

void BM_SharedVynToVynRoundTrip(benchmark::State& state) { sharedPairRoundTrip<SharedMemoryExchangerVynToVyn>(state); }
BENCHMARK(BM_SharedVynToVynRoundTrip)->UseRealTime();

void BM_SharedNonVynToNonVynRoundTrip(benchmark::State& state) {
  sharedPairRoundTrip<SharedMemoryExchangerNonVynToNonVyn>(state);
}
BENCHMARK(BM_SharedNonVynToNonVynRoundTrip)->UseRealTime();

// A name of this run's own for the raw rows' objects.
String runName(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "/vxbench_subsys_%d_%s", int(getpid()), what);
  return String(text);
}

// The raw flag row: two atomics and two values in one page named after this run, mapped by
// both processes; the name goes as soon as both have it mapped.
struct alignas(128) RawFlag {
  std::atomic<int> value{0};
};
struct RawPage {
  RawFlag ping, pong;
  alignas(128) double toChild;
  alignas(128) double toParent;
};
static_assert(sizeof(RawPage) <= 4096);

RawPage* mapRawPage(const String& name, bool create) {
  const int fd = shm_open(name.get(), O_RDWR | (create ? O_CREAT | O_EXCL : 0), 0600);
  if (fd < 0) return nullptr;
  void* at = (!create || ftruncate(fd, 4096) == 0) ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                                    : MAP_FAILED;
  close(fd);
  if (at == MAP_FAILED) return nullptr;
  return create ? new (at) RawPage{} : static_cast<RawPage*>(at);
}

void BM_RawPageAtomicPingPongRoundTrip(benchmark::State& state) {
  SharedMeeting m;
  const String name = runName("page");
  RawPage* page = m ? mapRawPage(name, true) : nullptr;
  if (!page) {
    state.SkipWithError("no shared page");
    return;
  }
  const uint64_t cpus = vxbench::allowedCpus();
  const pid_t child = forkPeer(*m.operator->(), [&](Meeting& meeting) {
    // Its own mapping of the page, by name, as the exchanger's peer opens its pages.
    munmap(page, 4096);
    RawPage* p = mapRawPage(name, false);
    if (!p) _exit(2);
    p->pong.value.store(2, std::memory_order_release);  // mapped: the name may go
    meeting.cpus.note();
    for (;;) {
      while (!p->ping.value.load(std::memory_order_acquire)) {
      }
      const double v = p->toChild;
      p->ping.value.store(0, std::memory_order_relaxed);
      if (meeting.done.load(std::memory_order_relaxed)) break;
      p->toParent = v;
      p->pong.value.store(1, std::memory_order_release);
    }
    meeting.cpus.note();
  });
  bool ok = child > 0;
  if (ok) {
    while (page->pong.value.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    page->pong.value.store(0, std::memory_order_relaxed);
  }
  shm_unlink(name.get());
  if (ok) {
    m->cpus.note();
    double k = 0;
    for (auto _ : state) {
      k += 1;
      page->toChild = k;
      page->ping.value.store(1, std::memory_order_release);
      while (!page->pong.value.load(std::memory_order_acquire)) {
      }
      const double back = page->toParent;
      page->pong.value.store(0, std::memory_order_relaxed);
      if (back != k) m->bad.fetch_add(1, std::memory_order_relaxed);
    }
    m->cpus.note();
    m->done.store(1, std::memory_order_relaxed);
    page->ping.value.store(1, std::memory_order_release);
    ok = childExitedWell(child);
  }
  munmap(page, 4096);
  restoreCpus(cpus);
  if (!ok) state.SkipWithError("the peer process did not complete");
  else if (m->bad.load() != 0) state.SkipWithError("a value came back changed");
  state.SetLabel("cpus " + m->cpus.text());
}
BENCHMARK(BM_RawPageAtomicPingPongRoundTrip)->UseRealTime();

// The raw event row: two named semaphores of this run, opened by name in both processes; the
// names go once both have them. The values travel in the shared meeting.
void BM_NamedSemaphorePingPongRoundTrip(benchmark::State& state) {
  SharedMeeting m;
  const String pingName = runName("ping"), pongName = runName("pong");
  sem_t* ping = sem_open(pingName.get(), O_CREAT | O_EXCL, 0600, 0);
  sem_t* pong = sem_open(pongName.get(), O_CREAT | O_EXCL, 0600, 0);
  if (!m || ping == SEM_FAILED || pong == SEM_FAILED) {
    for (auto [sem, name] : {std::pair{ping, &pingName}, std::pair{pong, &pongName}})
      if (sem != SEM_FAILED) {
        sem_close(sem);
        sem_unlink(name->get());
      }
    state.SkipWithError("no semaphores");
    return;
  }
  const uint64_t cpus = vxbench::allowedCpus();
  const pid_t child = forkPeer(*m.operator->(), [&](Meeting& meeting) {
    sem_close(ping);
    sem_close(pong);
    sem_t* in = sem_open(pingName.get(), 0);
    sem_t* out = sem_open(pongName.get(), 0);
    if (in == SEM_FAILED || out == SEM_FAILED) _exit(2);
    sem_post(out);  // opened: the names may go
    meeting.cpus.note();
    for (;;) {
      while (sem_wait(in) != 0) {
      }
      const double v = meeting.values[0];
      if (meeting.done.load(std::memory_order_relaxed)) break;
      meeting.values[1] = v;
      sem_post(out);
    }
    meeting.cpus.note();
  });
  bool ok = child > 0;
  if (ok)
    while (sem_wait(pong) != 0) {
    }
  sem_unlink(pingName.get());
  sem_unlink(pongName.get());
  if (ok) {
    m->cpus.note();
    double k = 0;
    for (auto _ : state) {
      k += 1;
      m->values[0] = k;
      sem_post(ping);
      while (sem_wait(pong) != 0) {
      }
      if (m->values[1] != k) m->bad.fetch_add(1, std::memory_order_relaxed);
    }
    m->cpus.note();
    m->done.store(1, std::memory_order_relaxed);
    sem_post(ping);
    ok = childExitedWell(child);
  }
  sem_close(ping);
  sem_close(pong);
  restoreCpus(cpus);
  if (!ok) state.SkipWithError("the peer process did not complete");
  else if (m->bad.load() != 0) state.SkipWithError("a value came back changed");
  state.SetLabel("cpus " + m->cpus.text());
}
BENCHMARK(BM_NamedSemaphorePingPongRoundTrip)->UseRealTime();

VX_FLOOR_TARGET("BM_SharedVynToVynRoundTrip", "BM_RawPageAtomicPingPongRoundTrip", 1.5);
VX_FLOOR_TARGET("BM_SharedNonVynToNonVynRoundTrip", "BM_NamedSemaphorePingPongRoundTrip", 1.5);

}  // namespace
