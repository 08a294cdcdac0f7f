// The 24-byte recursive mutex and the 16-byte semaphore in slots at odd offsets of memory
// shared by two processes, as the asynchronous blocks' layout places them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/ipc/ShmHolders.h"

#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

namespace {

struct Shared {
  unsigned char* base = static_cast<unsigned char*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ~Shared() { munmap(base, 4096); }
};

// Runs f in a child process; its result is the child's exit code.
template <class F>
int inChild(F f) {
  const pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedSlots, RecursiveMutexAcrossProcessesAtAnOddOffset) {
  Shared m;
  void* slot = m.base + 5;
  ASSERT_EQ(vx_mutex24_init(slot), 0);
  ASSERT_EQ(vx_mutex24_lock(slot), 0);
  ASSERT_EQ(vx_mutex24_lock(slot), 0);  // the holder again
  ASSERT_EQ(vx_mutex24_unlock(slot), 0);
  auto tryFromOther = [slot] { return vx_mutex24_timedlock(slot, 10) == 0 ? 0 : (errno == ETIMEDOUT ? 1 : 2); };
  EXPECT_EQ(inChild(tryFromOther), 1);  // still held once
  EXPECT_EQ(inChild([slot] { return vx_mutex24_unlock(slot) == -1 && errno == EPERM ? 0 : 1; }), 0);
  ASSERT_EQ(vx_mutex24_unlock(slot), 0);
  EXPECT_EQ(inChild([slot] { return vx_mutex24_timedlock(slot, 10) == 0 && vx_mutex24_unlock(slot) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(vx_mutex24_unlock(slot), -1);  // not held
  // The slot's 24 bytes bound everything the mutex writes.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.base[i], 0);
  for (int i = 29; i < 64; ++i) EXPECT_EQ(m.base[i], 0);
  unsigned char junk[24] = {};
  EXPECT_EQ(vx_mutex24_lock(junk), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SharedSlots, SemaphoreAtEveryAlignment) {
  Shared m;
  for (int offset = 1; offset <= 4; ++offset) {
    void* slot = m.base + 64 * offset + offset;
    ASSERT_EQ(vx_sem_slot_init(slot, 0), 0);
    VexaSem16* s = vx_sem_slot(slot);
    EXPECT_LE(reinterpret_cast<unsigned char*>(s) + 12, static_cast<unsigned char*>(slot) + 16);
    EXPECT_EQ(inChild([s] { return vx_sem_post(s) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(vx_sem_waitms(s, 60000), 0);
    EXPECT_EQ(vx_sem_waitms(s, 5), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
}

// The lock that names its holder, among processes that die holding it: each waiter takes over
// the lock of a holder that ended, and only one at a time holds it, takers-over included (no two
// are ever inside at once, and no pass is lost). A live holder's lock is never taken over.
TEST(SharedSlots, AnOwnedLockIsTakenOverFromTheDeadOnlyAndByOneAtATime) {
  struct Area {
    VexaSem16 lock;
    int inside, overlaps, passes, takenOver;
  };
  Shared m;
  auto* area = reinterpret_cast<Area*>(m.base);
  ASSERT_EQ(vx_sem_init(&area->lock, 1, 1), 0);
  auto ended = [](int pid) { return ShmHolders::processEnded(pid); };
  constexpr int kWorkers = 4, kPasses = 300, kDying = 6;
  std::vector<pid_t> children;
  for (int w = 0; w < kWorkers + kDying; ++w) {
    const bool dies = w >= kWorkers;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < (dies ? 1 : kPasses); ++i) {
        int from = 0;
        // Bounded against a lock never taken over: far longer than the passes take.
        if (vx_sem_lock_owned(&area->lock, 120000, ended, &from) != 0) _exit(2);
        if (from) __atomic_add_fetch(&area->takenOver, 1, __ATOMIC_SEQ_CST);
        if (__atomic_exchange_n(&area->inside, 1, __ATOMIC_SEQ_CST)) __atomic_add_fetch(&area->overlaps, 1, __ATOMIC_SEQ_CST);
        const int passes = __atomic_load_n(&area->passes, __ATOMIC_RELAXED);
        for (int spin = 0; spin < 200; ++spin) __asm__ volatile("" ::: "memory");
        __atomic_store_n(&area->passes, passes + 1, __ATOMIC_RELAXED);
        __atomic_store_n(&area->inside, 0, __ATOMIC_SEQ_CST);
        if (dies) _exit(0);  // ends holding the lock
        if (vx_sem_unlock_owned(&area->lock) != 0) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(area->overlaps, 0);
  EXPECT_EQ(area->passes, kWorkers * kPasses + kDying);
  // Each dying holder's lock was taken over once, unless it was the last to hold it.
  EXPECT_GE(area->takenOver, kDying - 1);
  EXPECT_LE(area->takenOver, kDying);
  // This process lives: its lock is waited for, not taken over.
  int from = 0;
  ASSERT_EQ(vx_sem_lock_owned(&area->lock, 0, ended, &from), 0);
  EXPECT_EQ(inChild([&] { return vx_sem_lock_owned(&area->lock, 50, ended, nullptr) == -1 && errno == ETIMEDOUT ? 0 : 1; }), 0);
  EXPECT_EQ(vx_sem_owner(&area->lock), getpid());
  EXPECT_EQ(vx_sem_unlock_owned(&area->lock), 0);
}

}  // namespace
