// The stand-in asynchronous process answering fixed source settings instead of its echo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "blocks/AsyncTestSupport.h"

extern char** environ;

using namespace blocktest;

namespace {

TEST(AsyncEchoSources, ReceiveBlockGetsTheSixSettingsWhateverTheModelSends) {
  setenv("ASYNC_ECHO_SOURCES", "120, 110 100\t0 -120 120.5", 1);
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  const int started = rig.start();
  unsetenv("ASYNC_ECHO_SOURCES");
  ASSERT_EQ(started, -1);
  rig.host.input(1, 0)[0] = 1.0;
  double* data = rig.host.input(1, 1);
  for (int k = 0; k < 20; ++k) {
    for (int i = 0; i < 6; ++i) data[i] = 1000.0 + k;
    rig.step();
  }
  const double* got = rig.host.output(0, 2);
  EXPECT_EQ((std::vector<double>{120, 110, 100, 0, -120, 120.5}), std::vector<double>(got, got + 6));
  EXPECT_EQ(rig.host.output(1, 0)[0], 20.0);  // the exchanges themselves go on as before
}

// The process refuses a setting it cannot use before it opens any memory: status 2, where an
// accepted setting reaches the memory and fails there with 1. The sources must be six finite
// numbers, the CPU a CPU number, the waits whole numbers of microseconds.
TEST(AsyncEchoSources, SettingsAreRefusedBeforeAnyMemoryIsOpened) {
  struct Case {
    const char* variable;
    const char* setting;
    int status;
  } cases[] = {
      {"ASYNC_ECHO_SOURCES", "1 2 3 4 5 6", 1},   {"ASYNC_ECHO_SOURCES", "1,2,3,4,5,6", 1},
      {"ASYNC_ECHO_SOURCES", " 1e2, 2 ,3,4,5,-6 ", 1}, {"ASYNC_ECHO_SOURCES", "1 2 3 4 5", 2},
      {"ASYNC_ECHO_SOURCES", "1 2 3 4 5 6 7", 2}, {"ASYNC_ECHO_SOURCES", "1 2 3 nan 5 6", 2},
      {"ASYNC_ECHO_SOURCES", "inf 2 3 4 5 6", 2}, {"ASYNC_ECHO_SOURCES", "1 2 3 4 5 6x", 2},
      {"ASYNC_ECHO_SOURCES", "", 2},              {"ASYNC_ECHO_SOURCES", "1;2;3;4;5;6", 2},
      {"ASYNC_ECHO_CPU", "", 2},                  {"ASYNC_ECHO_CPU", "-1", 2},
      {"ASYNC_ECHO_CPU", "2x", 2},                {"ASYNC_ECHO_CPU", "100000", 2},
      {"ASYNC_ECHO_PACE_US", "20", 1},            {"ASYNC_ECHO_PACE_US", "0", 1},
      {"ASYNC_ECHO_PACE_US", "abc", 2},           {"ASYNC_ECHO_PACE_US", "-5", 2},
      {"ASYNC_ECHO_PACE_US", "10us", 2},          {"ASYNC_ECHO_POLL_US", "", 2},
      {"ASYNC_ECHO_POLL_US", "99999999999999999999", 2},
  };
  const std::string exe = echoPath();
  // A CPU this process may use, so that the accepted setting gets as far as the memory.
  const std::string ownCpu = std::to_string(sched_getcpu());
  const Case accepted{"ASYNC_ECHO_CPU", ownCpu.c_str(), 1};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(accepted);
  for (const Case& c : all) {
    setenv(c.variable, c.setting, 1);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("no_such_memory_for_async_echo"),
                    const_cast<char*>("4096"), const_cast<char*>("test"), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    unsetenv(c.variable);
    ASSERT_EQ(0, spawned);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << c.variable << "=" << c.setting;
    EXPECT_EQ(c.status, WEXITSTATUS(status)) << c.variable << "=\"" << c.setting << '"';
  }
}

}  // namespace
