#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/ShmMap.h"
#include "rt/VexaCpuMask.h"
#include "system/ipc/PairNameLedger.h"
#include "rtbase/VexaPrint.h"

namespace {

std::string cpus(const CpuMask& m) {
  std::string s;
  for (int c = 0; c < 128; ++c)
    if ((m.w[c / 32] >> (c % 32)) & 1u) s += std::to_string(c) + " ";
  return s;
}

TEST(CpuMasks, CpusetListsAndFallback) {
  struct Case {
    const char *text, *cpus;
  } cases[] = {{"0-3,6", "0 1 2 3 6 "}, {"2-1", ""}, {"200", ""}, {"0-3,x", "0 1 2 3 "}, {"5\n7", "5 "}, {"127", "127 "},
               {"1-", ""}};
  for (auto c : cases) {
    CpuMask m;
    VexaParseCpuList(c.text, &m);
    EXPECT_EQ(cpus(m), c.cpus) << c.text;
  }
  // No cpuset file here (or an empty list): the thread's affinity.
  char dir[] = "/tmp/vx_cpuset_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  VexaSetCpusetRoot(dir);
  CpuMask phys, assigned;
  ZqGetPhysCpuMask(&phys);
  ASSERT_EQ(ZqGetAssignedCpuMask(&assigned), 0);
  EXPECT_EQ(cpus(phys), cpus(assigned));
  std::ofstream(std::string(dir) + "/cpuset.cpus") << "0-2\n";
  EXPECT_EQ(ZqGetNumCpus(), 3);
  EXPECT_EQ(ZqHighestCpuNum(), 2);
  VexaSetCpusetRoot(nullptr);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(CpuMasks, PageAllBoundsItsTable) {
  EXPECT_EQ(page_all(64, 65536), 0);
  EXPECT_EQ(page_all(4, 65536), 22);
  EXPECT_EQ(page_all(0, 65536 * 10), 0);
}

// One participant passes the barrier at once and leaves no segment; a waiting non-creator
// ends with 4 when its stop test answers.
TEST(CpuMasks, BarrierOneParticipantAndStop) {
  CpuMask mine;
  ASSERT_EQ(ZqGetAssignedCpuMask(&mine), 0);
  CpuMask none{};
  int id = 900000 + getpid();  // a barrier of this process only
  EXPECT_EQ(ZqLockMaskedCpus(1, &mine, id, nullptr, 1, nullptr, nullptr, &none, &none), 0);
  EXPECT_FALSE(vexa_shm::exists(("ZQ_CPUU_SYNC_" + std::to_string(id)).c_str()));
  EXPECT_EQ(ZqLockMaskedCpus(2, &mine, id, [] { return 1; }, 0, nullptr, nullptr, &none, &none), 4);
  // Shielding asked for: the interrupt switch is only counted on this machine.
  long before = VexaShieldCallCounts().disableRequested;
  EXPECT_EQ(ZqLockMaskedCpus(1, &mine, id, nullptr, 1, nullptr, nullptr, &mine, &none), 0);
  EXPECT_EQ(VexaShieldCallCounts().disableRequested, before + 1);
  EXPECT_EQ(ZqUnlockMaskedCpus(nullptr, nullptr, &mine, &none), 0);
  EXPECT_EQ(ZqInitIOAccess(), -1) << "no I/O privilege in this build";
  rttest::restoreAffinity();
}

// A creator killed while it waits in the barrier for the run's other subsystems cannot remove
// the barrier's name: its ledger lists it, so the node side that reads the ledger removes it.
TEST(CpuMasks, ABarrierOfACreatorKilledInsideItIsLeftToItsLedger) {
  const std::string name = std::string(PairNameLedger::kBarrierPrefix) + "vxtest_" + std::to_string(getpid()) + "_1";
  pid_t child = -1;
  struct Cleanup {
    const std::string& name;
    pid_t& child;
    ~Cleanup() {
      if (child > 0) kill(child, SIGKILL), waitpid(child, nullptr, 0);
      vexa_shm::unlink(name.c_str());
      if (child > 0) shm_unlink(PairNameLedger::ledgerName(child).c_str());
    }
  } cleanup{name, child};
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CpuMask mine, none{};
    ZqGetAssignedCpuMask(&mine);
    // Two participants, and the other never comes.
    _exit(ZqLockMaskedCpusNamed(name.c_str(), 2, &mine, nullptr, 1, &none, &none));
  }
  std::string ledger;
  for (int i = 0; i < 60000 && !(vexa_shm::exists(name.c_str()) && PairNameLedger::readLedger(child, ledger)); ++i)
    usleep(1000);
  ASSERT_TRUE(vexa_shm::exists(name.c_str()));
  EXPECT_NE(ledger.find("m /" + name + "\n"), std::string::npos) << ledger;
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::vector<std::string> removed = PairNameLedger::removeNamesOf(child);
  EXPECT_EQ(removed, std::vector<std::string>{name});
  EXPECT_FALSE(vexa_shm::exists(name.c_str()));
  child = -1;
}

// Assignment with NO_MULTIPLE_CORE_ASSIGNATION: three non-Vyn subsystems of one machine with
// CPUs 0 to 2 get CPUs 1, 2, then 0; a manual CPU outside the machine is refused (35).
class Topology : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaResetExecutiveState();
    std::snprintf(dir, sizeof dir, "/tmp/vx_topo_XXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ofstream(std::string(dir) + "/cpuset.cpus") << "0-2\n";
    VexaSetCpusetRoot(dir);
    setenv("NO_MULTIPLE_CORE_ASSIGNATION", "1", 1);
    setenv("nODE_mAP_lOG_nAME", "1 h 2 h 3 h", 1);
    setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_a 2 ss_b 3 ss_c", 1);
    setenv("DEBUG_MAIN_PROC", "ON", 1);
    NUMST = 2;
    FIRST_TID = -1;
    VexaNumCpus = 3;
    VexaSimulationMode = 1;
  }
  void TearDown() override {
    for (const char* v : {"NO_MULTIPLE_CORE_ASSIGNATION", "nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "CPU_ASSIGNMENT",
                          "DEBUG_MAIN_PROC", "USER_MAIN_PRIORITY"})
      unsetenv(v);
    VexaSetCpusetRoot(nullptr);
    std::system((std::string("rm -rf ") + dir).c_str());
    VexaHostPrint_SetEcho(true);
  }
  char dir[64];
};

