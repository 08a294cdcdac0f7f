// The main-loop set-up's decisions from the published clock plan: Vyn mode of the model and
// of this subsystem, busy-polling links, and the machine's plan as its first subsystem logs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtbase/ByteFields.h"
#include "rt/ModelMain.h"
#include "rt/MultiRate.h"
#include "rtbase/RunState.h"
#include "rt/RtTestSupport.h"
#include "rt/VexaMainLoop.h"
#include "rtbase/VexaPrint.h"

namespace {

using vexa_bytes::put;

constexpr const char* kOneMachine = "1 hostA 2 hostA";
constexpr const char* kTwoMachines = "1 hostA 2 hostB";

// A published plan: the header flags the set-up reads.
struct PlanMemory {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kMRateBytes);
  PlanMemory(int32_t vynNode, int32_t anyVyn) {
    put(bytes.data(), kMrVynNode, vynNode);
    put(bytes.data(), kMrAnyVyn, anyVyn);
  }
};

struct VynCase {
  const char* what;
  const char* nodeMap;
  uint16_t medium;
  int32_t vynNode, anyVyn, ownRequest;
  uint8_t callAcqBefore;
  int earlierError;  // 0: none
  // expected
  int32_t vynMode, localVynMode, disableInt;
  uint8_t callAcq;
  int errorStatus;
  std::vector<const char*> printed, notPrinted;
};

const char* const kNode = "Vyn mode enabled on this node.";
const char* const kCpu = "Vyn mode enabled on this CPU.";
const char* const kNoParams = "Parameter modification feature is not available on this subsystem during execution of the model.";
const char* const kNoAcq = "No call to the function VexaAcq_Data() will be made on this Vyn node.";
const char* const kKorrlink = "Korrlink or InfiniBand communications are needed with Vyn mode.";

const VynCase kVynCases[] = {
    {"nobody asks", kOneMachine, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, {}, {kNode, kCpu, kNoAcq}},
    {"the whole machine in Vyn: no acquisition call, no parameter changes", kOneMachine, 10, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0,
     {kNode, kNoParams, kNoAcq}, {kCpu}},
    {"own CPU in Vyn keeps the acquisition call", kOneMachine, 10, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, {kCpu}, {kNode, kNoAcq}},
    {"own CPU in Vyn drops the call asked to be dropped in Vyn", kOneMachine, 10, 0, 1, 1, 2, 0, 1, 1, 1, 0, 0,
     {kCpu, kNoAcq}, {kNode, kNoParams}},
    {"another subsystem of the model asks", kOneMachine, 10, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, {}, {kNode, kCpu}},
    {"asked on another machine over the default link", kTwoMachines, 10, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, {kCpu}, {kKorrlink}},
    {"asked on another machine over Korrlink", kTwoMachines, 7, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, {kCpu}, {kKorrlink}},
    {"asked on another machine over InfiniBand", kTwoMachines, 8, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, {kCpu}, {kKorrlink}},
    {"another machine asks, this one does not, over the default link", kTwoMachines, 10, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, {},
     {kKorrlink}},
    {"asked across machines over UDP: refused in the asking subsystem", kTwoMachines, 5, 0, 1, 1, 1, 0, 0, 0, 0, 1, 35,
     {kKorrlink}, {kCpu, kNode}},
    {"asked across machines over UDP, seen by a subsystem that did not ask", kTwoMachines, 5, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0,
     {}, {kKorrlink}},
    {"UDP between subsystems of one machine is no obstacle", kOneMachine, 5, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, {kCpu}, {kKorrlink}},
    {"an earlier error keeps Vyn off", kOneMachine, 10, 1, 1, 1, 1, 2, 0, 0, 1, 1, 2, {}, {kNode, kCpu, kNoAcq}},
};

