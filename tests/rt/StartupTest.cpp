#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RtTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace startup_test {

namespace {

std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

// The command line: checked in order, the first failure ends the check with its message.
TEST(CommandLine, FieldsInOrderFirstFailureWins) {
  VexaHostPrint_SetEcho(false);
  struct Case {
    std::vector<const char*> argv;
    int result;
    const char* message;
  } cases[] = {
      {{"m", "1e-3", "65535", "4294967295", "0", "-1", "7", "h:1"}, 0, nullptr},
      {{"m", "0.001", "1", "1", "0", "1", "2"}, 1, "Invalid number of arguments received"},
      {{"m", "1e-3x", "0", "0", "0", "1", "2", "h:1"}, 1, "Invalid argument: calc step = 1.000000e-03"},
      {{"m", "0", "1", "1", "0", "1", "2", "h:1"}, 1, "Invalid argument: calc step = 0.000000e+00"},
      {{"m", "nan", "1", "1", "0", "1", "2", "h:1"}, 1, "Invalid argument: calc step"},
      {{"m", "0.001", "0", "0", "x", "1", "2", "h:1"}, 1, "Invalid argument: Logical node = 0"},
      {{"m", "0.001", "65536", "1", "0", "1", "2", "h:1"}, 1, "Invalid argument: Logical node"},
      {{"m", "0.001", "65537", "1", "0", "1", "2", "h:1"}, 1, "Invalid argument: Logical node"},  // not node 1
      {{"m", "0.001", "1", "0", "x", "1", "2", "h:1"}, 1, "Invalid argument: instance ID (FullModelId) = 0"},
      {{"m", "0.001", "1", "4294967296", "0", "1", "2", "h:1"}, 1, "Invalid argument: instance ID (FullModelId) = 4294967296"},
      {{"m", "0.001", "1", "-1", "0", "1", "2", "h:1"}, 1, "Invalid argument: instance ID (FullModelId) = "},
      {{"m", "0.001", "1", "1", "1y", "1", "2", "h:1"}, 1, "Invalid argument: VexaLoadId = 1"},
      {{"m", "0.001", "1", "1", "0", "one", "2", "h:1"}, 1, "Invalid argument: VexaMaster = 0"},
      {{"m", "0.001", "1", "1", "0", "1", "2.5", "h:1"}, 1, "Invalid argument: simulation mode= 2 "},
      {{"m", "0.001", "1", "1", "0", "99999999999", "2", "h:1"}, 1, "Invalid argument: VexaMaster"},
  };
  for (auto& c : cases) {
    VexaHostPrint_Clear();
    int mode = -5;
    int r = _parse_args(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data()), &mode);
    std::string out = printed();
    EXPECT_EQ(r, c.result) << c.argv[1] << " " << c.argv[2];
    if (c.message) {
      EXPECT_NE(out.find(std::string("ERROR:    ") + c.message), std::string::npos) << out;
      EXPECT_EQ(out.find("ERROR:    Invalid", out.find("ERROR:    Invalid") + 1), std::string::npos) << "one message";
    } else {
      EXPECT_EQ(mode, 7);
      EXPECT_EQ(VexaLogicalNode, 65535);
      EXPECT_EQ(VexaFullModelId, 4294967295u);
      EXPECT_EQ(VexaMaster, -1);
    }
  }
  VexaHostPrint_Clear();
  const char* seven[] = {"m", "0.001", "1", "1", "0", "1", "2"};
  _parse_args(7, const_cast<char**>(seven), nullptr);
  EXPECT_NE(printed().find("ERROR:    Arg #6 = 2\n"), std::string::npos);
  EXPECT_EQ(VexaGetErrorStatus(), 0) << "no error status";
  VexaHostPrint_SetEcho(true);
}

