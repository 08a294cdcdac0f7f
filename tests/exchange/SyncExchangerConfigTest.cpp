// Exchanger configurations: the base answers, the hooks a derived configuration fills, the
// change callback and the process-wide configuration mode shared with plug-ins.
#include <gtest/gtest.h>

#include "exchange/SyncExchangerConfig.h"
#include "framework/LogCapture.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedArguments.h"
#include "system/core/Posix.h"

namespace {

using Vexa::SyncExchangerConfig;

// Fails after adding two texts.
struct FailingConfig : SyncExchangerConfig {
  Status validate(List<String>* errors) const override {
    errors->pushBackItem(String("first problem"));
    errors->pushBackItem(String("second problem"));
    return STATUS_FAILURE;
  }
};

struct Unrelated {
  Delegate<Status()> propertyTreeFieldChangedCallback;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Unrelated>::build("Test::UnrelatedToConfig", [](auto&) {});
  }
};

struct Counter {
  int calls = 0;
  Status changed() {
    ++calls;
    return STATUS_FAILURE;
  }
};

TEST(SyncExchangerConfig, BaseAnswersWithDefaults) {
  SyncExchangerConfig config;
  String help;
  EXPECT_EQ(config.getHelpPath(&help), STATUS_SUCCESS);
  EXPECT_EQ(help, "no_help");
  List<String> errors;
  EXPECT_EQ(config.getErrorList(&errors), STATUS_SUCCESS);
  EXPECT_EQ(errors.getCount(), 0);
  const Vexa::ExecutionMode mode = config.getDesiredExecutionMode();
  EXPECT_EQ(mode.mode, 1u);
  EXPECT_EQ(mode.slaveMode + mode.threadMode + mode.threadCpu, 0u);
  EXPECT_FALSE(config.needToBeConnectedForPropertyTree());
  EXPECT_FALSE(config.syncExchangerMonitoring || config.virtualIOMode || config.isValid);
  EXPECT_FALSE(config.isDynamicPropertyTreeChanger());
  config.setSimulationId("sim-7");
  EXPECT_EQ(config.getSimulationId(), "sim-7");

  // The reflected fields and methods, by name.
  const Descriptor* type = SyncExchangerConfig::getClassDescriptor();
  ASSERT_TRUE(type->getField("isValid") && type->getField("syncExchangerMonitoring"));
  EXPECT_TRUE(type->getField("isValid")->transient);
  EXPECT_EQ(type->getField("virtualIOMode"), nullptr);
  EXPECT_TRUE(type->getMethod("getHelpPath") && type->getMethod("getErrorList"));
}

TEST(SyncExchangerConfig, NullOutputsAreReportedFailures) {
  SyncExchangerConfig config;
  LogCapture log;
  EXPECT_EQ(config.getHelpPath(nullptr), STATUS_FAILURE);
  EXPECT_EQ(config.getErrorList(nullptr), STATUS_FAILURE);
  EXPECT_EQ(log.count("helpPath"), 1);
  EXPECT_EQ(log.count("errors"), 1);
}

TEST(SyncExchangerConfig, ErrorListIsTheAnswerWhateverValidateReturns) {
  FailingConfig config;
  List<String> errors;
  errors.pushBackItem(String("earlier"));
  EXPECT_EQ(config.getErrorList(&errors), STATUS_SUCCESS);
  ASSERT_EQ(errors.getCount(), 3);
  EXPECT_EQ(errors[1], "first problem");
  EXPECT_EQ(errors[2], "second problem");
}

TEST(SyncExchangerConfig, PropertyModifierChangedCallsOnlyAConfigurationsDelegate) {
  Counter counter;
  const Delegate<Status()> callback(&counter, &Counter::changed);
  SyncExchangerConfig config;
  FailingConfig derived;
  Unrelated unrelated;
  unrelated.propertyTreeFieldChangedCallback = callback;
  const Descriptor* configType = SyncExchangerConfig::getClassDescriptor();
  struct {
    const char* what;
    Instance instance;
    bool withCallback;
    int calls;
  } cases[] = {
      {"no descriptor", Instance(&config, nullptr), true, 0},
      {"unrelated type", Instance(&unrelated, Unrelated::getClassDescriptor()), true, 0},
      {"null object", Instance(nullptr, configType), true, 0},
      {"no callback", Instance(&config, configType), false, 0},
      {"configuration", Instance(&config, configType), true, 1},
      {"derived configuration", Instance(static_cast<SyncExchangerConfig*>(&derived), configType), true, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    counter.calls = 0;
    config.setPropertyTreeFieldChangedCallback(c.withCallback ? callback : Delegate<Status()>());
    derived.setPropertyTreeFieldChangedCallback(callback);
    SyncExchangerConfig::propertyModifierChanged(c.instance, nullptr);
    EXPECT_EQ(counter.calls, c.calls);
  }
}

// The manager sets the mode before creating an exchanger; a plug-in reading the key sees it.
TEST(SyncExchangerConfig, ConfigModeIsOneIntegerSharedWithPlugins) {
  Integer& mode = SyncExchangerConfig::getSyncExchangerConfigMode();
  // Whatever mode the tests before left, this one starts from 0 and leaves theirs.
  struct Restore {
    Integer& mode;
    Integer kept;
    ~Restore() { mode = kept; }
  } restore{mode, mode};
  mode = 0;
  EXPECT_EQ(&SyncExchangerConfig::getSyncExchangerConfigMode(), &mode);
  Posix::Lib plugin;
  ASSERT_EQ(plugin.load(Path(VX_CONFIG_MODE_PLUGIN)), STATUS_SUCCESS) << plugin.getError().get();
  auto read = reinterpret_cast<Integer* (*)()>(plugin.getProc("vxPluginConfigMode"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read(), &mode);
  mode = 1;
  EXPECT_EQ(*read(), 1);
  *read() = 2;
  EXPECT_EQ(SyncExchangerConfig::getSyncExchangerConfigMode(), 2);
}

}  // namespace
