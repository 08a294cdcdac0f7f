// Edge cases of the asynchronous blocks: parameters, environment variables, failed start-ups
// and closes, and the module-script runners.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "blocks/AsyncTestSupport.h"
#include "blocks/genAsyncCtrl_process.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"

using namespace blocktest;

namespace {

struct Env {
  std::vector<std::string> names;
  void set(const char* name, const char* value) {
    names.push_back(name);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto& n : names) unsetenv(n.c_str());
  }
};

const std::string kLongRoot(197, 'r');  // with "/proc" one character over the 199 allowed

TEST(AsyncEdge, ExecutablePathExpansion) {
  struct Case {
    const char* path;
    const char* var;    // VX_TEST_ROOT's value (null: unset)
    const char* expected;
    int warnings;
    bool fails;
  } cases[] = {
      {"$(TEMBRA_ROOT)/bin/proc", nullptr, "./bin/proc", 0, false},
      {"$(VX_TEST_ROOT)/bin/proc", nullptr, "./bin/proc", 1, false},
      {"lost$(VX_TEST_ROOT)/bin/proc", "/opt/x", "/opt/x/bin/proc", 0, false},
      {"$(VX_TEST_ROOT/bin/proc", "/opt/x", "$(VX_TEST_ROOT/bin/proc", 0, false},
      {"$(VX_TEST_ROOT)/proc", kLongRoot.c_str(), nullptr, 0, true},
  };
  for (const Case& c : cases) {
    Env env;
    env.set("TEMBRA_ROOT", nullptr);
    env.set("VX_TEST_ROOT", c.var);
    env.set("ASYNC_CTRL1_DEBUG", "x");
    AsyncRig rig;
    SimStruct* S = rig.addController(modelParams(10), c.path);
    rig.start();
    auto* d = static_cast<GenAsyncCtrlData*>(ssGetPWork(S)[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(countPrinted("does not exist. Current directory will be used instead."), c.warnings) << c.path;
    EXPECT_EQ(d->initFailed, c.fails) << c.path;
    if (c.fails) {
      EXPECT_EQ(VexaGetErrorStatus(), 42);
      EXPECT_TRUE(ourMemories().empty());
    } else {
      EXPECT_STREQ(d->exePath, c.expected);
    }
  }
}

TEST(AsyncEdge, CloseWaitCountAndAProcessThatStays) {
  struct Case {
    const char* loops;
    int waits;
  } cases[] = {{"-1", 40}, {"0", 40}, {"", 40}, {"1", 1}, {"-7", 1}, {"3", 3}};
  const int level = global_print_level;
  global_print_level = VEXA_PRINT_DEBUG_ALL;
  for (const Case& c : cases) {
    Env env;
    env.set("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS", c.loops);
    env.set("ASYNC_ECHO_LINGER", "1");
    AsyncRig rig;
    GenAsyncCtrlSetClosePollMs(5);
    rig.addModelChildren(echoPath());
    ASSERT_EQ(rig.start(), -1);
    rig.step();
    VexaHostPrint_Clear();
    rig.terminate();
    int dots = 0;
    for (int i = 0; i < VexaHostPrint_Count(); ++i) dots += std::strstr(VexaHostPrint_Line(i), "...") != nullptr &&
                                                           std::strstr(VexaHostPrint_Line(i), "Waiting") == nullptr;
    EXPECT_EQ(dots, c.waits) << "'" << c.loops << "'";
    EXPECT_EQ(countPrinted("is still alive. Remove it manually."), 1);
    EXPECT_EQ(ourMemories().size(), 1u);  // kept for the process still using it
  }
  global_print_level = level;
}

TEST(AsyncEdge, TooFewParameters) {
  struct Case {
    void (*reg)(SimStruct*);
    int child;
    int keep;
    const char* text;
    int expected;
  } cases[] = {
      {sfun_gen_async_ctrl, 10, 26, "Too few parameters provided, expects at least 27 parameters.", 27},
      {sfun_send_async, 9, 12, "Too few parameters provided, expects at least 13 parameters.", 13},
      {sfun_recv_async, 0, 11, "Too few parameters provided, expects at least 12 parameters.", 12},
  };
  for (const Case& c : cases) {
    AsyncRig rig;
    auto params = modelParams(c.child);
    params.resize(static_cast<size_t>(c.keep));
    SimStruct* S = rig.add(c.reg, params, 6, "few");
    ASSERT_NE(rig.host.errorStatus(), nullptr);
    EXPECT_STREQ(rig.host.errorStatus(), c.text);
    EXPECT_EQ(ssGetNumSFcnParams(S), c.expected);
    rig.host.clearErrorStatus();
  }
}

TEST(AsyncEdge, SendExtrasTriggerAndReceiveStatus) {
  AsyncRig rig;
  auto send = modelParams(9);
  send.push_back(num(7.5));
  send.push_back(num(-2.25));
  rig.add(sfun_recv_async, modelParams(0), 6, "r");
  rig.add(sfun_send_async, send, 6, "s");
  rig.addController(modelParams(10), echoPath());
  ASSERT_EQ(rig.start(), -1);
  GenAsyncCtrlData* c = rig.ctrl(2);
  unsigned char* m = c->shm;
  // Extra region at 22565 + 4 (controller list empty): the send list, then the receive list.
  EXPECT_EQ(asyncshm::get<int32_t>(m, 22569), 2);
  EXPECT_EQ(asyncshm::get<double>(m, 22573), 7.5);
  EXPECT_EQ(asyncshm::get<double>(m, 22581), -2.25);
  EXPECT_EQ(asyncshm::get<int32_t>(m, 22589), 2);
  EXPECT_EQ(c->shmSize, 22601 + 16);
  double* trigger = rig.host.input(1, 0);
  trigger[0] = 0.5;  // exactly 0.5 does not send
  for (int k = 0; k < 3; ++k) rig.step();
  EXPECT_EQ(rig.host.output(1, 0)[0], 0.0);
  trigger[0] = 0.51;
  std::vector<double> status2;
  for (int k = 0; k < 205; ++k) {
    rig.step();
    status2.push_back(rig.host.output(0, 1)[0]);
  }
  EXPECT_EQ(rig.host.output(1, 0)[0], 205.0);
  // Status 2 is 2.0 for one step after the process's 100th and 200th exchanges.
  std::vector<int> twos;
  for (size_t k = 0; k < status2.size(); ++k)
    if (status2[k] == 2.0) twos.push_back(static_cast<int>(k));
  EXPECT_EQ(twos, (std::vector<int>{100, 200}));
  EXPECT_EQ(status2[101], 0.0);
}

TEST(AsyncEdge, OptimisedModeAndWaitBeforeWrite) {
  struct Case {
    bool optimise;
    double waitParam;
  } cases[] = {{true, 3}, {true, 2}, {false, 2}, {false, 1}};
  for (const Case& c : cases) {
    Env env;
    if (c.optimise) env.set("ASYNC_SEND_OPTIMIZE", "");
    AsyncRig rig;
    auto send = modelParams(9);
    send[2] = num(c.waitParam);
    rig.add(sfun_recv_async, modelParams(0), 6, "r");
    rig.add(sfun_send_async, send, 6, "s");
    rig.addController(modelParams(10), echoPath());
    ASSERT_EQ(rig.start(), -1);
    unsigned char* area = rig.ctrl(2)->shm + 12205;
    EXPECT_EQ(asyncshm::get<int32_t>(area, asyncshm::kSendOptimized), c.optimise ? 1 : 0);
    EXPECT_EQ(area[asyncshm::kSendWaitMode], static_cast<int>(c.waitParam) - 1);
    rig.host.input(1, 0)[0] = 1;
    for (int k = 0; k < 50; ++k) rig.step();
    if (c.optimise) {
      EXPECT_EQ(asyncshm::get<int32_t>(area, asyncshm::kSendWriteCounter), 50);
    }
    const auto* rec = static_cast<SendAsyncData*>(ssGetPWork(rig.host.child(1))[0]);
    EXPECT_EQ(rec->c.lostExchanges, 0u);
    // Waiting after each write, the reply is the process's count of the step's own write;
    // the optimised mode reads the reply before writing, so one behind.
    if (c.waitParam == 3) {
      EXPECT_EQ(rig.host.output(1, 0)[0], c.optimise ? 49.0 : 50.0);
    } else if (c.waitParam == 2) {
      EXPECT_GT(rig.host.output(1, 0)[0], 0.0) << c.optimise;
    } else {
      // Never waiting, the steps may all pass before the process wakes: it answers later.
      for (int i = 0; i < 500 && asyncshm::get<double>(area, asyncshm::kSendReply) == 0.0; ++i) usleep(10000);
      EXPECT_GT(asyncshm::get<double>(area, asyncshm::kSendReply), 0.0);
    }
  }
}

TEST(AsyncEdge, ExecutableThatCannotStart) {
  const std::string path = binDir() + "/async_not_executable.txt";
  { std::ofstream(path) << "not a program\n"; }
  chmod(path.c_str(), 0644);
  AsyncRig rig;
  rig.addModelChildren(path);
  ASSERT_EQ(rig.start(), -1);
  EXPECT_EQ(rig.ctrl(2)->pid, -1);
  EXPECT_EQ(countPrinted("Cannot launch asynchronous application"), 1);
  EXPECT_EQ(countPrinted("error: Permission denied"), 1);
  EXPECT_EQ(countPrinted("22601 ZQ_TR_SYS_async_test_"), 1);
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // its mode is left alone
  unlink(path.c_str());
}

TEST(AsyncEdge, NoMemoryMeansNoTouchingIt) {
  AsyncRig rig(std::string(300, 'm').c_str());  // the memory's name cannot be formed
  rig.addModelChildren(echoPath());
  rig.start();
  EXPECT_FALSE(GenAsyncCtrlHasMemory(rig.ctrl(2)));
  EXPECT_GE(countPrinted("Cannot create shared memory"), 1);
  EXPECT_EQ(countPrinted("Cannot open shared memory"), 2);
  rig.host.input(1, 0)[0] = 1;
  for (int k = 0; k < 3; ++k) rig.step();
  CB_VexaPause();
  CB_VexaFromPause();
  CB_VexaPreReset();
  rig.terminate();
}

TEST(AsyncScripts, RunnersNeedAnAbsoluteRootAndAPlainName) {
  Env env;
  struct Case {
    const char* root;
    const char* name;
    int result;
  } cases[] = {
      {"", "asyncserial_unload_module", 0},   // filled with the build's root below
      {"/", "asyncserial_unload_module", 0},  // root with a trailing slash
      {nullptr, "asyncserial_unload_module", -1},
      {"relative/root", "asyncserial_unload_module", -1},
      {"", "../modules/asyncserial_unload_module", -1},
      {"", "no_such_script", -1},
  };
  const std::string root = rodizoRoot();
  for (const Case& c : cases) {
    std::string r = c.root ? (std::string(c.root).empty() ? root : std::string(c.root) == "/" ? root + "/" : c.root) : "";
    env.set("REDHAWK_RODIZO_ROOT", c.root ? r.c_str() : nullptr);
    VexaHostPrint_Clear();
    EXPECT_EQ(launchScript(c.name), c.result) << r << " " << c.name;
  }
  env.set("REDHAWK_RODIZO_ROOT", nullptr);
  VexaHostPrint_Clear();
  load_driver();
  EXPECT_EQ(countPrinted("asyncserial: error accessing environment variable"), 1);
  EXPECT_EQ(countPrinted("asyncserial: Failed to load the kernel modules"), 1);
  env.set("REDHAWK_RODIZO_ROOT", root.c_str());
  VexaHostPrint_Clear();
  unload_driver();
  EXPECT_EQ(countPrinted("Asyncserial: Successfully unloaded the kernel modules"), 1);
}

}  // namespace
