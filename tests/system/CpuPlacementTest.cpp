// The CPUs a running model keeps for its real-time work (its main thread's and those of the
// processes it started, when each is pinned to one), and moving a process's threads off CPUs.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "system/threads/CpuPlacement.h"

namespace {

std::set<int> cpuList(const cpu_set_t& set) {
  const std::vector<int> cpus = Vexa::cpuList(set);
  return {cpus.begin(), cpus.end()};
}

cpu_set_t cpuSet(std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

std::set<int> cpusOfThread(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(tid, sizeof set, &set);
  return cpuList(set);
}

// A model stand-in: a process pinned to `mainCpu` (-1: not pinned) that starts a process pinned
// to `peerCpu` (-1: not pinned). Between fork and the end only async-signal-safe calls.
struct ModelTree {
  pid_t model = -1, peer = -1;

  ModelTree(int mainCpu, int peerCpu) {
    int ready[2], peerReady[2];
    if (pipe(ready) != 0) return;
    if (pipe(peerReady) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    model = fork();
    if (model == 0) {
      close(ready[0]);
      // The peer starts with the CPUs the model started with, as a process it starts would.
      const pid_t p = fork();
      if (p == 0) {
        if (peerCpu >= 0) {
          cpu_set_t one = cpuSet({peerCpu});
          sched_setaffinity(0, sizeof one, &one);
        }
        const char done = 1;
        if (write(peerReady[1], &done, 1) != 1) _exit(1);
        for (;;) pause();
      }
      close(peerReady[1]);
      if (mainCpu >= 0) {
        cpu_set_t one = cpuSet({mainCpu});
        sched_setaffinity(0, sizeof one, &one);
      }
      char done = 0;
      if (p < 0 || read(peerReady[0], &done, 1) != 1 || write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    close(peerReady[1]);
    close(peerReady[0]);
    if (model > 0 && read(ready[0], &peer, sizeof peer) != sizeof peer) peer = -1;
    close(ready[0]);
  }
  ~ModelTree() {
    if (peer > 0) kill(peer, SIGKILL);
    if (model > 0) {
      kill(model, SIGKILL);
      waitpid(model, nullptr, 0);
    }
  }
};

TEST(CpuPlacement, AModelHoldsItsMainThreadsCpuAndThoseOfItsPinnedProcesses) {
  const std::vector<int> cpus = Vexa::allowedCpuList();
  if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
  const int a = cpus[1], b = cpus[0];
  struct Case {
    const char* what;
    int mainCpu, peerCpu;
    std::set<int> held;
  } cases[] = {
      {"step and peer pinned", a, b, {a, b}},
      {"peer allowed several CPUs", a, -1, {a}},
      {"main thread not pinned", -1, b, {b}},
      {"nothing pinned", -1, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelTree tree(c.mainCpu, c.peerCpu);
    ASSERT_GT(tree.model, 0);
    ASSERT_GT(tree.peer, 0);
    cpu_set_t held;
    CPU_ZERO(&held);
    Vexa::addRealTimeCpusOf(tree.model, held);
    EXPECT_EQ(cpuList(held), c.held);
    cpu_set_t step;
    CPU_ZERO(&step);
    Vexa::addStepCpuOf(tree.model, step);
    EXPECT_EQ(cpuList(step), c.mainCpu >= 0 ? std::set<int>{c.mainCpu} : std::set<int>{});
  }
}

// Where a process beside the models goes: off every CPU they hold while one is left, else off
// their steps' CPUs only (two CPUs: a step's and its peer's), else nowhere.
TEST(CpuPlacement, AProcessBesideTheModelsKeepsOffTheirCpusOrAtLeastTheirSteps) {
  struct Case {
    const char* what;
    std::initializer_list<int> start, held, steps;
    std::set<int> left;
  } cases[] = {
      {"three CPUs: step, peer and one free", {12, 13, 14}, {13, 14}, {13}, {12}},
      {"two CPUs: the step's and its peer's", {13, 14}, {13, 14}, {14}, {13}},
      {"two models' steps hold both", {13, 14}, {13, 14}, {13, 14}, {}},
      {"one CPU, the step's", {14}, {14}, {14}, {}},
      {"nothing held", {12, 13}, {}, {}, {12, 13}},
      {"held CPUs it may not run on", {12, 13}, {14, 15}, {14}, {12, 13}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cpuList(Vexa::cpusBesideModels(cpuSet(c.start), cpuSet(c.held), cpuSet(c.steps))), c.left) << c.what;
}

// Threads the model pins beside its step (host-link helpers on its housekeeping CPU) hold
// nothing: a stand-in that kept off them would find no CPU left.
TEST(CpuPlacement, AHelperThreadPinnedAloneHoldsNothing) {
  const std::vector<int> cpus = Vexa::allowedCpuList();
  cpu_set_t before;
  CPU_ZERO(&before);
  Vexa::addRealTimeCpusOf(getpid(), before);
  std::atomic<bool> pinned{false}, done{false};
  std::thread helper([&] {
    cpu_set_t one = cpuSet({cpus.back()});
    sched_setaffinity(0, sizeof one, &one);
    pinned = true;
    while (!done) std::this_thread::yield();
  });
  while (!pinned) std::this_thread::yield();
  cpu_set_t with;
  CPU_ZERO(&with);
  Vexa::addRealTimeCpusOf(getpid(), with);
  done = true;
  helper.join();
  EXPECT_EQ(cpuList(with), cpuList(before));
}

TEST(CpuPlacement, OnlyThreadsThatMayRunOnAnAvoidedCpuMove) {
  const std::vector<int> cpus = Vexa::allowedCpuList();
  if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
  const int a = cpus[0], b = cpus[1];
  // Every thread of this program goes back where it was.
  std::vector<std::pair<pid_t, cpu_set_t>> before;
  Vexa::forEachThreadOf(0, [&](pid_t tid) {
    cpu_set_t mask;
    if (sched_getaffinity(tid, sizeof mask, &mask) == 0) before.push_back({tid, mask});
  });
  std::atomic<pid_t> elsewhereTid{0}, freeTid{0};
  std::atomic<bool> done{false};
  // One thread pinned to a CPU that is not avoided, one allowed all of them.
  std::thread elsewhere([&] {
    cpu_set_t one = cpuSet({a});
    sched_setaffinity(0, sizeof one, &one);
    elsewhereTid = gettid();
    while (!done) std::this_thread::yield();
  });
  std::thread unpinned([&] {
    freeTid = gettid();
    while (!done) std::this_thread::yield();
  });
  while (!elsewhereTid || !freeTid) std::this_thread::yield();
  // Onto the avoided CPU itself, so that a thread moved and one left alone differ with two CPUs.
  EXPECT_TRUE(Vexa::moveThreadsOff(0, cpuSet({b}), cpuSet({b})));
  const std::set<int> elsewhereCpus = cpusOfThread(elsewhereTid), freeCpus = cpusOfThread(freeTid),
                      callerCpus = cpusOfThread(0);
  for (const auto& [tid, mask] : before) sched_setaffinity(tid, sizeof mask, &mask);
  done = true;
  elsewhere.join();
  unpinned.join();
  EXPECT_EQ(elsewhereCpus, std::set<int>({a}));
  EXPECT_EQ(freeCpus, std::set<int>({b}));
  EXPECT_EQ(callerCpus, std::set<int>({b}));
}

TEST(CpuPlacement, AProcessThatEndedIsReportedAndHoldsNothing) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  cpu_set_t held;
  CPU_ZERO(&held);
  Vexa::addRealTimeCpusOf(gone, held);
  EXPECT_EQ(CPU_COUNT(&held), 0);
  EXPECT_FALSE(Vexa::moveThreadsOff(gone, cpuSet({0}), cpuSet({0})));
}

}  // namespace