TEST(MainLoopVyn, DecisionFromThePlanFlagsTheMachinesAndTheLink) {
  for (const VynCase& c : kVynCases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(rttest::inChild([&] {
      setenv("nODE_mAP_lOG_nAME", c.nodeMap, 1);
      PlanMemory plan(c.vynNode, c.anyVyn);
      pZqMRateShMem = plan.bytes.data();
      subSysInfo.vynRequested = c.ownRequest;
      VexaDisableInt = c.ownRequest;
      VexaCommRtType = c.medium;
      callAcq = c.callAcqBefore;
      VexaVynMode = VexaLocalVynMode = 1;  // whatever an earlier start-up left
      if (c.earlierError) VexaSetErrorStatus(c.earlierError, "earlier");
      VexaHostPrint_Clear();
      VexaSetVynMode();
      pZqMRateShMem = nullptr;
      const std::string out = rttest::printed();
      bool ok = VexaVynMode == c.vynMode && VexaLocalVynMode == c.localVynMode && VexaDisableInt == c.disableInt &&
                callAcq == c.callAcq && VexaGetErrorStatus() == c.errorStatus;
      if (c.errorStatus == 35) ok &= std::strcmp(VexaGetSourceError(), "VexaInit") == 0;
      for (const char* line : c.printed) ok &= out.find(line) != std::string::npos;
      for (const char* line : c.notPrinted) ok &= out.find(line) == std::string::npos;
      if (!ok)
        std::fprintf(stderr, "model %d local %d disable %d callAcq %d error %d\n%s", VexaVynMode, VexaLocalVynMode,
                     VexaDisableInt, callAcq, VexaGetErrorStatus(), out.c_str());
      return ok;
    }));
  }
}

TEST(MainLoopVyn, WithoutAPlanMemoryNothingIsEnabled) {
  EXPECT_TRUE(rttest::inChild([] {
    setenv("nODE_mAP_lOG_nAME", kOneMachine, 1);
    pZqMRateShMem = nullptr;
    subSysInfo.vynRequested = 1;
    VexaDisableInt = 1;
    VexaVynMode = VexaLocalVynMode = 1;
    VexaSetVynMode();
    return VexaVynMode == 0 && VexaLocalVynMode == 0 && VexaGetErrorStatus() == 0;
  }));
}

struct PollingCase {
  const char* what;
  const char* polling;  // POLLING_COMMRT, null: unset
  int32_t vynNode;
  int32_t simulationMode, cpus;
  const char* nodeMap;  // this subsystem is node 1
  int32_t expected;
  const char* warning;
};

const PollingCase kPollingCases[] = {
    {"not asked", nullptr, 0, 0, 4, "1 h 2 h", 0, nullptr},
    {"a machine entirely in Vyn polls unasked", nullptr, 1, 0, 4, "1 h 2 h 3 h 4 h", 1, nullptr},
    {"asked in real time with a CPU to spare", "ON", 0, 0, 4, "1 h 2 h 3 h", 1, nullptr},
    {"asked in any case", "on", 0, 0, 4, "1 h 2 h", 1, nullptr},
    {"asked in real time with as many subsystems as CPUs", "ON", 0, 0, 4, "1 h 2 h 3 h 4 h", 0,
     "Ignoring RT comm Vyn mode because there are not enough CPUs (4) on this machine for the 4 real-time subsystems"},
    {"asked in simulation with as many subsystems as CPUs", "ON", 0, 1, 4, "1 h 2 h 3 h 4 h", 1, nullptr},
    {"asked in simulation with more subsystems than CPUs", "ON", 0, 1, 4, "1 h 2 h 3 h 4 h 5 h", 0,
     "Ignoring RT comm Vyn mode because there are not enough CPUs (4) on this machine for the 5 simulation subsystems"},
    {"subsystems of other machines do not count", "ON", 0, 0, 4, "1 h 2 h 3 h 4 g 5 g", 1, nullptr},
    {"anything but ON", "YES", 0, 1, 4, "1 h", 0, nullptr},
};

