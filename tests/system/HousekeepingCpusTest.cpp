// A thread pinned to a real-time CPU hands that CPU to whatever it starts unless the
// housekeeping CPUs are set: threads, processes and threads that move themselves then run on
// those, processes on their own CPUs when some are kept for them, and with the sets cleared
// everything inherits again.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <thread>

#include "system/core/Process.h"
#include "system/threads/Thread.h"

namespace {

cpu_set_t affinityOf(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(pid, sizeof set, &set);
  return set;
}

class AffinityProbe : public Thread {
 public:
  cpu_set_t seen;

 protected:
  Status body() override {
    seen = affinityOf(0);
    return STATUS_SUCCESS;
  }
};

// What a thread, a process and a plain std::thread that moves itself get, started by a thread
// pinned to one CPU.
struct Started {
  cpu_set_t thread, process, moved;
};

Started startFromPinned(int cpu) {
  Started got{};
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    AffinityProbe t;
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    t.join();
    got.thread = t.seen;
    // A std::thread inherits the pinned CPU; its body moves it.
    std::thread plain([&] {
      Thread::moveToHousekeepingCpus();
      got.moved = affinityOf(0);
    });
    plain.join();
    Process p;
    ASSERT_EQ(p.start(ProcessStartArgs("/bin/sleep", {"30"}, true)), STATUS_SUCCESS);
    got.process = affinityOf(p.getProcessId());
    kill(p.getProcessId(), SIGKILL);
    p.waitForExit();
  });
  pinned.join();
  return got;
}

TEST(HousekeepingCpus, WhatAPinnedThreadStartsLeavesItsCpu) {
  const cpu_set_t all = affinityOf(0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two CPUs";
  int step = -1;
  for (int c = 0; c < CPU_SETSIZE && step < 0; ++c)
    if (CPU_ISSET(c, &all)) step = c;
  cpu_set_t rest = all;
  CPU_CLR(step, &rest);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(step, &one);

  Thread::setHousekeepingCpus(rest);
  cpu_set_t back;
  ASSERT_TRUE(Thread::getHousekeepingCpus(back));
  const Started placed = startFromPinned(step);
  EXPECT_TRUE(CPU_EQUAL(&placed.thread, &rest));
  EXPECT_TRUE(CPU_EQUAL(&placed.process, &rest));
  EXPECT_TRUE(CPU_EQUAL(&placed.moved, &rest));

  // CPUs kept for processes: the process gets them, the threads keep the housekeeping ones.
  // (Any set shows the split; the step's own CPU is the one a two-CPU machine can spare.)
  Thread::setProcessCpus(one);
  const Started split = startFromPinned(step);
  EXPECT_TRUE(CPU_EQUAL(&split.process, &one));
  EXPECT_TRUE(CPU_EQUAL(&split.thread, &rest));
  EXPECT_TRUE(CPU_EQUAL(&split.moved, &rest));

  // Cleared: the pinned CPU is inherited as before.
  cpu_set_t none;
  CPU_ZERO(&none);
  Thread::setProcessCpus(none);
  Thread::setHousekeepingCpus(none);
  EXPECT_FALSE(Thread::getHousekeepingCpus(back));
  const Started inherited = startFromPinned(step);
  EXPECT_TRUE(CPU_EQUAL(&inherited.thread, &one));
  EXPECT_TRUE(CPU_EQUAL(&inherited.process, &one));
  EXPECT_TRUE(CPU_EQUAL(&inherited.moved, &one));
}

}  // namespace
