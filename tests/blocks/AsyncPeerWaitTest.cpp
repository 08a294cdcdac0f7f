// The step's waits on its asynchronous process: each spins for about its spin setting, then
// sleeps, and does not spin where the process can only run on the waiting thread's CPU.
// Judged by the CPU time the waiting thread used while a peer held the token or the lock,
// never by how long the wait took.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

#include "blocks/AsyncPeer.h"
#include "blocks/genAsyncCtrl_process.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

namespace {

long long cpuNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Once the wait started: 100 ms, and longer (up to a guard) while the waiting thread (its CPU
// clock own) has used less than twice boundNs since before: a wait that never stops spinning
// shows however the machine is loaded.
void holdWhileTheWaitCouldSpin(const std::atomic<bool>& waiting, clockid_t own, const std::atomic<long long>& before,
                               long long boundNs) {
  while (!waiting.load()) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  while (cpuNs(own) - before.load() < 2 * boundNs &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct SpinSetting {
  explicit SpinSetting(int us) { AsyncPeerSetSpin(us); }
  ~SpinSetting() { AsyncPeerSetSpin(kAsyncPeerSpinUs); }
};

TEST(AsyncPeerWait, AWaitSpinsAboutItsSpinSettingThenSleepsUntilThePeerLetsGo) {
  constexpr int kSpinUs = 1000;
  // Far beyond the spin and a few slices of sleep: a wait that kept spinning uses all of it.
  constexpr long long kBoundNs = 40'000'000;
  const SpinSetting spin(kSpinUs);
  alignas(8) unsigned char mutexSlot[24] = {};
  ASSERT_EQ(vx_mutex24_init(mutexSlot), 0);
  VexaSem16 token{};
  ASSERT_EQ(vx_sem_init(&token, 1, 0), 0);
  struct Case {
    const char* what;
    std::function<void()> hold, release;
    bool unlock;  // the wait took a lock the test gives back
    std::function<int(AsyncPeer*)> wait;
  } cases[] = {
      {"a semaphore's token", [] {}, [&] { vx_sem_post(&token); }, false,
       [&](AsyncPeer* p) { return AsyncPeerWait(p, &token); }},
      {"a mutex", [&] { vx_mutex24_lock(mutexSlot); }, [&] { vx_mutex24_unlock(mutexSlot); }, true,
       [&](AsyncPeer* p) { return AsyncPeerLock(p, mutexSlot); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Started by the user: the wait after the spin has no limit of its own.
    AsyncPeer peer;
    peer.mode.store(int(AsyncPeerMode::Manual));
    clockid_t own;
    ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &own), 0);
    std::atomic<bool> held{false};
    std::atomic<bool> waiting{false};
    std::atomic<long long> before{0};
    // The peer holds what the wait wants.
    std::thread holder([&] {
      c.hold();
      held.store(true);
      holdWhileTheWaitCouldSpin(waiting, own, before, kBoundNs);
      c.release();
    });
    while (!held.load()) std::this_thread::yield();
    before.store(cpuNs(CLOCK_THREAD_CPUTIME_ID));
    waiting.store(true);
    const int got = c.wait(&peer);
    const long long used = cpuNs(CLOCK_THREAD_CPUTIME_ID) - before.load();
    holder.join();
    EXPECT_EQ(got, 0);
    EXPECT_LT(used, kBoundNs) << "the waiting thread used " << used / 1000 << " us of CPU";
    if (got == 0 && c.unlock) vx_mutex24_unlock(mutexSlot);
  }
}

cpu_set_t cpuSet(std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

TEST(AsyncPeerWait, ASpinCanOnlyBeAnsweredByAProcessThatMayRunOnAnotherCpu) {
  const struct {
    const char* what;
    cpu_set_t peer;
    bool answered;
  } cases[] = {
      {"the process only on the waiter's CPU", cpuSet({3}), false},
      {"the process on another CPU", cpuSet({5}), true},
      {"the process on the waiter's CPU and another", cpuSet({3, 4}), true},
      {"the process on any of many CPUs", cpuSet({0, 1, 2, 3, 4, 5, 6, 7}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(AsyncPeerSpinCanBeAnswered(c.peer, 3), c.answered) << c.what;
}

// A started process that may run only where the waiting thread runs (one CPU, or a CPU map
// that puts both there): a wait that spins at the step's priority keeps it from answering.
TEST(AsyncPeerWait, AWaitDoesNotSpinWhereItsProcessCanOnlyRunOnTheWaitersCpu) {
  constexpr int kSpinUs = 500'000;
  constexpr long long kBoundNs = 40'000'000;
  const SpinSetting spin(kSpinUs);
  AsyncPeerSetWaitLimits(10, 20'000);  // the holder's guard ends first
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  const cpu_set_t one = cpuSet({sched_getcpu()});
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  ProcessLauncher launcher;
  ASSERT_EQ(launcher.mProcess.start(ProcessStartArgs("/bin/sleep", {"60"})), STATUS_SUCCESS);
  const pid_t pid = launcher.mProcess.getProcessId();
  EXPECT_EQ(sched_setaffinity(pid, sizeof one, &one), 0);
  AsyncPeer peer;
  peer.launcher = &launcher;
  peer.mode.store(int(AsyncPeerMode::Started));
  VexaSem16 token{};
  ASSERT_EQ(vx_sem_init(&token, 1, 0), 0);
  clockid_t own;
  ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &own), 0);
  std::atomic<bool> waiting{false};
  std::atomic<long long> before{0};
  std::thread holder([&] {
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
    holdWhileTheWaitCouldSpin(waiting, own, before, kBoundNs);
    vx_sem_post(&token);
  });
  before.store(cpuNs(CLOCK_THREAD_CPUTIME_ID));
  waiting.store(true);
  const int got = AsyncPeerWait(&peer, &token);
  const long long used = cpuNs(CLOCK_THREAD_CPUTIME_ID) - before.load();
  holder.join();
  kill(pid, SIGKILL);
  launcher.mProcess.waitForExit();
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  AsyncPeerSetWaitLimits(10, 1000);
  EXPECT_EQ(got, 0);
  EXPECT_LT(used, kBoundNs) << "the waiting thread used " << used / 1000 << " us of CPU";
}

}  // namespace
