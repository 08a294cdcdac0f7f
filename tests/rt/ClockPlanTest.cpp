// The clock plan's rules over records built here, and the MRATE record layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rt/MultiRate.h"
#include "rt/RtTestSupport.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/VexaSem16.h"

namespace {

struct Sub {
  int node;
  double step;
  uint32_t ip = 1;
  bool io = false;
  int cpus = 4, onNode = 2;
  int vyn = 0;
  bool hard = false, soft = false;
  std::vector<SubSysNodeRate> recv{};
};

SubSysRecord make(const Sub& s) {
  SubSysRecord r;
  r.logicalNode = s.node;
  r.subSysSampleTime = s.step;
  r.ipAddress = s.ip;
  r.IO = s.io;
  r.numCpus = s.cpus;
  r.nbSubSysOnNode = s.onNode;
  r.vynRequested = s.vyn;
  r.ZqSyncHard = s.hard;
  r.softSync = s.soft;
  for (auto& n : s.recv) r.recvNodes[r.nbRecvNodes++] = n;
  std::snprintf(r.subSysName, sizeof r.subSysName, "ss%d", s.node);
  return r;
}

struct Case {
  const char* what;
  std::vector<Sub> subs;
  size_t own;
  int syncOS, simMode;
  int result, errorStatus;
  std::vector<int> types;    // per record, when result is 0
  std::vector<int> factors;  // per record
  double statusST;
  int decimation, needSync;
};

const Case kCases[] = {
    {"two subsystems with I/O on one machine: master clocks the slave every 2nd step",
     {{1, 0.001, 1, true}, {2, 0.002, 1, true}}, 0, 0, 0, 0, 0, {3, 2}, {1, 2}, 0.002, 2, 1},
    {"the same seen by the slave", {{1, 0.001, 1, true}, {2, 0.002, 1, true}}, 1, 0, 0, 0, 0, {3, 2}, {1, 2}, 0.002, 1, 0},
    {"slave without I/O on the master's machine is paced by data",
     {{1, 0.001}, {2, 0.002}}, 0, 0, 0, 0, 0, {3, 1}, {1, 2}, 0.002, 2, 0},
    {"equal scores: the lower logical node clocks, whatever the order",
     {{3, 0.001}, {2, 0.001}}, 0, 0, 0, 0, 0, {1, 3}, {1, 1}, 0.001, 1, 0},
    {"a synchronisation block outscores the base step",
     {{1, 0.001}, {2, 0.001, 1, false, 4, 2, 0, true}}, 1, 0, 0, 0, 0, {1, 3}, {1, 1}, 0.001, 1, 0},
    {"no subsystem at the base step is refused", {{1, 0.002}, {2, 0.004}}, 0, 0, 0, 5, 42, {}, {}, 0, 0, 0},
    {"a step under half the base step is refused, never divided by zero",
     {{1, 0.001}, {2, 0.0004}}, 0, 0, 0, 5, 42, {}, {}, 0, 0, 0},
    {"I/O faster than the clock master is refused",
     {{1, 0.001, 1, false, 4, 2, 0, true}, {2, 0.0005, 1, true}}, 0, 0, 0, 5, 42, {}, {}, 0, 0, 0},
    {"a second machine without I/O ends paced by data",
     {{1, 0.001, 1, false, 4, 1}, {2, 0.002, 2, false, 4, 2}, {3, 0.004, 2, false, 4, 2}}, 1, 0, 0, 0, 0,
     {3, 1, 1}, {1, 2, 2}, 0.004, 2, 0},
    {"a second machine with I/O receiving the clock master at its step is paced by data",
     {{1, 0.001, 1, false, 4, 1}, {2, 0.002, 2, true, 4, 1, 0, false, false, {{1, 0.002}}}, {3, 0.004, 1}},
     1, 0, 0, 0, 0, {3, 1, 1}, {1, 2, 4}, 0.004, 2, 0},
    {"a second machine with I/O that communication cannot pace is refused in its local clock master",
     {{1, 0.001, 1, false, 4, 1}, {2, 0.002, 2, true, 4, 1}, {3, 0.004, 1}}, 1, 0, 0, 5, 35, {}, {}, 0, 0, 0},
    {"pure simulation keeps every record paced by data",
     {{1, 0.001, 1, true}, {2, 0.002, 1, true}}, 0, 0, 1, 0, 0, {1, 1}, {1, 1}, 0.002, 2, 0},
    {"one subsystem clocks itself", {{1, 0.001, 1, false, 4, 1}}, 0, 0, 0, 0, 0, {3}, {1}, 0.001, 1, 0},
    {"one subsystem clocks itself at any step", {{1, 0.0001, 1, false, 4, 1}}, 0, 0, 0, 0, 0, {3}, {1}, 0.0001, 1, 0},
};

TEST(ClockPlan, RulesOverRecords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rttest::inChild([&] {
      std::vector<SubSysRecord> R;
      for (auto& s : c.subs) R.push_back(make(s));
      ClockPlanResult res;
      int rc = VexaPlanClock(R, c.own, {0.001, c.syncOS, c.simMode, static_cast<int>(R.size())}, &res);
      if (rc != c.result || (c.errorStatus && VexaGetErrorStatus() != c.errorStatus)) {
        std::fprintf(stderr, "result %d, error status %d\n", rc, VexaGetErrorStatus());
        return false;
      }
      if (rc != 0) return true;
      bool ok = std::abs(res.statusST - c.statusST) < 1e-12 && res.statusDecimation == c.decimation &&
                res.needSync == c.needSync;
      for (size_t i = 0; i < R.size(); ++i) ok &= R[i].typeOfClock == c.types[i] && R[i].clockFactor == c.factors[i];
      if (!ok) {
        for (auto& r : R) std::fprintf(stderr, "node %d type %d factor %d\n", r.logicalNode, r.typeOfClock, r.clockFactor);
        std::fprintf(stderr, "ST %f dec %d sync %d\n", res.statusST, res.statusDecimation, res.needSync);
      }
      return ok;
    }));
  }
}

TEST(ClockPlan, ScoresOfTheTwoSubsystemExample) {
  ASSERT_TRUE(rttest::inChild([] {
    VexaHostPrint_Clear();
    global_print_level = 1;
    std::vector<SubSysRecord> R{make({1, 0.001, 1, true}), make({2, 0.002, 1, true})};
    ClockPlanResult res;
    if (VexaPlanClock(R, 0, {0.001, 0, 0, 2}, &res) != 0) return false;
    std::string out = rttest::printed();
    return out.find("ss1 have 514 points (500+0+0+6+4+4+0+0)") != std::string::npos &&
           out.find("ss2 have 51 points (37+0+0+6+4+4+0+0)") != std::string::npos && !res.pureSimulation &&
           std::string(R[1].clockedBy) == "ss1";
  }));
}

TEST(ClockPlan, VynPerMachine) {
  // Both subsystems of a two-CPU machine ask for Vyn: the machine is in Vyn mode and triggers spin.
  std::vector<SubSysRecord> R{make({1, 0.001, 1, false, 2, 2, 1}), make({2, 0.001, 1, false, 2, 2, 1}),
                              make({3, 0.001, 2, false, 4, 2, 0}), make({4, 0.001, 2, false, 4, 2, 1})};
  ClockPlanResult res;
  ASSERT_EQ(VexaPlanClock(R, 0, {0.001, 0, 1, 4}, &res), 0);
  EXPECT_EQ(res.vynNode, 1);
  EXPECT_EQ(res.anyVyn, 1);
  EXPECT_EQ(R[1].vynMachine, 1);
  EXPECT_EQ(R[1].spinTrigger, 1);
  EXPECT_EQ(R[2].vynMachine, 0);  // not every subsystem of machine 2 asked
  EXPECT_EQ(R[2].spinTrigger, 1);
}

TEST(ClockPlan, RecordLayoutIsByteExact) {
  SubSysRecord r = make({7, 0.002, 0x0100007f, true, 8, 3, 1, false, true, {{1, 0.001}, {2, 0.004}}});
  r.typeOfClock = 2;
  r.clockFactor = 2;
  unsigned char b[kMRateRecordBytes];
  VexaPackSubSysRecord(r, b);
  int32_t node, count, type;
  double step, period;
  std::memcpy(&node, b + 4, 4);
  std::memcpy(&step, b + 20, 8);
  std::memcpy(&count, b + 1604, 4);
  std::memcpy(&period, b + 44 + 12 + 4, 8);
  std::memcpy(&type, b + 1616, 4);
  EXPECT_EQ(node, 7);
  EXPECT_EQ(step, 0.002);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(period, 0.004);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(b[29], 1);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 1728), "ss7");
  SubSysRecord back;
  ASSERT_TRUE(VexaUnpackSubSysRecord(b, &back));
  EXPECT_EQ(back.nbRecvNodes, 2);
  // Counts beyond 65 or an unended name, as another process may write them.
  std::memset(b + 1728, 'x', 100);
  ASSERT_TRUE(VexaUnpackSubSysRecord(b, &back));
  EXPECT_EQ(std::strlen(back.subSysName), 99u);
  int32_t big = 66;
  std::memcpy(b + 1608, &big, 4);
  EXPECT_FALSE(VexaUnpackSubSysRecord(b, &back));
}

}  // namespace

namespace {

// The clock master's trigger of a subsystem it clocks every third step: the plan sets `skip`
// to the factor, so the first master step fires, then every third; in spin mode the trigger
// is a count the clocked subsystem takes one at a time.
TEST(ClockPlan, TriggersEveryFactorSteps) {
  ASSERT_TRUE(rttest::inChild([] {
    static unsigned char mem[kMRateBytes];
    pZqMRateShMem = mem;
    nbSubSys = 2;
    bool ok = true;
    for (int spin : {0, 1}) {
      unsigned char* rec = VexaMRateRecord(mem, 2);
      SubSysRecord r;
      r.logicalNode = 2;
      r.typeOfClock = 2;
      r.clockFactor = 3;
      r.skip = 3;
      r.spinTrigger = spin;
      VexaPackSubSysRecord(r, rec);
      if (!spin) vx_sem_slot_init(rec + kSrTrigSem, 0);
      std::string fired;
      for (int step = 0; step < 7; ++step) {
        TrigSubSys();
        int value = 0;
        if (spin) value = static_cast<int8_t>(rec[kSrTrigCount]);
        else vx_sem_getvalue(vx_sem_slot(rec + kSrTrigSem), &value);
        fired += std::to_string(value);
      }
      ok &= fired == "1112223";
      // The clocked side takes the three triggers, one per wait.
      for (int i = 0; i < 3; ++i) VexaWaitForShMem(2);
      int left = 0;
      if (spin) left = static_cast<int8_t>(rec[kSrTrigCount]);
      else vx_sem_getvalue(vx_sem_slot(rec + kSrTrigSem), &left);
      ok &= left == 0;
    }
    pZqMRateShMem = nullptr;
    return ok;
  }));
}

}  // namespace
