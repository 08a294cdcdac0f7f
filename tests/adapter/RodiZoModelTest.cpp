// The registry's own registrations and lookups, and the block connection points.
#include <gtest/gtest.h>

#include "acquisition/AcqFixture.h"
#include "adapter/BlockId.h"
#include "adapter/RodiZoModel.h"
#include "adapter/ZqInOut.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/LogCapture.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptors.h"

namespace {

using Vexa::InOrOut::INPUT;
using Vexa::InOrOut::OUTPUT;

struct Registry : ::testing::Test {
  static void SetUpTestSuite() { (void)System::initialize(); }
  RodiZoModel model;
  double u[3] = {};
};

TEST_F(Registry, DirectionsHaveTheirOwnMapsAndRefuseDuplicates) {
  LogCapture errors;
  EXPECT_EQ(model.registerDataPoint("u", u, "F64", INPUT, 3), 1);
  EXPECT_EQ(model.registerDataPoint("u", &u[1], "F64", INPUT, 1), 0);
  EXPECT_EQ(errors.count("Error: Cannot register model InDataPoint, it is already present : u"), 1);
  EXPECT_EQ(model.registerDataPoint("u", &u[2], "F64", OUTPUT, 1), 1);
  EXPECT_EQ(model.registerDataPoint("u", u, "F64", OUTPUT, 1), 0);
  EXPECT_EQ(errors.count("Error: Cannot register model OutDataPoint, it is already present : u"), 1);
  EXPECT_EQ(model.registerDataPoint("v", u, "double", INPUT, 1), 0);
  EXPECT_EQ(errors.count("Error: Invalid data type double for element v"), 1);
  const size_t before = errors.lines.size();
  EXPECT_EQ(model.registerDataPoint("w", u, "F64", Vexa::InOrOut::Type(2), 1), 0);
  EXPECT_EQ(errors.lines.size(), before);

  auto in = model.getDataPointFromRegisteredList("u", INPUT);
  EXPECT_EQ(in.value.getData(), u);  // the first registration stayed
  EXPECT_EQ(in.count, 3);
  EXPECT_EQ(model.getDataPointFromRegisteredList("u", OUTPUT).value.getData(), &u[2]);
  auto miss = model.getDataPointFromRegisteredList("x", INPUT);
  EXPECT_FALSE(miss.isFound());
  EXPECT_EQ(miss.count, 1);
}

TEST_F(Registry, ManagerLookupReadsParametersInAndAcquisitionSourcesOut) {
  RodiZoModel* global = getRtModelInstance();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(getRtModelInstance(), global);
  ASSERT_EQ(global->registerDataPoint("only_registered", u, "F64", OUTPUT, 1), 1);
  RodiZoModel::DataPoints source;
  source.name = "sig";
  source.instance = Instance(&u[1], Descriptors::get("F64"));
  source.count = 2;
  global->mAcquisitionSources.insertItem(source.name, source);
  EXPECT_EQ(RodiZoModel_GetDataPoint("sig", OUTPUT).value.getData(), &u[1]);
  EXPECT_EQ(RodiZoModel_GetDataPoint("sig", OUTPUT).count, 2);
  EXPECT_FALSE(RodiZoModel_GetDataPoint("sig", INPUT).isFound());
  EXPECT_FALSE(RodiZoModel_GetDataPoint("only_registered", OUTPUT).isFound());
}

TEST(ZqInOutRegistrator, PointsAreFoundByKindKeyAndDirectionWithTheirBlockId) {
  ZqInOut::ConnectionRegistrator registrator;
  double in = 0, out[2] = {}, other = 0;
  {
    LogCapture errors;
    registrator.add("blk", 1, "ZqInput", nullptr);  // no point: registered without an address
    EXPECT_EQ(errors.count("Unable to register ZqInOut blocks: SyncExchangerManager does not exist"), 1);
    EXPECT_FALSE(registrator.mInitialized);
  }
  const ZqInOut inPoint(String(), Instance(&in, Descriptors::get("F64")));
  const ZqInOut outPoint(String(), Instance(out, Descriptors::get("F64")));
  const ZqInOut otherPoint(String(), Instance(&other, Descriptors::get("F64")));
  registrator.add("b1", 1, "ZqInput", &inPoint);
  registrator.add("b1", 2, "ZqOutput", &outPoint);
  registrator.add("b1", 1, "ZqOutput", &otherPoint);  // the first registration stays
  registrator.add("b2", 1, "zqinput", &otherPoint);   // not an input: letter case counts

  EXPECT_EQ(registrator.getDataPoint("ZqInput:b1", INPUT).value.getData(), &in);
  EXPECT_FALSE(registrator.getDataPoint("ZqInput:b1", OUTPUT).isFound());
  auto o = registrator.getDataPoint("ZqOutput:b1", OUTPUT);
  EXPECT_EQ(o.value.getData(), out);
  EXPECT_EQ(o.count, 2);
  EXPECT_EQ(registrator.getDataPoint("zqinput:b2", OUTPUT).value.getData(), &other);

  auto miss = registrator.getDataPoint("ZqInput:none", INPUT);
  EXPECT_FALSE(miss.isFound());
  EXPECT_EQ(miss.count, 1);
  auto* id = static_cast<BlockId*>(miss.extraData.get());
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id->dataPointId.get(), "ZqInput:none");