TEST_F(Topology, AutomaticAndManualAssignment) {
  VexaLogicalNode = 1;
  ASSERT_EQ(_set_target_topology(2), 0);
  EXPECT_EQ(_assignedCpuMap[0], 1);
  EXPECT_EQ(_assignedCpuMap[1], 2);
  EXPECT_EQ(_assignedCpuMap[2], 0);
  EXPECT_EQ(desiredPrio, 0) << "DEBUG_MAIN_PROC keeps the normal policy";

  setenv("CPU_ASSIGNMENT", "ss_c 1 other 2", 1);  // a name of another machine is skipped
  VexaLogicalNode = 3;
  ASSERT_EQ(_set_target_topology(2), 0);
  EXPECT_EQ(_indexAssignedToPhysNode, 2);
  EXPECT_EQ(_assignedCpuMap[2], 1);
  // The automatic pass skips only CPUs outside the machine or given to Vyn subsystems.
  EXPECT_EQ(_assignedCpuMap[0], 1);
  EXPECT_EQ(_assignedCpuMap[1], 2);

  EXPECT_TRUE(rttest::inChild([] {
    setenv("CPU_ASSIGNMENT", "sm_a 9", 1);
    return _set_target_topology(2) == 1 && VexaGetErrorStatus() == 35;
  }));
  EXPECT_TRUE(rttest::inChild([] { return _set_target_topology(128) == 1 && VexaGetErrorStatus() == 35; }));
}

TEST_F(Topology, MainPriorityChoice) {
  unsetenv("DEBUG_MAIN_PROC");
  VexaSimulationMode = 0;
  VexaLogicalNode = 1;
  int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
  struct Case {
    std::string value;
    int prio;
  } cases[] = {{"", hi}, {std::to_string(lo), hi}, {std::to_string(hi), hi}, {std::to_string(lo + 1), lo + 1},
               {std::to_string(hi + 1), hi}};
  for (auto& c : cases) {
    if (c.value.empty()) unsetenv("USER_MAIN_PRIORITY");
    else setenv("USER_MAIN_PRIORITY", c.value.c_str(), 1);
    ASSERT_EQ(_set_target_topology(2), 0);
    EXPECT_EQ(desiredPrio, c.prio) << c.value;
    EXPECT_EQ(desiredAlgo, SCHED_FIFO);
  }
}

}  // namespace
