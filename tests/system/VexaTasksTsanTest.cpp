// The tasks service: a posted task runs at once on another core while the caller spins, its
// writes are visible after the wait, the knobs hold, and busy or missing workers give null.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "system/threads/VexaTasks.h"

namespace {

Vexa::VexaTasks* tasks() { return static_cast<Vexa::VexaTasks*>(Vexa::VexaCreateInstance(Vexa::VEXA_TASKS_IDENTIFIER)); }

struct Work {
  int in = 0;
  int out = 0;  // plain: the wait must order it
  int cpu = -1;
  std::atomic<int> go{0};
};

int square(void* p) {
  Work& w = *static_cast<Work*>(p);
  w.cpu = sched_getcpu();
  w.out = w.in * w.in;
  return 0;
}

// Spins until the caller lets it go: the caller can only get there when the task runs at
// the same time on another core.
int handshake(void* p) {
  Work& w = *static_cast<Work*>(p);
  w.go.store(1, std::memory_order_release);
  while (w.go.load(std::memory_order_acquire) != 2) {
  }
  w.out = 7;
  return 0;
}

class Tasks : public ::testing::Test {
 protected:
  // Off the workers' CPUs, as the executive's step thread: a start never finds its only
  // worker skipped for sharing the caller's CPU.
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof savedMask, &savedMask), 0);
    ASSERT_NE(tasks(), nullptr);
    ASSERT_TRUE(Vexa::VexaTasksPinToStepCore());
  }
  cpu_set_t savedMask{};
  void TearDown() override {
    sched_setaffinity(0, sizeof savedMask, &savedMask);
    Vexa::VexaTasksControl(1);
    Vexa::VexaTasksSetFailEvery(0);
    Vexa::VexaTasksSetReportedCores(-1);
  }
};

TEST_F(Tasks, FactoryKnowsOnlyTheTasksIdentifier) {
  EXPECT_EQ(Vexa::VexaCreateInstance(nullptr), nullptr);
  EXPECT_EQ(Vexa::VexaCreateInstance("80A167DB-1D02-416D-B337-F7ABB9135BD2"), nullptr);
  ASSERT_NE(tasks(), nullptr);
  EXPECT_EQ(Vexa::VexaCreateInstance("80A167DB-1D02-416D-B337-F7ABB9135BD1"), tasks());
}

TEST_F(Tasks, CoreCountNeverAboveTheCoresAvailable) {
  const int real = tasks()->getCurrentCoreCount();
  EXPECT_GE(real, 1);
  EXPECT_LE(real, CPU_COUNT(&savedMask));
  Vexa::VexaTasksSetReportedCores(real + 5);
  EXPECT_EQ(tasks()->getCurrentCoreCount(), real);
  Vexa::VexaTasksSetReportedCores(0);
  EXPECT_EQ(tasks()->getCurrentCoreCount(), 0);
}

TEST_F(Tasks, TaskRunsAtOnceOnAnotherCoreAndItsWritesAreVisible) {
  if (tasks()->getCurrentCoreCount() < 2) GTEST_SKIP() << "one core";
  for (int round = 0; round < 2000; ++round) {
    Work w;
    w.in = round;
    Vexa::VexaTask* t = tasks()->startTask(handshake, &w, 2);
    ASSERT_NE(t, nullptr) << round;
    while (w.go.load(std::memory_order_acquire) != 1) {
    }
    w.go.store(2, std::memory_order_release);
    ASSERT_EQ(tasks()->waitForTask(t, -1), 0);
    EXPECT_EQ(w.out, 7);
    tasks()->releaseTask(t);

    t = tasks()->startTask(square, &w, 2);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tasks()->waitForTask(t, -1), 0);
    tasks()->releaseTask(t);
    ASSERT_EQ(w.out, round * round);
  }
}

TEST_F(Tasks, BusyWorkersAndTheFailureKnobGiveNull) {
  const int cores = tasks()->getCurrentCoreCount();
  // Occupy workers until none is free (one on this thread's CPU is skipped): never more
  // tasks at once than further cores.
  std::vector<Work> works(size_t(cores) + 1);
  std::vector<Vexa::VexaTask*> started;
  for (int i = 0; i <= cores; ++i) {
    Vexa::VexaTask* t = tasks()->startTask(handshake, &works[size_t(i)], 2);
    if (!t) break;
    started.push_back(t);
  }
  EXPECT_LE(int(started.size()), cores - 1);
  EXPECT_EQ(tasks()->waitForTask(nullptr, -1), -1);
  for (size_t i = 0; i < started.size(); ++i) {
    while (works[i].go.load(std::memory_order_acquire) != 1) {
    }
    EXPECT_EQ(tasks()->waitForTask(started[i], 0), -1) << "still running";
    works[i].go.store(2, std::memory_order_release);
    tasks()->releaseTask(started[i]);
    EXPECT_EQ(works[i].out, 7);
  }
  if (cores < 2) return;
  // Every third start fails, counted from the knob's setting.
  Vexa::VexaTasksSetFailEvery(3);
  for (int k = 1; k <= 9; ++k) {
    Work w;
    w.in = k;
    Vexa::VexaTask* t = tasks()->startTask(square, &w, 2);
    EXPECT_EQ(t == nullptr, k % 3 == 0) << k;
    if (t) {
      tasks()->releaseTask(t);
      EXPECT_EQ(w.out, k * k);
    }
  }
}

// Parked workers (spin time over) wake for a post.
TEST_F(Tasks, ParkedWorkerWakesForAPost) {
  if (tasks()->getCurrentCoreCount() < 2) GTEST_SKIP() << "one core";
  Vexa::VexaTasksControl(0);
  // Paused workers park at once; give them the chance, then post.
  for (int round = 0; round < 50; ++round) {
    std::this_thread::yield();
    Work w;
    w.in = 3;
    Vexa::VexaTask* t = tasks()->startTask(square, &w, 2);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tasks()->waitForTask(t, 120000), 0) << round;  // only a guard against a hang
    tasks()->releaseTask(t);
    EXPECT_EQ(w.out, 9);
  }
}

}  // namespace