  LogCapture warnings(Log::WARNING);
  EXPECT_FALSE(registrator.getDataPoint("ZqInput:blk", INPUT).isFound());
  EXPECT_EQ(warnings.count("failed to find expected ZqInOut instance: \"ZqInput:blk\""), 1);
}

// The manager asks its secondary lookups in turn; a point stored without an address makes each
// installed copy of the registrator's lookup warn once, so the warnings count the copies.
TEST(ZqInOutRegistrator, InstallsOneLookupInTheManagerAcrossRepeatedInits) {
  ZqInOut::ConnectionRegistrator registrator;
  double value = 0;
  const ZqInOut point(String(), Instance(&value, Descriptors::get("F64")));
  {
    LogCapture errors;
    registrator.add("early", 1, "ZqOutput", &point);  // no root yet: stored all the same
    EXPECT_EQ(registrator.init(), STATUS_FAILURE);
    EXPECT_EQ(errors.count("Unable to register ZqInOut blocks: SyncExchangerManager does not exist"), 2);
  }
  acqtest::AcqRoot root(false);
  EXPECT_EQ(registrator.init(), STATUS_FAILURE);  // a root without the manager
  EXPECT_FALSE(registrator.mInitialized);
  auto* manager = root.root().createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  ASSERT_NE(manager, nullptr);
  {
    LogCapture dev(Log::DEV);
    registrator.add("empty", 1, "ZqOutput", nullptr);  // installs it
    for (int i = 0; i < 3; ++i) EXPECT_EQ(registrator.init(), STATUS_SUCCESS);
    registrator.add("late", 1, "ZqOutput", &point);
    EXPECT_EQ(dev.count("ZqInOut: callback registration... "), 1);
  }
  LogCapture warnings(Log::WARNING);
  EXPECT_FALSE(manager->getQueryResultInProcess(DataPointInfo("ZqOutput:empty", String()), OUTPUT).isFound());
  EXPECT_EQ(warnings.count("failed to find expected ZqInOut instance: \"ZqOutput:empty\""), 1);
  // The one lookup still answers for points stored before and after it was installed.
  EXPECT_EQ(manager->getQueryResultInProcess(DataPointInfo("ZqOutput:early", String()), OUTPUT).value.getData(), &value);
  EXPECT_EQ(manager->getQueryResultInProcess(DataPointInfo("ZqOutput:late", String()), OUTPUT).value.getData(), &value);
}

}  // namespace
