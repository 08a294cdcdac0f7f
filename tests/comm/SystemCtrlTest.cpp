// The system-control memory's creation: the model's log files of other days are removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rt/SystemCtrl.h"

namespace {

TEST(SystemCtrl, OldLogFilesRemoved) {
  char tmpl[] = "/tmp/vx_logs_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"m_100_101010.log", true},   // today
      {"m_099_101010.log", true},   // yesterday
      {"m_097_101010.log", false},  // three days ago
      {"m_103_101010.log", false},  // two days ahead (year turned)
      {"m_400_101010.log", true},   // not a day of the year
      {"m_097_101010.txt", true},   // not a log
      {"other_097_1.log", true},    // another model
      {"mx_097_1.log", true},       // a model whose name starts the same
  };
  for (const auto& c : cases) std::fclose(std::fopen((dir + "/" + c.name).c_str(), "w"));
  VexaSystemCtrl_RemoveOldLogs(dir.c_str(), "m", 100);
  for (const auto& c : cases) EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) == 0, c.kept) << c.name;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
