// The 24-byte recursive mutex and the 16-byte semaphore in slots at odd offsets of memory
// shared by two processes, as the asynchronous blocks' layout places them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace
