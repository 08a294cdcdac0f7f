// A driver plug-in for tests and demonstrations: an identifier and an exchanger factory
// registered under DRIVER_NAME when the library loads. Its configuration has "channels" data
// points on one board module.
#include "exchange/LoopbackExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/driver/DriverIdentification.h"
#include "exchange/driver/PropertyTree.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"

#ifndef DRIVER_NAME
#define DRIVER_NAME "TestDrv"
#endif

namespace {

class TestDrvConfig : public Vexa::SyncExchangerConfig {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<TestDrvConfig, Vexa::SyncExchangerConfig>::build(DRIVER_NAME "Config", [](auto& b) {
      b.field("channels", &TestDrvConfig::channels);
      b.field("reverse", &TestDrvConfig::reverse);
      b.field("lastRequest", &TestDrvConfig::lastRequest);
      MethodBuilder method;
      method.create(&TestDrvConfig::retrievePMUConfiguration);
      b.descriptor().addMethod("retrievePMUConfiguration", method);
    });
  }

  // Records what it was asked, so that a caller can read the request back from the copy.
  Status retrievePMUConfiguration(String first, String second, String third, String* errorText) {
    lastRequest = first + "," + second + "," + third;
    if (first == "fail") {
      if (errorText) *errorText = "no answer from the unit";
      return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
  }

  int channels = 4;
  // Makes the driver put its keys in the opposite order (the tree must not change).
  bool reverse = false;
  String lastRequest;
};

class TestDrvIdentifier : public Driver::DriverIdentifierBase {
 public:
  TestDrvIdentifier() { configDescriptorGetter = &TestDrvConfig::getClassDescriptor; }
  bool isConfigurableWithUI() const override { return true; }
  void fillPropertyTree(const Vexa::SyncExchangerConfig& config, Vexa::Memento& tree) override {
    const auto* own = static_cast<const TestDrvConfig*>(config.getAsObject(TestDrvConfig::getClassDescriptor()));
    const int channels = own ? own->channels : 0;
    const bool reverse = own && own->reverse;
    Driver::PropertyTreeMaker driver(tree, DRIVER_NAME, Driver::PropertyTree::DriverID);
    const char* info[][2] = {{"vendor", "vexa"}, {"version", "1.0"}, {"board", "loop"}};
    for (int i = 0; i < 3; ++i) {
      const int k = reverse ? 2 - i : i;
      driver.addInfo(info[k][0], info[k][1]);
    }
    Driver::PropertyTreeMaker board = driver.createChildModule("board", "Board", "board");
    for (int c = 0; c < channels; ++c) {
      Driver::PropertyTreeMaker::Extras extras;
      extras[Driver::PropertyTree::DataPointIdProperty] = String::format("%0", c);
      board.addDataPoint(String::format("ch%0", c),
                         c % 2 ? Driver::PropertyTreeParameters::DataPointType::OUTPUT
                               : Driver::PropertyTreeParameters::DataPointType::INPUT,
                         1, String(), false, "signal", extras);
    }
  }
};

Vexa::SyncExchanger* createExchanger(const List<String>& id) { return new LoopbackExchanger(id); }

TestDrvIdentifier identifier;

const bool registered = [] {
  TestDrvConfig::getClassDescriptor();
  Driver::DriverIdentification::registerDriver(DRIVER_NAME, &identifier);
  SyncExchangerManager::registerExchangerType(DRIVER_NAME, &createExchanger);
  return true;
}();

}  // namespace
