// The step's waits on its asynchronous process: each spins for about its spin setting, then
// sleeps. Judged by the CPU time the waiting thread used while a peer held the token or the
// lock, never by how long the wait took.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "blocks/AsyncPeer.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

namespace {

long long cpuNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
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
    // The peer holds what the wait wants for 100 ms, and longer (up to a guard) while the
    // waiting thread has used less CPU than a spinning wait would: a wait that never stops
    // spinning shows however the machine is loaded.
    std::thread holder([&] {
      c.hold();
      held.store(true);
      while (!waiting.load()) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      while (cpuNs(own) - before.load() < 2 * kBoundNs &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

}  // namespace
