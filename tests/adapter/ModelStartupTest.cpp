// The creator files loaded as the executive loads them: against the address tables the model
// registered, after the manager exists under the process's root, with the acquisition service
// behind the root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "acquisition/AcqFixture.h"
#include "adapter/RodiZoModel.h"
#include "adapter/ZqInOut.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/LogCapture.h"

namespace {

std::string record(const std::string& name, const std::string& kind, const std::string& block, int index,
                   const std::string& type, int count) {
  return name + "\n" + kind + "\n" + block + "\n" + std::to_string(index) + "\n" + type + "\n" +
         std::to_string(count) + "\n";
}

struct ModelStartup : ::testing::Test {
  acqtest::AcqRoot root;
  std::string folder;
  // The model: two parameters, two signals, a receive block of three doubles.
  double gain = 2, offsets[3] = {}, signalA[2] = {}, control[3] = {};
  int32_t signalB = 0;
  uint32_t numParameters = 2, numSignals = 2;
  void* parameterAddresses[2] = {&gain, offsets};
  int32_t parameterSizes[2] = {8, 8}, parameterCounts[2] = {1, 3};
  void* signalAddresses[2] = {signalA, &signalB};
  int32_t signalSizes[2] = {8, 4}, signalCounts[2] = {2, 1};
  void** pa = parameterAddresses;
  int32_t* ps = parameterSizes;
  int32_t* pc = parameterCounts;
  void** sa = signalAddresses;
  int32_t* ss = signalSizes;
  int32_t* sc = signalCounts;
  VexaAddressTableRefs refs{&numParameters, &pa, &ps, &pc, &numSignals, &sa, &ss, &sc};

  ModelStartup() {
    char pattern[] = "/tmp/vx_modelstartXXXXXX";
    folder = mkdtemp(pattern);
    VexaAdapter_SetAddressTables(&refs);
    getRtModelInstance()->setBasePath(Path(folder.c_str()));
  }
  ~ModelStartup() override {
    VexaAdapter_SetAddressTables(nullptr);
    getRtModelInstance()->setBasePath(Path());
    (void)std::system(("rm -rf '" + folder + "'").c_str());
  }
  void write(const char* name, const std::string& text) { std::ofstream(folder + "/" + name) << text; }
};

TEST_F(ModelStartup, FilesFillTheRegistryAndBlockPointsReachTheManager) {
  auto* manager = root.root().createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  ASSERT_NE(manager, nullptr);
  write("VexaAcquisitionSourcesCreator.data",
        record("model/sigA", "Signal", "-", 0, "F64", 2) + record("model/zin", "ZqInput", "In1", 1, "I32", 1));
  write("VexaRealTimeParametersCreator.data",
        record("model/gain", "Param", "-", 0, "F64", 1) + record("model/offsets", "Param", "-", 1, "F64", 3));
  write("VexaControlSignalsCreator.data", record("model/ctrl", "ZqOutput", "Out1", 16, "F64", 1));
  LogCapture errors;
  EXPECT_EQ(RodiZoModel_InitializeAcquisitionSources(nullptr), 0);
  EXPECT_EQ(RodiZoModel_InitializeParameters(nullptr), 0);  // no parameters service: not published
  EXPECT_EQ(RodiZoModel_InitializeAssociatedParametersInVector(control, sizeof control), 0);
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();

  auto sig = RodiZoModel_GetDataPoint("model/sigA", Vexa::InOrOut::OUTPUT);
  EXPECT_EQ(sig.value.getData(), signalA);
  EXPECT_EQ(sig.count, 2);
  EXPECT_EQ(RodiZoModel_GetDataPoint("model/offsets", Vexa::InOrOut::INPUT).value.getData(), offsets);
  EXPECT_EQ(RodiZoModel_GetDataPoint("model/ctrl", Vexa::InOrOut::INPUT).value.getData(), &control[2]);
  EXPECT_EQ(vexaParametersPathIdMapping().findItem(String("model/offsets"))->value, 1u);

  // The manager resolves the block points through the registrator's lookup.
  auto in = manager->getQueryResultInProcess(DataPointInfo("ZqInput:In1", String()), Vexa::InOrOut::INPUT);
  EXPECT_EQ(in.value.getData(), &signalB);
  auto out = manager->getQueryResultInProcess(DataPointInfo("ZqOutput:Out1", String()), Vexa::InOrOut::OUTPUT);
  EXPECT_EQ(out.value.getData(), &control[2]);

  // One acquisition source per signal, once the service has been found.
  auto* service = static_cast<Vexa::Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(getRtModelInstance()->loadAcquisitionSources(), STATUS_SUCCESS);
  ASSERT_NE(service->getSource("model/sigA"), nullptr);
  EXPECT_EQ(service->getSource("model/sigA")->getInput(), signalA);
  ASSERT_NE(service->getSource("model/zin"), nullptr);
}

}  // namespace
