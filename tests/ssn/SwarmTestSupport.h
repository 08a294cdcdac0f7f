#pragma once
// What the swarm tests share: environment settings for one block's life, and a solver block
// that gets exactly two swarms (skipped on a one-core machine).
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <string>

#include "SolverTestSupport.h"
#include "system/threads/VexaTasks.h"

namespace ssntest {

// Sets (or, with null, unsets) an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name_, const char* value) : name(name_) {
    const char* old = getenv(name_);
    had = old != nullptr;
    if (had) saved = old;
    if (value)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name, saved;
  bool had = false;
};

class TwoSwarmBlock : public SolverBlock {
 protected:
  void SetUp() override {
    SolverBlock::SetUp();
    ASSERT_EQ(sched_getaffinity(0, sizeof savedMask, &savedMask), 0);
    Vexa::VexaTasksSetReportedCores(2);
    auto* tasks = static_cast<Vexa::VexaTasks*>(Vexa::VexaCreateInstance(Vexa::VEXA_TASKS_IDENTIFIER));
    if (tasks->getCurrentCoreCount() < 2) GTEST_SKIP() << "one core";
    // As the executive pins its step thread: otherwise it may sit on the one worker's CPU,
    // and every step then computes inline.
    ASSERT_TRUE(Vexa::VexaTasksPinToStepCore());
  }
  void TearDown() override {
    sched_setaffinity(0, sizeof savedMask, &savedMask);
    Vexa::VexaTasksSetFailEvery(0);
    Vexa::VexaTasksSetReportedCores(-1);
    SolverBlock::TearDown();
  }
  cpu_set_t savedMask{};
};

}  // namespace ssntest
