// Whether the watchdog runs and with which time-out, over the three variables that decide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rt/RtTestSupport.h"
#include "rt/Watchdog.h"

namespace {

struct Case {
  const char *watchdog, *timeout, *enable;  // null: variable absent
  int noDataLoss;
  int on, ms;
  const char* warning;  // expected warning, or null
};

const Case kCases[] = {
    {nullptr, nullptr, nullptr, 0, 1, 5000, nullptr},
    {"OFF", nullptr, nullptr, 0, 0, 0, nullptr},
    {"ON", nullptr, nullptr, 0, 1, 5000, nullptr},
    {"1200", nullptr, nullptr, 0, 1, 1200, nullptr},
    {"0", nullptr, nullptr, 0, 1, 5000, "Invalid WATCH_DOG delay. Setting to default value: 5000 ms."},
    {"soon", nullptr, nullptr, 0, 1, 5000, "Invalid WATCH_DOG delay. Setting to default value: 5000 ms."},
    {"ON", "700", nullptr, 0, 1, 700, nullptr},
    {"ON", "0", nullptr, 0, 1, 5000, "Invalid WATCHDOG delay. Setting to default value: 5000 ms."},
    {"ON", "300", "OFF", 0, 0, 0, nullptr},
    {"OFF", nullptr, "ON", 0, 1, 0, nullptr},      // enabled again, no time-out given
    {"OFF", "900", "anything", 0, 1, 900, nullptr},
    {"ON", "300", nullptr, 1, 0, 0, nullptr},      // no data loss: never
};

TEST(Watchdog, DecisionMatrix) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.watchdog ? c.watchdog : "-") + " " + (c.timeout ? c.timeout : "-") + " " +
                 (c.enable ? c.enable : "-") + " " + std::to_string(c.noDataLoss));
    EXPECT_TRUE(rttest::inChild([&] {
      auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
      };
      set("WATCHDOG", c.watchdog);
      set("WATCHDOG_TIMEOUT", c.timeout);
      set("ENABLE_WATCHDOG", c.enable);
      VexaHostPrint_SetEcho(false);
      VexaHostPrint_Clear();
      int ms = -1;
      int on = VexaWatchdogDecide(c.noDataLoss, &ms);
      std::string out = rttest::printed();
      bool warned = c.warning ? out.find(c.warning) != std::string::npos : out.find("WARNING") == std::string::npos;
      if (on != c.on || ms != c.ms || !warned) std::fprintf(stderr, "on %d ms %d prints %s\n", on, ms, out.c_str());
      return on == c.on && ms == c.ms && warned;
    }));
  }
}

TEST(Watchdog, ExecutablePath) {
  EXPECT_TRUE(rttest::inChild([] {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/r", "/opt/r/common/bin/watchdog"},
        {"/opt/r/", "/opt/r/common/bin/watchdog"},
        {"automatic", "/usr/rodizo/common/bin/watchdog"},
        {"", "watchdog"},
    };
    char path[256];
    for (auto [root, want] : cases) {
      setenv("REDHAWK_RODIZO_ROOT", root, 1);
      if (!VexaWatchdogPath(path, sizeof path) || std::string(path) != want) return false;
    }
    unsetenv("REDHAWK_RODIZO_ROOT");
    return VexaWatchdogPath(path, sizeof path) == 0;
  }));
}

}  // namespace
