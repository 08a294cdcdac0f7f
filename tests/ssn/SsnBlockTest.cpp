#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "SsnTestSupport.h"
#include "simulink/SfunctionHost.h"
#include "ssn/SSN.h"
#include "ssn/block/ssn_sfun_v1.h"

using namespace ssntest;

namespace {
const char* const kBlock1 = "karvel_1_sm_master/powergui/EquivalentModel1/State-Space";
const char* const kBlock2 = "karvel_1_sm_master/powergui/EquivalentModel2/State-Space";

class SsnBlock : public ScratchDir {
 protected:
  void copyModelFile(int block) {
    const std::string stem = "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(block) + "_State-Space.ssn";
    std::ifstream in(std::string(std::getenv("VX_SOURCE_DIR")) + "/models/karvel_1_sm/" + stem, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    writeBytes(stem, bytes, bytes.size());
  }
  static Vexa::SfunctionHost::ChildSpec childSpec(const char* path, int params = 2) {
    Vexa::SfunctionHost::ChildSpec s;
    s.name = "State-Space";
    s.path = path;
    s.registration = ssn_sfun_v1;
    for (int i = 0; i < params; ++i) s.params.push_back({1, 1, {0.0}});
    return s;
  }
  static std::vector<double> dwork(SimStruct* S, int i) {
    const double* p = static_cast<const double*>(ssGetDWork(S, i));
    return std::vector<double>(p, p + ssGetDWorkWidth(S, i));
  }
  Capture capture;  // keeps the solver's lines off the console
};
}  // namespace

TEST_F(SsnBlock, FirstModelBlocksSizeAndInitialise) {
  ASSERT_NO_FATAL_FAILURE(copyModelFile(1));
  ASSERT_NO_FATAL_FAILURE(copyModelFile(2));
  Vexa::SfunctionHost host(5e-5);
  SimStruct* blocks[2] = {host.addChild(childSpec(kBlock1)), host.addChild(childSpec(kBlock2))};
  ASSERT_EQ(host.errorStatus(), nullptr) << host.errorStatus();
  for (int b = 0; b < 2; ++b) {
    SCOPED_TRACE(b + 1);
    SimStruct* S = blocks[b];
    const int outputs = b == 0 ? 18 : 15;
    EXPECT_EQ(ssGetNumSFcnParams(S), 2);
    ASSERT_EQ(ssGetNumInputPorts(S), 2);
    ASSERT_EQ(ssGetNumOutputPorts(S), 2);
    EXPECT_EQ(ssGetInputPortWidth(S, 0), 16);
    EXPECT_EQ(ssGetInputPortWidth(S, 1), 6);
    EXPECT_EQ(ssGetOutputPortWidth(S, 0), outputs);
    EXPECT_EQ(ssGetOutputPortWidth(S, 1), 6);
    EXPECT_EQ(ssGetInputPortDirectFeedThrough(S, 0), 1);
    EXPECT_EQ(ssGetNumSampleTimes(S), 1);
    EXPECT_EQ(ssGetSampleTime(S, 0), 5e-5);
    EXPECT_EQ(ssGetOffsetTime(S, 0), 0.0);
    EXPECT_EQ(ssGetNumPWork(S), 1);
    EXPECT_EQ(ssGetNumRWork(S) + ssGetNumIWork(S) + ssGetNumModes(S) + ssGetNumNonsampledZCs(S), 0);
    EXPECT_EQ(ssGetOptions(S), 2u);
    EXPECT_EQ(S->sizes.flags.simStateCompliance, 3);
    ASSERT_EQ(ssGetNumDWork(S), 10);
    const char* names[] = {"xn_g0",        "un_g0",          "sw_g0",         "sw_volta0", "sw_volta_old0",
                           "sw_sta_old_g0", "global_sw_g0", "yout_g0", "youtold_g0", "MOV_segment0"};
    const int widths[] = {14, 16, 6, 6, 6, 6, 6, outputs, outputs, 1};
    for (int i = 0; i < 10; ++i) {
      EXPECT_STREQ(ssGetDWorkName(S, i), names[i]);
      EXPECT_EQ(ssGetDWorkWidth(S, i), widths[i]) << names[i];
      EXPECT_EQ(S->work.dWork[i].usedAs, SS_DWORK_USED_AS_DSTATE);
    }
  }
  ASSERT_EQ(host.start(), -1) << host.errorStatus();
  const double vdc[2] = {700.0, 1100.0};
  for (int b = 0; b < 2; ++b) {
    SimStruct* S = blocks[b];
    std::vector<double> x(14, 0.0), u(16, 0.0);
    x[1] = u[6] = vdc[b];  // DC-link voltage and the DC source
    EXPECT_EQ(dwork(S, 0), x);
    EXPECT_EQ(dwork(S, 1), u);
    EXPECT_EQ(dwork(S, 2), std::vector<double>(6, 0.0));   // switches start open
    EXPECT_EQ(dwork(S, 3), std::vector<double>(6, -1.0));
    EXPECT_EQ(dwork(S, 4), std::vector<double>(6, -1.0));
    EXPECT_EQ(dwork(S, 9), std::vector<double>(1, 0.0));  // no varistor
    ASSERT_NE(ssGetPWork(S)[0], nullptr);
    EXPECT_NE(static_cast<LocalData*>(ssGetPWork(S)[0])->ssn, nullptr);
    // The one group stays on the step thread's swarm; parallel mode wherever there are swarms.
    const SSN* ssn = static_cast<LocalData*>(ssGetPWork(S)[0])->ssn;
    EXPECT_EQ(ssn->getSwarm(0).getGroups().size(), 1u);
    EXPECT_EQ(useParallel(static_cast<LocalData*>(ssGetPWork(S)[0])), ssn->getSwarmCount() > 1 ? 1 : 0);
  }
  host.outputs();
  host.terminate();
  EXPECT_EQ(ssGetPWork(blocks[0])[0], nullptr);
}

TEST_F(SsnBlock, SmallNetworkEdgeCases) {
  // No block switch list: one port each way. A group without states or switches, with
  // external groups declared but ext != 1, and a varistor record for the second group.
  ssntool::Network net;
  ssntool::Group g;
  g.A = ssntool::DoubleTable{1, 1, {-1}};
  g.B = ssntool::DoubleTable{1, 2, {1, 1}};
  g.C = ssntool::DoubleTable{1, 1, {1}};
  g.D = ssntool::DoubleTable{1, 2, {0, 0}};
  g.Ts = 1e-4;
  ssntool::Group empty;
  empty.A = ssntool::DoubleTable{0, 0, {}};
  empty.B = ssntool::DoubleTable{0, 0, {}};
  empty.C = ssntool::DoubleTable{0, 0, {}};
  empty.D = ssntool::DoubleTable{0, 0, {}};
  empty.Ts = 1e-4;
  net.groups = {g, empty};
  net.ext = 0;
  net.numberOfExternalGroup = 1;
  net.u0 = {3, 4};
  net.x0 = {2};
  net.movRecords = {{}, {{0, 0, 0, 4}, {1}, {1}, {0, 1}}};
  const std::vector<uint8_t> bytes = ssntool::writeStructure(net);
  writeBytes("small.ssn", bytes, bytes.size());
  Vexa::SfunctionHost host(1e-4);
  SimStruct* S = host.addChild(childSpec("small"));
  ASSERT_EQ(host.errorStatus(), nullptr) << host.errorStatus();
  EXPECT_EQ(ssGetNumInputPorts(S), 1);
  EXPECT_EQ(ssGetNumOutputPorts(S), 1);
  ASSERT_EQ(ssGetNumDWork(S), 20);
  EXPECT_EQ(ssGetDWorkWidth(S, 0 * 2 + 1), 1);  // second group: no states -> 1, no inputs -> 0
  EXPECT_EQ(ssGetDWorkWidth(S, 1 * 2 + 1), 0);
  EXPECT_EQ(ssGetDWorkWidth(S, 2 * 2 + 1), 1);
  EXPECT_STREQ(ssGetDWorkName(S, 9 * 2 + 1), "MOV_segment1");
  ASSERT_EQ(host.start(), -1) << host.errorStatus();
  EXPECT_EQ(dwork(S, 0), std::vector<double>{2});
  EXPECT_EQ(dwork(S, 2), (std::vector<double>{3, 4}));
  EXPECT_EQ(dwork(S, 2 * 2 + 1), std::vector<double>{0});
  EXPECT_EQ(dwork(S, 3 * 2 + 1), std::vector<double>{-1});
  EXPECT_EQ(dwork(S, 9 * 2 + 0), std::vector<double>{0});
  EXPECT_EQ(dwork(S, 9 * 2 + 1), std::vector<double>{2.5});  // (1 + Data[3]) / 2
  host.terminate();
}

TEST_F(SsnBlock, BadFilesAndParametersLeaveABlockThatDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(copyModelFile(1));
  struct Case {
    const char* what;
    const char* path;
    int params;
    bool truncate;
    const char* status;  // part of the error status
  };
  const Case cases[] = {
      {"missing file", "nowhere/State-Space", 2, false, "SSN: Unable to open file nowhere_State-Space.ssn"},
      {"dialog parameters", kBlock1, 3, false, "3 dialog parameters, 2 expected"},
      {"cut structure section", kBlock1, 2, true, "Error reading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(copyModelFile(1));
    Vexa::SfunctionHost host(5e-5);
    SimStruct* S = host.addChild(childSpec(c.path, c.params));
    if (c.truncate) {
      // Sizing read the init section; the whole file is cut before the block starts.
      const std::string name = "karvel_1_sm_master_powergui_EquivalentModel1_State-Space.ssn";
      ASSERT_EQ(truncate(name.c_str(), 4000), 0);
      EXPECT_EQ(host.errorStatus(), nullptr);
    } else {
      ASSERT_NE(host.errorStatus(), nullptr);
      EXPECT_NE(std::string(host.errorStatus()).find(c.status), std::string::npos) << host.errorStatus();
      EXPECT_EQ(ssGetNumDWork(S), 0);
      host.clearErrorStatus();
    }
    EXPECT_EQ(host.start(), 0);
    ASSERT_NE(host.errorStatus(), nullptr);
    EXPECT_NE(std::string(host.errorStatus()).find(c.truncate ? c.status : "was not sized"), std::string::npos)
        << host.errorStatus();
    host.outputs();  // no solver: nothing happens
    host.terminate();
  }
}
