// The whole first model under the executive's snapshot service, in-process: an image taken at
// step 10 000 and restored while the model stands still puts back everything the next steps
// depend on, both network solvers and the modulators included, so the 1000 steps after the
// restore repeat the 1000 steps after the take bit for bit. Its own program: the blocks'
// snapshot regions live as long as the process, so only one model may have registered them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/VexaSnapshot.h"
#include "blocks/genAsyncCtrl.h"
#include "hostpeer/HostServices.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "karvel_1_sm/karvel_1_sm_master_data.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"

namespace {

namespace fs = std::filesystem;
using namespace linktest;

// Everything a step writes that is visible outside the model: the block outputs (the solvers'
// ports among them) and the continuous states.
std::vector<unsigned char> stepOutputs() {
  std::vector<unsigned char> v(sizeof karvel_1_sm_master_B + sizeof karvel_1_sm_master_X);
  std::memcpy(v.data(), &karvel_1_sm_master_B, sizeof karvel_1_sm_master_B);
  std::memcpy(v.data() + sizeof karvel_1_sm_master_B, &karvel_1_sm_master_X, sizeof karvel_1_sm_master_X);
  return v;
}

std::vector<std::vector<unsigned char>> run(int steps) {
  std::vector<std::vector<unsigned char>> out;
  for (int i = 0; i < steps; ++i) {
    karvel_1_sm_master_output();
    karvel_1_sm_master_update();
    out.push_back(stepOutputs());
  }
  return out;
}

TEST(ModelSnapshot, RestoreInPauseReplaysTheNextStepsBitForBit) {
  SysMem mem{"karvel_snap", 2005};
  TempDir dir;
  DataHost host;
  VexaHostPrint_SetEcho(false);
  VexaHostLink_SetAllowedHost(0);
  GenAsyncCtrlSetClosePollMs(1);
  snapshotEnabled = 1;
  VexaMaster = 1;
  statusSnapshot = 0;
  snapshotCommand = 0;
  std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", "karvel_1_sm_master");
  std::snprintf(originalModelPath, sizeof originalModelPath, "%s", dir.path.c_str());
  const fs::path models = fs::path(std::getenv("VX_SOURCE_DIR")) / "models/karvel_1_sm";
  for (int b = 1; b <= 2; ++b) {
    const std::string name = "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(b) + "_State-Space.ssn";
    fs::copy_file(models / name, fs::path(dir.path) / name);
  }

  SimStruct* model = karvel_1_sm_master();
  // The controllers enabled with a power reference and a balanced setting received, so that
  // the modulators switch and both networks carry current.
  const double control[3] = {1.0, 1000.0, 200.0};
  for (int k = 0; k < 3; ++k) *karvel::paramAddress(karvel_1_sm_master_P, 83, k) = control[k];
  karvel_1_sm_master_initialize();
  ASSERT_EQ(nullptr, karvel_1_sm_master_M_.errorStatus);
  const double source[6] = {120, 120, 120, 0, -120, 120};
  real_T* received = static_cast<real_T*>(karvel::signalAddress(karvel_1_sm_master_B, 111));
  real_T* settings = static_cast<real_T*>(karvel::signalAddress(karvel_1_sm_master_B, 83));
  for (int k = 0; k < 3; ++k) received[k] = control[k];
  for (int k = 0; k < 6; ++k) settings[k] = source[k];
  ASSERT_TRUE(startTargetRequests(mem, host));
  ASSERT_EQ(1, VexaSnapshot_Init(model));

  // The host names the file; the take and, in pause, the restore use it.
  const std::string file = dir.path + "/karvel.snap";
  const hostpeer::Bytes request = hostpeer::buildSnapshotRequest(52, file);
  ASSERT_EQ(0, VexaSnapshot_Recv(nullptr, request.data(), static_cast<int32_t>(request.size())));
  run(10000);
  statusSnapshot = 5;
  VexaSnapshot_Take(model, 1, 0);
  ASSERT_EQ(9, VexaSnapshot_WaitIsDone());
  ASSERT_TRUE(fs::exists(file)) << file;
  const auto first = run(1000);

  statusSnapshot = 14;
  ASSERT_EQ(13, VexaSnapshot_RestorePrep(model));
  statusSnapshot = 10;
  ASSERT_EQ(11, VexaSnapshot_Restore(model));
  const auto second = run(1000);

  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(0, std::memcmp(first[i].data(), second[i].data(), first[i].size())) << "step " << 10001 + i;
  // The replay was not trivially still: the solvers' outputs moved over those steps.
  const size_t solver1 = karvel::kSignalLayout.rows[130].offset;
  EXPECT_NE(0, std::memcmp(first.front().data() + solver1, first.back().data() + solver1, 18 * sizeof(double)));

  VexaSnapshot_Close();
  VexaTargetRequest_Close();
  karvel_1_sm_master_terminate();
}

}  // namespace