// Simulation modes and the run switches read from the environment.
TEST(RunConfiguration, ModesAndSwitches) {
  VexaHostPrint_SetEcho(false);
  struct Mode {
    int mode;
    int32_t simulation, sync;
  } modes[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 0}, {4, 1, 0}, {7, -1, -1}};
  for (auto m : modes) {
    VexaResetExecutiveState();
    VexaSimulationMode = VexaSyncOS = -1;
    _set_simulation_mode(m.mode);
    EXPECT_EQ(VexaSimulationMode, m.simulation) << m.mode;
    EXPECT_EQ(VexaSyncOS, m.mode == 2 ? 1 : (m.mode == 7 ? -1 : -1)) << m.mode;
  }

  struct Env {
    std::vector<std::pair<const char*, const char*>> vars;
    const char* printedText;  // expected in the prints, or null
    bool (*check)();
  } cases[] = {
      {{{"COMM_RT", "udp/ip"}}, "(udp/ip) not compatible", [] { return VexaCommRtType == 10; }},
      {{{"COMM_RT", "UDP/IP"}}, nullptr, [] { return VexaCommRtType == 5; }},
      {{{"MODEL_PAUSE_TIME", "5"}, {"MODEL_STOP_TIME", "5"}}, "Model pause time (5.000000 s) is greater than model stop time (5.000000 s). It will be ignored",
       [] { return modelPauseTime == 0 && modelStopTime == 5; }},
      {{{"MODEL_STOP_TIME", "1e999"}}, nullptr, [] { return modelStopTime == 0; }},
      {{{"MODEL_PAUSE_SLEEP", "0"}}, "Invalid value (0 ms)", [] { return gPauseSleepMs == 10; }},
      {{{"MODEL_PAUSE_SLEEP", "101"}}, "Invalid value (101 ms)", [] { return gPauseSleepMs == 10; }},
      {{{"MODEL_PAUSE_SLEEP", "1"}}, "will sleep for 1 ms", [] { return gPauseSleepMs == 1; }},
      {{{"MODEL_PAUSE_SLEEP", "100"}}, nullptr, [] { return gPauseSleepMs == 100; }},
      {{{"MODEL_PAUSE_SLEEP", "99999999999999"}}, "Invalid value (2147483647 ms)", [] { return gPauseSleepMs == 10; }},
      {{{"NO_ACQ", "on"}}, "No call to the function VexaAcq_Data() will be made.", [] { return callAcq == 0; }},
      {{{"NO_ACQ", "yes"}}, nullptr, [] { return callAcq == 1; }},
      {{{"NO_ACQ", "vyn"}}, nullptr, [] { return callAcq == 2; }},
      {{{"DETECT_OVERRUNS", "off"}, {"MAX_OVERRUNS", "5"}}, nullptr, [] { return VexaStopOnOverrun == 5; }},
      {{{"DETECT_OVERRUNS", "OFF"}, {"MAX_OVERRUNS", "5"}}, nullptr, [] { return VexaStopOnOverrun == -1; }},
      {{{"MAX_OVERRUNS", "5"}, {"ACTION_AFTER_N_OVERRUNS", "-2"}}, nullptr, [] { return VexaStopOnOverrun == 0; }},
      {{{"MAX_OVERRUNS", "5"}, {"ACTION_ON_OVERRUNS", "0"}}, nullptr, [] { return VexaStopOnOverrun == 0; }},
      {{{"MAX_OVERRUNS", "5"}, {"ACTION_ON_OVERRUNS", "255"}}, nullptr, [] { return VexaOnOverrunAction == 1; }},
      {{{"MAX_OVERRUNS", "99999999999"}, {"DELAY_STOP_PAUSE_OVERRUNS", "-4"}}, nullptr,
       [] { return VexaStopOnOverrun == 2147483647 && VexaDelayStopPauseOnOverrun == 0; }},
      {{{"NB_STEP_WITHOUT_OVERRUNS", "-3"}}, nullptr, [] { return gNbStepWithoutOverruns == 10; }},
      {{{"NB_STEP_WITHOUT_OVERRUNS", "0"}}, nullptr, [] { return gNbStepWithoutOverruns == 0; }},
      {{{"SNAPSHOT", "off"}}, "Snapshot disabled.", [] { return snapshotEnabled == 0; }},
  };
  const char* all[] = {"COMM_RT", "MODEL_PAUSE_TIME", "MODEL_STOP_TIME", "MODEL_PAUSE_SLEEP", "NO_ACQ", "DETECT_OVERRUNS",
                       "MAX_OVERRUNS", "ACTION_AFTER_N_OVERRUNS", "ACTION_ON_OVERRUNS", "DELAY_STOP_PAUSE_OVERRUNS",
                       "NB_STEP_WITHOUT_OVERRUNS", "SNAPSHOT"};
  for (auto& c : cases) {
    for (const char* v : all) unsetenv(v);
    for (auto& [k, v] : c.vars) setenv(k, v, 1);
    VexaResetExecutiveState();
    VexaHostPrint_Clear();
    VexaReadRunSwitches();
    std::string out = printed();
    EXPECT_TRUE(c.check()) << c.vars[0].first << "=" << c.vars[0].second << "\n" << out;
    if (c.printedText) {
      EXPECT_NE(out.find(c.printedText), std::string::npos) << out;
    }
  }
  for (const char* v : all) unsetenv(v);
  callAcq = 1;

  // Open-file limit: letters leave it as it is; a number sets both limits.
  rlimit before{}, after{};
  getrlimit(RLIMIT_NOFILE, &before);
  setenv("VEXA_FILE_DESC_MAX", "lots", 1);
  VexaReadFileDescMax();
  getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  unsetenv("VEXA_FILE_DESC_MAX");
  VexaHostPrint_SetEcho(true);
}

