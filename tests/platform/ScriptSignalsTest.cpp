// The host script's "signals" command: what it accepts and the first mistake it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostpeer/HostScript.h"

using namespace hostpeer;

namespace {

TEST(ScriptSignals, ParsesEachRequestAndRefusesBadShapes) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parseScript("signals count; signals get\nsignals set 0 1.5 -1 -2e3\n"
                          "signals acquired 2 1 4\nsignals address 0 0 9 1\n",
                          steps, error))
      << error;
  ASSERT_EQ(steps.size(), 5u);
  const char* subs[] = {"count", "get", "set", "acquired", "address"};
  const std::vector<double> numbers[] = {{}, {}, {0, 1.5, -1, -2000}, {2, 1, 4}, {0, 0, 9, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(steps[i].verb, "signals");
    EXPECT_EQ(steps[i].sub, subs[i]);
    EXPECT_EQ(steps[i].numbers, numbers[i]) << subs[i];
  }
  EXPECT_EQ(steps[2].line, 2);

  std::string eightThousand = "signals address";
  for (int i = 0; i < 8122; ++i) eightThousand += " 0 0";
  struct Bad {
    std::string text;
    const char* mentions;
  } bad[] = {
      {"signals", "signals count"},
      {"signals fetch", "signals count"},
      {"signals count 1", "signals count"},
      {"signals set 0", "signals count"},
      {"signals set 0 1 2", "signals count"},
      {"signals acquired 1", "signals count"},
      {"signals acquired 0 1", "group number of 1 or more"},
      {"signals address 1 2 3", "signals count"},
      {eightThousand, "signals count"},
      {"signals set 0.5 1", "whole number"},
      {"signals set 0 nan", "number"},
      {"execute\nsignals acquired -1 1", "line 2"},
      {"signals address 4294967296 0", "whole number of zero or more"},
  };
  for (const auto& b : bad) {
    std::vector<ScriptStep> s;
    std::string e;
    EXPECT_FALSE(parseScript(b.text, s, e)) << b.text.substr(0, 40);
    EXPECT_NE(e.find(b.mentions), std::string::npos) << b.text.substr(0, 40) << ": " << e;
  }
}

}  // namespace
