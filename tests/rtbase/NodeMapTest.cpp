#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostpeer/NodeMapEnv.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/NodeMap.h"
#include "rtbase/VexaSockets.h"

namespace {

struct NodeMapEnv : ::testing::Test {
  void SetUp() override { VexaHostPrint_SetEcho(false); }
  void TearDown() override {
    for (const char* v : {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "nODE_mAP_lOG_eXEnAME", "nODE_mAP_nAME_vIAnAME",
                          "nODE_mAP_nAME_iPaDDR", "DISABLE_INT"})
      unsetenv(v);
    VexaHostPrint_SetEcho(true);
  }
};

TEST_F(NodeMapEnv, FourNodesOnTwoHosts) {
  setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA\t3 hostB\n 4 hostA", 1);
  EXPECT_EQ((std::vector<int>{IsBossOfMachine(1), IsBossOfMachine(2), IsBossOfMachine(3), IsBossOfMachine(4)}),
            (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(NthAssignedToPhysNode(4), 2);
  EXPECT_EQ(NumSubsysAssignedToSamePhysNode(4), 3);
  int list[kMaxLogicalNodes] = {};
  EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(2, list), 3);
  EXPECT_EQ((std::vector<int>(list, list + 3)), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(VexaAllSubsysLocal(), 0);
  EXPECT_EQ(ZqGetNumSubSys(), 4);
  EXPECT_EQ(ZqGetRealTimeLogNodeMax(), 4);
  EXPECT_STREQ(GetHostNameFromLogNode(3), "hostB");
  EXPECT_EQ(GetHostNameFromLogNode(5), nullptr);
}

TEST_F(NodeMapEnv, SameHostRulesUseWholeWordsAndNodeNumbers) {
  setenv("nODE_mAP_lOG_nAME", "3 h 1 h 2 h 7 t10 8 t1", 1);
  EXPECT_EQ(NthAssignedToPhysNode(3), 2);
  EXPECT_EQ(IsBossOfMachine(1), 1);
  EXPECT_EQ(IsBossOfMachine(3), 0);
  EXPECT_EQ(IsBossOfMachine(8), 1);  // t1 is not t10
  EXPECT_EQ(NumSubsysAssignedToSamePhysNode(7), 1);
  setenv("nODE_mAP_nAME_iPaDDR", "t10 10.0.0.10 t1 10.1", 1);
  setenv("nODE_mAP_nAME_vIAnAME", "t1 via1 t10", 1);
  char ip[32];
  EXPECT_STREQ(GetIpAddrFromLogNode(8, ip, 30), "10.1");
  EXPECT_EQ(GetBinIpAddrFromLogNode(8), htonl(0x0A000001));
  EXPECT_EQ(GetBinIpAddrFromLogNode(7), htonl(0x0A00000A));
  char via[8];
  EXPECT_STREQ(GetViaNameFromLogNode(7, via, 7), "");  // listed last without a second word
  EXPECT_STREQ(GetViaNameFromLogNode(8, via, 3), "via");  // size characters and a NUL
  EXPECT_EQ(GetViaNameFromLogNode(3, via, 7), nullptr);
}

TEST_F(NodeMapEnv, AbsentZeroAndOverlongMaps) {
  EXPECT_EQ(ZqGetNumSubSys(), 1);
  EXPECT_EQ(ZqGetRealTimeLogNodeMax(), 2);
  EXPECT_EQ(IsBossOfMachine(5), 1);
  EXPECT_EQ(NthAssignedToPhysNode(5), 0);
  EXPECT_EQ(NumSubsysAssignedToSamePhysNode(5), 1);
  int one[1];
  EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(5, one), 1);
  EXPECT_EQ(one[0], 5);
  EXPECT_EQ(VexaAllSubsysLocal(), 1);
  EXPECT_EQ(GetAllLogicalNodesOfModel().absent, 1);
  EXPECT_EQ(GetHostNameFromLogNode(1), nullptr);

  setenv("nODE_mAP_lOG_nAME", "1 a 0 b 2 c", 1);  // the scan ends at 0
  EXPECT_EQ(ZqGetNumSubSys(), 1);
  EXPECT_EQ(GetHostNameFromLogNode(2), nullptr);

  // 70 nodes on one host: the table and every same-host list stop at 64.
  std::string map;
  for (int n = 1; n <= 70; ++n) map += std::to_string(n) + " h ";
  setenv("nODE_mAP_lOG_nAME", map.c_str(), 1);
  VexaHostPrint_Clear();
  LogicalNodeTable t = GetAllLogicalNodesOfModel();
  ASSERT_EQ(VexaHostPrint_Count(), 1);
  EXPECT_NE(std::string(VexaHostPrint_Line(0)).find("more than 64 nodes"), std::string::npos);
  EXPECT_EQ(t.nodes[63], 64);
  EXPECT_EQ(t.terminator, 0);
  EXPECT_EQ(ZqGetNumSubSys(), 64);
  int list[kMaxLogicalNodes + 1];
  list[kMaxLogicalNodes] = -99;
  EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(1, list), 64);
  EXPECT_EQ(list[kMaxLogicalNodes], -99);
  EXPECT_EQ(NumSubsysAssignedToSamePhysNode(1), 64);
}

TEST_F(NodeMapEnv, SubsystemsExecutablesAndVyn) {
  setenv("nODE_mAP_lOG_nAME", "1 h 2 h 3 h", 1);
  setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_one", 1);
  setenv("nODE_mAP_lOG_eXEnAME", "1 karvel_1_sm_master 2 karvel_1_ss_one 3 karvel_1_ss_two", 1);
  EXPECT_EQ(GetLogNodeFromSubSysName("SS_ONE"), 2);
  EXPECT_EQ(GetLogNodeFromSubSysName("ss_three"), 0);
  EXPECT_STREQ(GetSubSysNameFromLogNode(1), "sm_master");
  EXPECT_EQ(GetVynSettingForLogicalNode(2), 0);
  setenv("DISABLE_INT", "on", 1);
  EXPECT_EQ(GetVynSettingForLogicalNode(3), 1);
  setenv("DISABLE_INT", "KARVEL_1_SS_TWO other", 1);
  EXPECT_EQ((std::vector<int>{GetVynSettingForLogicalNode(1), GetVynSettingForLogicalNode(2),
                              GetVynSettingForLogicalNode(3)}),
            (std::vector<int>{0, 0, 1}));
}

// The host stand-in's node map as the target reads it: one shared host keeps the links on
// this machine's medium; a host per node makes every pair remote, each still at 127.0.0.1.
TEST_F(NodeMapEnv, HostStandInMapsReadBackByTheTarget) {
  struct Case {
    bool hostPerNode;
    int localPeers;  // of node 1, itself included
  };
  for (Case c : {Case{false, 3}, Case{true, 1}}) {
    auto env = hostpeer::nodeMapEnvironment({{1, "m_sm_master"}, {2, "m_ss_slave"}, {5, "m_ss_other"}}, c.hostPerNode);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    SCOPED_TRACE(c.hostPerNode);
    EXPECT_EQ(NumSubsysAssignedToSamePhysNode(1), c.localPeers);
    EXPECT_EQ(VexaAllSubsysLocal(), c.hostPerNode ? 0 : 1);
    EXPECT_STREQ(GetSubSysNameFromLogNode(5), "ss_other");
    EXPECT_STREQ(GetExeNameFromLogNode(2), "m_ss_slave");
    for (int node : {1, 2, 5}) {
      char ip[65];
      EXPECT_STREQ(GetIpAddrFromLogNode(node, ip, 64), "127.0.0.1") << node;
      EXPECT_EQ(GetBinIpAddrFromLogNode(node), htonl(INADDR_LOOPBACK)) << node;
    }
  }
}

TEST(ExecutableNames, ModelAndSubsystem) {
  struct Case {
    const char* exe;
    const char* model;     // "" : buffer untouched
    const char* master;    // nullptr: no name
    const char* slave;
  } cases[] = {
      {"karvel_1_sm_master", "karvel", "sm_master", nullptr},
      {"Karvel_12_SS_b", "karvel", nullptr, nullptr},
      {"tolvane__1_ss_io", "tolvane_", nullptr, "ss_io"},
      {"sm_master", "", nullptr, nullptr},
      {"x_sm_y", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char model[64] = "untouched";
    FindOriginalModelName(c.exe, model, sizeof model);
    EXPECT_STREQ(model, *c.model ? c.model : "untouched") << c.exe;
    char sub[64];
    const char* m = FindSubSysName(c.exe, 1, sub, sizeof sub);
    if (c.master) EXPECT_STREQ(m, c.master) << c.exe;
    else EXPECT_EQ(m, nullptr) << c.exe;
    const char* s = FindSubSysName(c.exe, 0, sub, sizeof sub);
    if (c.slave) EXPECT_STREQ(s, c.slave) << c.exe;
    else EXPECT_EQ(s, nullptr) << c.exe;
  }
  char small[4];
  EXPECT_STREQ(FindSubSysName("karvel_1_sm_master", 1, small, sizeof small), "sm_");
  EXPECT_EQ(IsValidZqName("a_1"), 1);
  EXPECT_EQ(IsValidZqName("1a"), 0);
  EXPECT_EQ(IsValidZqName(""), 0);
  EXPECT_EQ(IsValidZqName("a-b"), 0);
  EXPECT_EQ(IsValidZqName(nullptr), 0);
}

}  // namespace
