// The parameters client against the "Parameters" plug-in behind a root, and without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/AcqFixture.h"
#include "adapter/ParametersClient.h"
#include "adapter/RodiZoModel.h"
#include "framework/LogCapture.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/TypedArguments.h"
#include "rtbase/AddressTableView.h"

// The host link's look-ups into the address tables (rtbase/AddressLookups.cpp), declared here:
// rtbase/Neighbours.h also declares the runtime's form of the parameters client, which the
// adapter's own header declares with its C++ signatures.
extern "C" {
unsigned VexaGetTotalNumParameters(void);
void VexaCopyParametersWithIdAndIndex(void* dst, unsigned n, unsigned skip);
void VexaSetParameterValueF64(unsigned id, unsigned element, double value);
}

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

Status setValue(Object* parameter, double value) {
  return parameter->setFieldInstance("value", Instance(&value, DescriptorHelper<double>::getDescriptor()));
}
double getValue(Object* parameter) {
  double value = -12345;
  parameter->getFieldInstance("value", Instance(&value, DescriptorHelper<double>::getDescriptor()));
  return value;
}
Integer parameterCount(Object* service) {
  Integer count = -1;
  service->getFieldInstance("parameterCount", Instance(&count, DescriptorHelper<Integer>::getDescriptor()));
  return count;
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

// The model steps on while the service goes: a peer writes false into the "activated" of the
// plug-in's description, or the root's shutdown deletes the tree. The step keeps the delegate
// it was given at start-up; it runs it no more (the address sanitizer would report the call
// into the freed service).
TEST(ParametersClient, StepLeavesTheServiceThatGoes) {
  const struct {
    const char* what;
    std::function<void(acqtest::AcqRoot&)> end;
  } ways[] = {
      {"\"activated\" written false",
       [](acqtest::AcqRoot& root) {
         EXPECT_EQ(acqtest::deactivate(root, "Parameters"), STATUS_SUCCESS);
         EXPECT_FALSE(acqtest::instanceOfService(root, "Parameters", "ParametersService"));
       }},
      {"the tree deleted", [](acqtest::AcqRoot& root) { root.root().deleteAllObjects(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    acqtest::AcqRoot root;
    ASSERT_NE(getParameterService(), nullptr);
    void* const callback = getParameterUpdateCallback();
    ASSERT_NE(callback, nullptr);
    unsigned long long time = 1000;
    EXPECT_EQ(updateRealTimeParameters(callback, &time), 0);
    way.end(root);
    EXPECT_EQ(updateRealTimeParameters(callback, &time), -1);
  }
}

// A call that arrives through a transport holds no in-process scope: the methods that take the
// model's addresses refuse it (its pointers would be the call's own temporaries) and publish
// nothing; the client's own calls pass.
TEST(ParametersClient, AddressMethodsRefuseCallersOutsideTheProcess) {
  acqtest::AcqRoot root;
  Object* service = getParameterService();
  ASSERT_NE(service, nullptr);
  double place = 1.5;
  String path("evil/p");
  ObjectPtr created;
  LogCapture errors(Log::ERROR);
  {
    List<const Argument*> arguments;
    arguments.pushBackItem(new TypedArgumentValue<String>(path));
    arguments.pushBackItem(new TypedArgumentPointer<double>(&place));
    arguments.pushBackItem(new TypedArgumentPointer<ObjectPtr>(&created));
    EXPECT_EQ(service->callMethodInner("createParameterF64", arguments), STATUS_FAILURE);
  }
  {
    List<const Argument*> arguments;
    arguments.pushBackItem(new TypedArgumentPointer<RodiZoModel::PathIdMap>(&vexaParametersPathIdMapping()));
    EXPECT_EQ(service->callMethodInner("SetPathIdMapping", arguments), STATUS_FAILURE);
  }
  EXPECT_FALSE(created);
  EXPECT_EQ(parameterCount(service), 0);
  EXPECT_EQ(root.root().getChildObject(Name("parameters/evil/p")), nullptr);
  EXPECT_EQ(errors.count("a call from outside it is refused"), 2);

  EXPECT_EQ(createRealTimeParameter(point("good/p", &place, "F64")), STATUS_SUCCESS);
  EXPECT_EQ(setPathIdParameterMapping(&vexaParametersPathIdMapping()), STATUS_SUCCESS);
  EXPECT_EQ(parameterCount(service), 1);
  EXPECT_NE(root.root().getChildObject(Name("parameters/good/p")), nullptr);
}

// A tool's double reaches a parameter of any type without undefined behaviour: NaN gives 0,
// integers saturate and cut toward zero, Booleans take non-zero as true, floats saturate to
// their largest finite value. Only the parameter's own bytes are written.
TEST(ParametersClient, SetsConvertToTheParameterTypeAsConnectionsDo) {
  struct Case {
    const char* type;
    double set;
    unsigned char expected[8];
    size_t size;
  };
  auto row = [](const char* type, double set, auto expected) {
    Case c{type, set, {}, sizeof expected};
    std::memcpy(c.expected, &expected, sizeof expected);
    return c;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      row("Boolean", nan, false),
      row("Boolean", 0.25, true),
      row("Boolean", -0.0, false),
      row("Boolean", -inf, true),
      row("Char", nan, char(0)),
      row("I8", 300, std::numeric_limits<signed char>::max()),
      row("I8", -1e9, std::numeric_limits<signed char>::min()),
      row("I8", -3.7, static_cast<signed char>(-3)),
      row("U8", -5, static_cast<unsigned char>(0)),
      row("U8", 255.9, static_cast<unsigned char>(255)),
      row("I16", 40000, std::numeric_limits<short>::max()),
      row("U16", 1e6, std::numeric_limits<unsigned short>::max()),
      row("I32", nan, 0),
      row("I32", 1e20, std::numeric_limits<int>::max()),
      row("I32", -inf, std::numeric_limits<int>::min()),
      row("U32", 4294967296.0, std::numeric_limits<unsigned>::max()),
      row("U32", -1, 0u),
      row("I64", 1e30, std::numeric_limits<long long>::max()),
      row("I64", nan, 0ll),
      row("U64", -1, 0ull),
      row("U64", inf, std::numeric_limits<unsigned long long>::max()),
      row("F32", 1e300, std::numeric_limits<float>::max()),
      row("F32", -inf, -std::numeric_limits<float>::infinity()),
      row("F32", nan, std::numeric_limits<float>::quiet_NaN()),
      row("F64", 1e300, 1e300),
  };
  unsigned char memories[std::size(cases)][8];
  acqtest::AcqRoot root;
  ASSERT_NE(getParameterService(), nullptr);
  void* callback = getParameterUpdateCallback();
  ASSERT_NE(callback, nullptr);
  unsigned long long time = 0;
  // The model's memory, declared before the root: the plug-in (its notifier too) reads it
  // until the root goes.
  std::memset(memories, 0x5A, sizeof memories);
  int n = 0;
  for (const Case& c : cases) {
    unsigned char* memory = memories[n];
    const std::string path = "convert/" + std::to_string(n++) + "/" + c.type;
    SCOPED_TRACE(path + " set " + std::to_string(c.set));
    ASSERT_EQ(createRealTimeParameter(point(path.c_str(), memory, c.type)), STATUS_SUCCESS);
    Object* parameter = root.root().editChildObject(Name(("parameters/" + path).c_str()));
    ASSERT_NE(parameter, nullptr);
    ASSERT_EQ(setValue(parameter, c.set), STATUS_SUCCESS);
    EXPECT_EQ(updateRealTimeParameters(callback, &time), 0);
    EXPECT_EQ(0, std::memcmp(memory, c.expected, c.size));
    for (size_t i = c.size; i < sizeof memories[0]; ++i) EXPECT_EQ(memory[i], 0x5A) << "byte " << i;
  }
}

// The host's parameter reads and writes and the plug-in's objects meet in one memory: the
// creator file's records point into the model's tables, so what a tool sets through the
// plug-in the host's paged read returns after the step, and what the host writes the
// plug-in's object shows.
TEST(ParametersClient, TheHostsParameterReadSeesWhatThePlugInSet) {
  double gain = 2, offsets[3] = {1, 2, 3};  // before the root, whose plug-in reads them
  acqtest::AcqRoot root;
  ASSERT_NE(getParameterService(), nullptr);
  uint32_t numParameters = 2, numSignals = 0;
  void* parameterAddresses[2] = {&gain, offsets};
  int32_t parameterSizes[2] = {8, 8}, parameterCounts[2] = {1, 3};
  void** pa = parameterAddresses;
  int32_t* ps = parameterSizes;
  int32_t* pc = parameterCounts;
  void** sa = nullptr;
  int32_t* ss = nullptr;
  int32_t* sc = nullptr;
  VexaAddressTableRefs refs{&numParameters, &pa, &ps, &pc, &numSignals, &sa, &ss, &sc};
  char pattern[] = "/tmp/vx_paramhostXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const VexaAddressTableRefs* before = VexaAdapter_GetAddressTables();
  VexaAdapter_SetAddressTables(&refs);
  struct Restore {
    const VexaAddressTableRefs* tables;
    std::string folder;
    ~Restore() {
      VexaAdapter_SetAddressTables(tables);
      (void)std::system(("rm -rf '" + folder + "'").c_str());
    }
  } restore{before, folder};
  std::ofstream(folder + "/VexaRealTimeParametersCreator.data")
      << "model/gain\nParameter\n-\n0\nF64\n1\nmodel/offsets\nParameter\n-\n1\nF64\n3\n";

  RodiZoModel model;
  model.setBasePath(Path(folder.c_str()));
  LogCapture errors(Log::WARNING | Log::ERROR);
  ASSERT_EQ(model.initializeParameters(AddressTableView::of(&refs, true)), STATUS_SUCCESS);
  ASSERT_EQ(model.loadParameters(), STATUS_SUCCESS);
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  Object* gainObject = root.root().editChildObject(Name("parameters/model/gain"));
  Object* offsetsObject = root.root().editChildObject(Name("parameters/model/offsets"));
  ASSERT_NE(gainObject, nullptr);
  ASSERT_NE(offsetsObject, nullptr);

  ASSERT_EQ(setValue(offsetsObject, 6.25), STATUS_SUCCESS);
  unsigned long long time = 0;
  ASSERT_EQ(updateRealTimeParameters(getParameterUpdateCallback(), &time), 0);
  // The host's page: records of entry, element and value.
  struct Record {
    uint32_t id, element;
    double value;
  } page[4];
  static_assert(sizeof(Record) == 16);
  ASSERT_EQ(VexaGetTotalNumParameters(), 4u);
  VexaCopyParametersWithIdAndIndex(page, 4, 0);
  EXPECT_EQ(page[0].id, 0u);
  EXPECT_EQ(page[0].value, 2.0);
  EXPECT_EQ(page[1].id, 1u);
  EXPECT_EQ(page[1].element, 0u);
  EXPECT_EQ(page[1].value, 6.25);
  EXPECT_EQ(page[2].value, 2.0);

  VexaSetParameterValueF64(0, 0, -1.5);
  EXPECT_EQ(getValue(gainObject), -1.5);
  EXPECT_EQ(getValue(offsetsObject), 6.25);
}

TEST(ParametersClient, CallbackObjectWithoutCallbackDoesNothing) {
  RTParametersUpdateCallbackObject object;
  EXPECT_EQ(object.callCallback("p", 1.0), STATUS_SUCCESS);
  EXPECT_STREQ(RTParametersUpdateCallbackObject::getClassDescriptor()->getClassName().get(),
               "RTParametersUpdateCallbackObject");
}

}  // namespace
