// The stand-in asynchronous process's share of its CPU: when it takes its model's real-time
// priority, and when it awaits the model's next post.
#include <gtest/gtest.h>
#include <sched.h>

#include <initializer_list>

#include "async_echo/AsyncEchoPacing.h"

namespace {

cpu_set_t cpus(std::initializer_list<int> list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : list) CPU_SET(c, &set);
  return set;
}

TEST(AsyncEchoPacing, TakesTheStepsPriorityOnlyOffTheStepsCpuAndOnlyARealTimeOne) {
  struct Case {
    const char* what;
    cpu_set_t own, step;
    int policy;
    bool take;
  };
  const Case cases[] = {
      {"two CPUs: the process beside the model's other threads", cpus({13}), cpus({14}), SCHED_FIFO, true},
      {"a round-robin step", cpus({12}), cpus({13}), SCHED_RR, true},
      {"one CPU: the process on the step's own", cpus({14}), cpus({14}), SCHED_FIFO, false},
      {"allowed on the step's CPU among others", cpus({12, 13, 14}), cpus({13}), SCHED_FIFO, false},
      {"a step at the normal policy", cpus({13}), cpus({14}), SCHED_OTHER, false},
      {"a step at the batch policy", cpus({13}), cpus({14}), SCHED_BATCH, false},
      {"no CPU read for the step", cpus({13}), cpus({}), SCHED_FIFO, false},
      {"no CPU read for the process", cpus({}), cpus({14}), SCHED_FIFO, false},
  };
  for (const Case& c : cases) EXPECT_EQ(asyncecho::mayTakeStepPriority(c.own, c.step, c.policy), c.take) << c.what;
}

TEST(AsyncEchoPacing, TheNextPostIsAwaitedAPeriodOnWithoutDriftingLate) {
  constexpr long long kPeriod = 50000, kAhead = 10000, kDue = 1000000;
  struct Case {
    const char* what;
    long long due, came;
    bool asleep;
    long long period, next;
  };
  const Case cases[] = {
      {"the first post", 0, kDue, false, kPeriod, kDue + kPeriod},
      {"polled for, a little before due", kDue, kDue - 3000, false, kPeriod, kDue - 3000 + kPeriod},
      {"polled for, on time", kDue, kDue, false, kPeriod, kDue + kPeriod},
      // A step 16 us late moves the next due time by 1 us only: the step after it is on time.
      {"polled for, late within a period", kDue, kDue + 16000, false, kPeriod, kDue + 1000 + kPeriod},
      {"polled for, a period late or more (a pause)", kDue, kDue + kPeriod, false, kPeriod, kDue + 2 * kPeriod},
      // Woken by the post itself: it came before kDue - kAhead; the next is awaited earlier,
      // whatever the wake-up's own lateness made the time it was taken.
      {"taken asleep, woken late", kDue, kDue + 5000, true, kPeriod, kDue - 2 * kAhead + kPeriod},
      {"taken asleep, long before due", kDue, kDue - 40000, true, kPeriod, kDue - 40000 + kPeriod},
      {"no model time between the posts", kDue, kDue, false, 0, 0},
      {"taken asleep with no time between them", kDue, kDue, true, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(asyncecho::nextPostDue(c.due, c.came, c.asleep, c.period, kAhead), c.next) << c.what;
}

// Posts that keep coming before the process wakes (woken each time by the post, late) bring
// the awaited time back before them, instead of settling on the wake-ups' lateness.
TEST(AsyncEchoPacing, PostsTakenAsleepPullTheAwaitedTimeBeforeThem) {
  constexpr long long kPeriod = 50000, kAhead = 10000, kWakeLate = 12000;
  long long post = 1000000;
  long long due = asyncecho::nextPostDue(0, post + kWakeLate, true, kPeriod, kAhead);
  int asleep = 0;
  for (int step = 0; step < 20; ++step) {
    post += kPeriod;
    const bool takenAsleep = post < due - kAhead;
    asleep += takenAsleep;
    due = asyncecho::nextPostDue(due, takenAsleep ? post + kWakeLate : post, takenAsleep, kPeriod, kAhead);
  }
  EXPECT_LE(asleep, 2);
  EXPECT_LE(due - kAhead, post + kPeriod);
}

}  // namespace
