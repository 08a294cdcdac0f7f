// The parameters client against the "Parameters" plug-in behind a root, and without it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/AcqFixture.h"
#include "adapter/ParametersClient.h"
#include "adapter/RodiZoModel.h"
#include "framework/LogCapture.h"
#include "framework/reflection/Descriptors.h"

namespace {

std::mutex reportsLock;
std::vector<std::pair<std::string, double>> reports;
void onChange(const char* path, double value) {
  std::lock_guard<std::mutex> guard(reportsLock);
  reports.emplace_back(path, value);
}
size_t reportCount() {
  std::lock_guard<std::mutex> guard(reportsLock);
  return reports.size();
}

DataPointInstance point(const char* name, void* address, const char* type) {
  DataPointInstance p;
  p.name = name;
  p.instance = Instance(address, Descriptors::get(type));
  return p;
}

TEST(ParametersClient, WithoutTheServiceEveryCallAnswersItsFailureValue) {
  acqtest::AcqRoot root(false);
  double gain = 1;
  unsigned ids[1] = {0}, offsets[1] = {0};
  unsigned long long time = 0;
  LogCapture log(Log::WARNING | Log::ERROR);
  EXPECT_EQ(getParameterService(), nullptr);
  EXPECT_EQ(createRealTimeParameter(point("g", &gain, "F64")), STATUS_FAILURE);
  EXPECT_EQ(setPathIdParameterMapping(&vexaParametersPathIdMapping()), STATUS_FAILURE);
  EXPECT_EQ(getParameterUpdateCallback(), nullptr);
  EXPECT_EQ(updateRealTimeParameters(getParameterUpdateCallback(), &time), -1);
  EXPECT_EQ(updateNRTParameters(1, ids, offsets, 0), STATUS_FAILURE);
  EXPECT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&onChange)), -1);
  EXPECT_EQ(setRTParametersUpdateCallback(nullptr), -1);
  EXPECT_LE(log.count("no parameters service"), 1);  // said once per process
  EXPECT_EQ(log.lines.size(), size_t(log.count("no parameters service")));
}

// A set through the parameter's object reaches the model's memory at the next update, not
// before, and is reported to the model's callback afterwards.
TEST(ParametersClient, SetsReachTheModelAtTheNextUpdateAndAreReported) {
  acqtest::AcqRoot root;
  Object* service = getParameterService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(getParameterService(), service);
  ASSERT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&onChange)), 0);

  RodiZoModel model;
  double gain = 2;
  int32_t limits[2] = {3, 4};
  String text("not a parameter type");
  model.mParameters.insertItem("model/gain", RodiZoModel::DataPoints{point("model/gain", &gain, "F64"), false, 1, ""});
  model.mParameters.insertItem("model/limits",
                               RodiZoModel::DataPoints{point("model/limits", limits, "I32"), false, 2, ""});
  EXPECT_EQ(createRealTimeParameter(DataPointInstance{"t", Instance(&text, DescriptorHelper<String>::getDescriptor())}),
            STATUS_FAILURE);
  LogCapture errors;
  ASSERT_EQ(model.loadParameters(), STATUS_SUCCESS);
  ASSERT_EQ(model.loadParameters(), STATUS_SUCCESS);  // each parameter is created once
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();

  Object* gainObject = root.root().editChildObject(Name("parameters/model/gain"));
  Object* limitsObject = root.root().editChildObject(Name("parameters/model/limits"));
  ASSERT_NE(gainObject, nullptr);
  ASSERT_NE(limitsObject, nullptr);
  double read = 0;
  ASSERT_EQ(limitsObject->getFieldInstance("value", Instance(&read, DescriptorHelper<double>::getDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(read, 3.0);

  void* callback = getParameterUpdateCallback();
  ASSERT_NE(callback, nullptr);
  unsigned long long time = 1000;
  const size_t before = reportCount();
  double set = 7.5;
  ASSERT_EQ(gainObject->setFieldInstance("value", Instance(&set, DescriptorHelper<double>::getDescriptor())),
            STATUS_SUCCESS);
  set = -9;
  ASSERT_EQ(limitsObject->setFieldInstance("value", Instance(&set, DescriptorHelper<double>::getDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(gain, 2.0);  // not before the step
  EXPECT_EQ(updateRealTimeParameters(callback, &time), 0);
  EXPECT_EQ(gain, 7.5);
  EXPECT_EQ(limits[0], -9);
  EXPECT_EQ(limits[1], 4);
  EXPECT_TRUE(acqtest::waitFor([&] { return reportCount() >= before + 2; }));
  {
    std::lock_guard<std::mutex> guard(reportsLock);
    std::vector<std::pair<std::string, double>> got(reports.begin() + before, reports.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"model/gain", 7.5}, {"model/limits", -9}}));
  }
  gain = 1;  // the model's own write stays: a step without a pending set changes nothing
  EXPECT_EQ(updateRealTimeParameters(callback, &time), 0);
  EXPECT_EQ(gain, 1.0);

  EXPECT_EQ(updateNRTParameters(0, nullptr, nullptr, time), STATUS_SUCCESS);
  U64 nrt = 0;
  service->getFieldInstance("nrtUpdates", Instance(&nrt, DescriptorHelper<U64>::getDescriptor()));
  EXPECT_EQ(nrt, 1u);
  EXPECT_EQ(setPathIdParameterMapping(&vexaParametersPathIdMapping()), STATUS_SUCCESS);
}

TEST(ParametersClient, CallbackObjectWithoutCallbackDoesNothing) {
  RTParametersUpdateCallbackObject object;
  EXPECT_EQ(object.callCallback("p", 1.0), STATUS_SUCCESS);
  EXPECT_STREQ(RTParametersUpdateCallbackObject::getClassDescriptor()->getClassName().get(),
               "RTParametersUpdateCallbackObject");
}

}  // namespace
