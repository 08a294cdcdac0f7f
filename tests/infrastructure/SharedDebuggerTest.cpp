// The port the shared values are looked for on: 2125 unless VX_SHARED_VALUES_PORT names another,
// so that groups of processes (parallel test runs among them) can keep their values apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SessionFixtures.h"
#include "infrastructure/SharedDebugger.h"

namespace {

using Debugger::InternalSharedDebugger;

TEST(SharedDebuggerPort, TheVariableNamesAPortOrTheDefaultHoldsWithAWarning) {
  struct Case {
    const char* text;  // null: no variable
    int port;
    bool warned;
  };
  const std::vector<Case> cases = {
      {nullptr, 2125, false},
      {"2125", 2125, false},
      {"1", 1, false},
      {"65535", 65535, false},
      {"31000", 31000, false},
      {"00080", 80, false},
      {"0", 2125, true},
      {"65536", 2125, true},
      {"99999999999999999999999", 2125, true},
      {"-80", 2125, true},
      {"+80", 2125, true},
      {" 80", 2125, true},
      {"80 ", 2125, true},
      {"80x", 2125, true},
      {"0x50", 2125, true},
      {"", 2125, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? std::string("\"") + c.text + "\"" : std::string("no variable"));
    sessions_test::SharedLogCapture log(Log::WARNING);
    EXPECT_EQ(InternalSharedDebugger::portFromText(c.text), c.port);
    EXPECT_EQ(log.count("VX_SHARED_VALUES_PORT", Log::WARNING), c.warned ? 1 : 0);
  }
}

// Read at the first use in a fresh process (the test runs re-executed for it): later changes of
// the environment do not move the process, a port set in the process does until it is unset.
TEST(SharedDebuggerPort, TheEnvironmentIsReadOnceAndASetPortOverridesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("VX_SHARED_VALUES_PORT", "31234", 1);
        int seen = InternalSharedDebugger::getPort() == 31234;
        ::setenv("VX_SHARED_VALUES_PORT", "31235", 1);
        seen += InternalSharedDebugger::getPort() == 31234;
        InternalSharedDebugger::setPort(40000);
        seen += InternalSharedDebugger::getPort() == 40000;
        InternalSharedDebugger::setPort(0);
        seen += InternalSharedDebugger::getPort() == 31234;
        std::exit(seen == 4 ? 0 : 10 + seen);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