TEST(MainLoopVyn, LinkPolling) {
  for (const PollingCase& c : kPollingCases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(rttest::inChild([&] {
      if (c.polling) setenv("POLLING_COMMRT", c.polling, 1);
      else unsetenv("POLLING_COMMRT");
      setenv("nODE_mAP_lOG_nAME", c.nodeMap, 1);
      PlanMemory plan(c.vynNode, c.vynNode);
      pZqMRateShMem = plan.bytes.data();
      VexaLogicalNode = 1;
      VexaSimulationMode = c.simulationMode;
      VexaNumCpus = c.cpus;
      VexaCommrtPollingMode = 1 - c.expected;
      VexaHostPrint_Clear();
      VexaSetCommrtPollingMode();
      pZqMRateShMem = nullptr;
      const std::string out = rttest::printed();
      bool ok = VexaCommrtPollingMode == c.expected &&
                (c.warning ? out.find(c.warning) != std::string::npos : out.find("Ignoring") == std::string::npos);
      if (!ok) std::fprintf(stderr, "polling %d\n%s", VexaCommrtPollingMode, out.c_str());
      return ok;
    }));
  }
}

// The first subsystem of a machine logs every record published there; records of other
// machines (step 0 here) are left out.
TEST(MainLoopVyn, MachinesFirstSubsystemLogsThePublishedPlan) {
  EXPECT_TRUE(rttest::inChild([] {
    std::vector<unsigned char> mem(kMRateBytes);
    SubSysRecord master, slave;
    master.logicalNode = 1;
    master.subSysSampleTime = 0.001;
    master.IO = 1;
    master.ZqSyncHard = 1;
    master.typeOfClock = 3;
    master.clockFactor = 1;
    master.skip = 1;
    slave.logicalNode = 2;
    slave.subSysSampleTime = 0.002;
    slave.typeOfClock = 2;
    slave.clockFactor = 2;
    slave.skip = 2;
    VexaPackSubSysRecord(master, VexaMRateRecord(mem.data(), 1));
    VexaPackSubSysRecord(slave, VexaMRateRecord(mem.data(), 2));
    put(mem.data(), kMrNeedSync, int32_t{1});
    put(mem.data(), kMrStatusST, 0.002);
    global_print_level = VEXA_PRINT_DEBUG_INIT;
    VexaHostPrint_Clear();
    VexaLogClockPlan(mem.data(), 2);
    const std::string out = rttest::printed();
    auto one = out.find("------- Log node 1 -------"), two = out.find("------- Log node 2 -------");
    bool ok = one != std::string::npos && two != std::string::npos && one < two &&
              out.find("Log node 3") == std::string::npos && rttest::countOf(out, "NeedSync         = 1") == 2 &&
              rttest::countOf(out, "StatusST         = 0.002000") == 2;
    const char* firstBlock[] = {"IO               = 1", "subSysSampleTime = 0.001000", "typeOfClock      = 3",
                                "clockFactor      = 1", "ZqSyncHard       = 1", "skip             = 1"};
    const char* secondBlock[] = {"IO               = 0", "subSysSampleTime = 0.002000", "typeOfClock      = 2",
                                 "clockFactor      = 2", "ZqSyncHard       = 0", "skip             = 2"};
    for (const char* line : firstBlock) {
      auto at = out.find(line, one);
      ok &= at != std::string::npos && at < two;
    }
    for (const char* line : secondBlock) ok &= out.find(line, two) != std::string::npos;
    // The node after the last subsystem's number is looked at too; none beyond it.
    VexaHostPrint_Clear();
    VexaLogClockPlan(mem.data(), 1);
    ok &= rttest::printed().find("------- Log node 2 -------") != std::string::npos;
    VexaHostPrint_Clear();
    VexaLogClockPlan(mem.data(), 0);
    ok &= rttest::printed().find("Log node 2") == std::string::npos;
    if (!ok) std::fprintf(stderr, "%s", out.c_str());
    return ok;
  }));
}

}  // namespace