// Start-up failures of the executable: each its message, error code and exit status 1.
TEST(StartupProcess, FailuresGiveTheirCodeAndExitOne) {
  const std::string args = "0.001 1 1 0 1 2 127.0.0.1:1";
  struct Case {
    std::string env;
    bool segment;
    int version;
    std::vector<std::string> out;
  } cases[] = {
      {"", false, 4,
       {"RODIZO shared memory not found (err -1). An older version of VexaD might be running, update to an new version.",
        "Error code 1 from VexaInit."}},
      {"", true, 3,
       {"ERROR:    Cannot load subsystem. One or more subsystems are\n", "already loaded on this node. The subsystem is compiled\n",
        "with a different library version (3). Current version is 4.\n", "(err 4)", "Error code 1 from VexaInit."}},
      {"NO_MULTIPLE_CORE_ASSIGNATION=1 CPU_ASSIGNMENT='sm_master 127' nODE_mAP_lOG_nAME='1 h' "
       "nODE_mAP_lOG_sUBsYSnAME='1 sm_master'",
       true, 4,
       {"Subsystem manually assigned to unavailable core (127): configuration not supported.",
        "ERROR:    Unable to assign target resources needed by simulation.", "Error code 35 from VexaInit."}},
      {"VX_ASSIGN_FAIL=1", true, 4,
       {"Unable to assign target resources needed by simulation. Common causes are CPU assignation conflicts or lack or available processors.",
        "Error code 6 from VexaInit."}},
  };
  for (auto& c : cases) {
    rttest::removeNodeSegment();
    std::string env = "DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.05 " + c.env;
    rttest::Run r = rttest::runModelOn(env, args, c.segment ? c.version : -1);
    SCOPED_TRACE(c.env + "\n" + r.out + r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VexaInit error"), std::string::npos);
    for (auto& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << s;
    std::system(("rm -rf " + r.dir).c_str());
  }
  rttest::removeNodeSegment();
}

// While the model runs, the daemon's list shows its slot; after the end the segment is gone.
TEST(StartupProcess, DaemonListsTheRunningModel) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::string noded = std::string(bin ? bin : ".") + "/bin/vx_noded";
  std::string listing;
  std::atomic<bool> ended{false};
  // Lists the segment until it shows the model running (state 8), then stops the model as a
  // termination request does; the model's own stop time only guards against a lister that
  // never sees it (a loaded machine can take longer than a short run to list once).
  std::thread lister([&] {
    while (!ended.load() && listing.find(" state 8 ") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listing.clear();
      FILE* p = popen((noded + " list").c_str(), "r");
      char buf[512];
      while (p && fgets(buf, sizeof buf, p)) listing += buf;
      if (p) pclose(p);
    }
    const size_t at = listing.find(": pid ");
    if (at != std::string::npos && listing.find(" state 8 ") != std::string::npos) {
      const pid_t model = static_cast<pid_t>(std::atol(listing.c_str() + at + 6));
      if (model > 0) ::kill(model, SIGTERM);
    }
  });
  rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=300 LastLoaderUserName=tester", "0.001 3 77 0 1 2 127.0.0.1:1");
  ended = true;
  lister.join();
  SCOPED_TRACE(listing + r.out);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(listing.find("registered 1"), std::string::npos);
  // The ports are the request and data listeners the host connected to.
  EXPECT_NE(listing.find("node 3 mode 2 state 8 model 77 ports request "), std::string::npos);
  EXPECT_EQ(listing.find("ports request 0 data 0"), std::string::npos);
  EXPECT_NE(listing.find(" udp 0 loop 1"), std::string::npos);
  EXPECT_NE(listing.find("subsystem 'sm_master' model 'tmodel' path '/tmp/tmodel\\'"), std::string::npos);
  EXPECT_NE(listing.find("loaded by 'tester' on 'AUTORUN MODE'"), std::string::npos);
  EXPECT_FALSE(vexa_shm::exists(rttest::nodeSegmentName())) << "the last process removed it";
  std::system(("rm -rf " + r.dir).c_str());
}

}  // namespace

}  // namespace startup_test
