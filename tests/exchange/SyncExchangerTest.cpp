// The exchanger base: the monitored wrappers, the monitoring data points, identifiers and
// initialisation from a configuration.
#include <gtest/gtest.h>

#include <climits>

#include "exchange/RecordingExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"

using namespace ExchangeTest;
using Vexa::InOrOut::INPUT;
using Vexa::InOrOut::OUTPUT;
using Monitoring = RTMethod;

namespace {

constexpr U64 kUntouched = ~U64(0);

// Warnings and errors while it lives, as "warning: text" and "error: text".
struct LevelLog : Log::DelegateRecord {
  std::vector<std::string> lines;
  LevelLog() {
    Log::delegateRegister("exchange-test", this);
    Log::enable("exchange-test", "*", Log::WARNING | Log::ERROR);
  }
  ~LevelLog() override { Log::delegateUnregister("exchange-test"); }
  Status write(int level, unsigned, const char* text) override {
    std::string line = (level == Log::ERROR ? "error: " : "warning: ") + std::string(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
    return STATUS_SUCCESS;
  }
};

void markDurations(Vexa::SyncExchanger& e) {
  for (U64& d : e.mMethodDurations) d = kUntouched;
}

// One step as the manager drives it: every wrapper once, a group of each direction.
void driveOneStep(Vexa::SyncExchanger& e) {
  e.callWaitUntilNextStep();
  e.callBeginNextStep();
  e.callWaitUntilReceiveDone(&e.mInputGroup);
  e.callReadyToReceive(&e.mInputGroup);
  e.callWaitUntilSendDone(&e.mOutputGroup);
  e.callReadyToSend(&e.mOutputGroup);
  e.callAfterIO();
}

struct WrapperCase {
  const char* name;
  bool monitoring;
  bool virtualIO;
};

class WrapperMatrix : public testing::TestWithParam<WrapperCase> {};

TEST_P(WrapperMatrix, CallsTheExchangerUnlessVirtualAndTimesOnlyWhenMonitoring) {
  const WrapperCase& c = GetParam();
  Trace trace;
  RecordingExchanger exchanger(trace);
  exchanger.mMonitoring = c.monitoring;
  exchanger.mVirtualIOActive = c.virtualIO;
  markDurations(exchanger);
  driveOneStep(exchanger);

  Trace all{"x waitUntilNextStep",           "x beginNextStep",        "x waitUntilReceiveDone in count=0",
            "x readyToReceive in count=0",   "x waitUntilSendDone out count=0", "x readyToSend out count=0",
            "x afterIO"};
  EXPECT_EQ(trace, c.virtualIO ? Trace{} : all);
  // With monitoring every one of the 13 durations is measured, around skipped calls too.
  for (int i = 0; i < Monitoring::Count; ++i) {
    if (c.monitoring) EXPECT_NE(exchanger.mMethodDurations[i], kUntouched) << "index " << i;
    else EXPECT_EQ(exchanger.mMethodDurations[i], kUntouched) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperMatrix,
                         testing::Values(WrapperCase{"Plain", false, false}, WrapperCase{"Virtual", false, true},
                                         WrapperCase{"Monitored", true, false},
                                         WrapperCase{"MonitoredVirtual", true, true}),
                         [](const testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

// Each wrapper writes its own indices and no other.
TEST(Wrappers, EachMonitoredWrapperStoresItsOwnIndices) {
  struct Case {
    const char* wrapper;
    void (*call)(Vexa::SyncExchanger&);
    std::vector<int> stored;
  };
  const Case cases[] = {
      {"callWaitUntilNextStep", [](Vexa::SyncExchanger& e) { e.callWaitUntilNextStep(); }, {8, 12}},
      {"callBeginNextStep", [](Vexa::SyncExchanger& e) { e.callBeginNextStep(); }, {0, 9}},
      {"callWaitUntilReceiveDone", [](Vexa::SyncExchanger& e) { e.callWaitUntilReceiveDone(&e.mInputGroup); }, {1}},
      {"callReadyToReceive", [](Vexa::SyncExchanger& e) { e.callReadyToReceive(&e.mInputGroup); }, {2, 3, 10}},
      {"callWaitUntilSendDone", [](Vexa::SyncExchanger& e) { e.callWaitUntilSendDone(&e.mOutputGroup); }, {4}},
      {"callReadyToSend", [](Vexa::SyncExchanger& e) { e.callReadyToSend(&e.mOutputGroup); }, {5, 6, 11}},
      {"callAfterIO", [](Vexa::SyncExchanger& e) { e.callAfterIO(); }, {7}},
  };
  for (const Case& c : cases) {
    Trace trace;
    RecordingExchanger exchanger(trace);
    exchanger.mMonitoring = true;
    markDurations(exchanger);
    c.call(exchanger);
    for (int i = 0; i < Monitoring::Count; ++i) {
      bool stored = std::find(c.stored.begin(), c.stored.end(), i) != c.stored.end();
      EXPECT_EQ(exchanger.mMethodDurations[i] != kUntouched, stored) << c.wrapper << " index " << i;
    }
  }
}

// Two groups of one direction in one step: the "(L)" span starts at the first wait and ends
// at the last ready; the next step's begin starts a new span.
TEST(Wrappers, TheLightSpanCoversEveryGroupOfTheStep) {
  Trace trace;
  RecordingExchanger exchanger(trace);
  exchanger.mMonitoring = true;
  Vexa::ConnectionGroup second(&exchanger);
  exchanger.callBeginNextStep();
  EXPECT_FALSE(exchanger.mExchToMdlStarted);
  exchanger.callWaitUntilReceiveDone(&exchanger.mInputGroup);
  EXPECT_TRUE(exchanger.mExchToMdlStarted);
  U64 spanStart = exchanger.mExchToMdlTimer.startCycles;
  exchanger.callReadyToReceive(&exchanger.mInputGroup);
  exchanger.callWaitUntilReceiveDone(&second);
  EXPECT_EQ(exchanger.mExchToMdlTimer.startCycles, spanStart);
  exchanger.callReadyToReceive(&second);
  EXPECT_EQ(exchanger.mExchToMdlTimer.startCycles, spanStart);
  EXPECT_EQ(exchanger.mMethodDurations[Monitoring::TransferExchangerToModelLight],
            exchanger.mExchToMdlTimer.stopCycles - spanStart);
  EXPECT_GE(exchanger.mExchToMdlTimer.stopCycles, exchanger.mMethodTimer.stopCycles);
  // The model-to-exchanger span is its own.
  EXPECT_FALSE(exchanger.mMdlToExchStarted);
  exchanger.callBeginNextStep();
  EXPECT_FALSE(exchanger.mExchToMdlStarted);
}

// Exchangers outside the system may pass any index; outside 0 to 12 nothing is written.
TEST(Timers, StopTimerOutsideTheIndicesWritesNothing) {
  for (int index : {-1, 13, 14, 1000, INT_MIN, INT_MAX}) {
    Trace trace;
    RecordingExchanger exchanger(trace);
    markDurations(exchanger);
    Timer before = exchanger.mMethodTimer;
    exchanger.stopTimer(RTMethod::Value(index));
    for (int i = 0; i < Monitoring::Count; ++i) EXPECT_EQ(exchanger.mMethodDurations[i], kUntouched) << index;
    EXPECT_EQ(exchanger.mMethodTimer.stopCycles, before.stopCycles) << index;
  }
  Trace trace;
  RecordingExchanger exchanger(trace);
  markDurations(exchanger);
  exchanger.startTimer();
  exchanger.stopTimer(Monitoring::WaitUntilNextStepLight);
  EXPECT_EQ(exchanger.mMethodDurations[12], exchanger.mMethodTimer.stopCycles - exchanger.mMethodTimer.startCycles);
}

struct PointCase {
  const char* id;
  Vexa::InOrOut::Type direction;
  int index;  // -1: the empty result
};

TEST(MonitoringDataPoints, OnlyTheExactIdentifierForOutputFindsADuration) {
  const PointCase cases[] = {
      {"SyncExchangerMonitoring/AfterIO", OUTPUT, 7},
      {"SyncExchangerMonitoring/BeginNextStep", OUTPUT, 0},
      {"SyncExchangerMonitoring/WaitUntilNextStep (L)", OUTPUT, 12},
      {"SyncExchangerMonitoring/TransferExchangerToModel (L)", OUTPUT, 10},
      {"SyncExchangerMonitoring/AfterIO", INPUT, -1},
      {"SyncExchangerMonitoring/AfterIO/x", OUTPUT, -1},
      {"SyncExchangerMonitoring/AfterIO/", OUTPUT, -1},
      {"SyncExchangerMonitoring/afterIO", OUTPUT, -1},
      {"SyncExchangerMonitoring/AfterIO ", OUTPUT, -1},
      {"SyncExchangerMonitoring/NoSuchMethod", OUTPUT, -1},
      {"SyncExchangerMonitoring/", OUTPUT, -1},
      {"SyncExchangerMonitoring", OUTPUT, -1},
      {"Monitoring/AfterIO", OUTPUT, -1},
      {"SyncExchangerMonitoringX/AfterIO", OUTPUT, -1},
      {"/AfterIO", OUTPUT, -1},
      {"AfterIO", OUTPUT, -1},
      {"", OUTPUT, -1},
  };
  Trace trace;
  RecordingExchanger exchanger(trace);
  for (const PointCase& c : cases) {
    Vexa::DataPoint::QueryResult r = exchanger.getDataPoint(c.id, c.direction);
    EXPECT_EQ(r.group, nullptr) << c.id;
    EXPECT_EQ(r.extraData.get(), nullptr) << c.id;
    EXPECT_EQ(r.count, 1) << c.id;
    if (c.index < 0) {
      EXPECT_EQ(r.value.getData(), nullptr) << c.id;
      EXPECT_EQ(r.value.getType(), nullptr) << c.id;
    } else {
      EXPECT_EQ(r.value.getData(), &exchanger.mMethodDurations[c.index]) << c.id;
      EXPECT_EQ(r.value.getType(), DescriptorHelper<U64>::getDescriptor()) << c.id;
    }
  }
}

TEST(MonitoringDataPoints, EveryDisplayNameNamesItsIndex) {
  Trace trace;
  RecordingExchanger exchanger(trace);
  for (int i = 0; i < Monitoring::Count; ++i) {
    String name = Vexa::SyncExchangerMonitoring::RT_METHOD_NAMES[i];
    EXPECT_EQ(Integer(Vexa::SyncExchangerMonitoring::retrieveRTMethodFromString(name)), i);
    Vexa::DataPoint::QueryResult r = exchanger.getDataPoint(String("SyncExchangerMonitoring/") + name, OUTPUT);
    EXPECT_EQ(r.value.getData(), &exchanger.mMethodDurations[i]) << name.get();
  }
  EXPECT_EQ(Integer(Vexa::SyncExchangerMonitoring::retrieveRTMethodFromString("WaitUntilNextStep (L)")), 12);
  for (const char* unknown : {"", "nope", "afterio", "AfterIO (L)", "BeginNextStep(L)"})
    EXPECT_EQ(Integer(Vexa::SyncExchangerMonitoring::retrieveRTMethodFromString(unknown)), -1) << unknown;
}

TEST(Identifiers, UniqueAndPrintableForms) {
  struct Case {
    std::vector<const char*> items;
    const char* unique;
    const char* printable;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"x"}, "x", "x / x"},
      {{"a", "b", "c"}, "a;b;c", "a / c"},
      {{"subsystem", "", "ssB"}, "subsystem;;ssB", "subsystem / ssB"},
  };
  for (const Case& c : cases) {
    Vexa::ExchangerId id;
    for (const char* item : c.items) id.pushBackItem(item);
    EXPECT_STREQ(Vexa::SyncExchanger::getUniqueID(id).get(), c.unique);
    EXPECT_STREQ(Vexa::SyncExchanger::getPrintableId(id).get(), c.printable);
    EXPECT_EQ(Vexa::idCounter(id), Integer(c.items.size()));
    for (int i = -1; i <= Integer(c.items.size()); ++i) {
      bool inside = i >= 0 && i < Integer(c.items.size());
      EXPECT_STREQ(Vexa::idAccessor(id, i).get(), inside ? c.items[i] : "") << i;
    }
  }
}

// An exchanger whose virtual-I/O support and hardware check a test chooses.
class ConfigurableExchanger : public RecordingExchanger {
 public:
  using RecordingExchanger::RecordingExchanger;
  bool supportsVirtual = false;
  std::vector<const char*> hardwareErrors;
  bool isVirtualIOModeSupported() const override {
    return supportsVirtual || RecordingExchanger::isVirtualIOModeSupported();
  }
  Status isCompatibleWithHardware(const Vexa::SyncExchangerConfig&, List<String>* errors) const override {
    for (const char* e : hardwareErrors) errors->pushBackItem(e);
    return hardwareErrors.empty() ? STATUS_SUCCESS : STATUS_FAILURE;
  }
};

TEST(Initialize, AppliesMonitoringVirtualIOAndTheHardwareCheck) {
  struct Case {
    const char* name;
    bool withConfig, monitoring, askVirtual, supportsVirtual;
    std::vector<const char*> hardwareErrors;
    Status status;
    bool monitoringAfter, virtualAfter;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no configuration", false, true, true, true, {}, STATUS_SUCCESS, false, false, {}},
      {"monitoring", true, true, false, true, {}, STATUS_SUCCESS, true, false, {}},
      {"virtual supported", true, false, true, true, {}, STATUS_SUCCESS, false, true,
       {"warning: Virtual IO mode enabled for test / x"}},
      {"virtual unsupported", true, false, true, false, {}, STATUS_SUCCESS, false, false,
       {"warning: Virtual IO mode is not suppported for test / x"}},
      {"hardware refused", true, true, true, true, {"no board", "no slot"}, STATUS_FAILURE, true, true,
       {"warning: Virtual IO mode enabled for test / x", "error: no board", "error: no slot"}},
  };
  for (const Case& c : cases) {
    Trace trace;
    ConfigurableExchanger exchanger(trace);
    exchanger.supportsVirtual = c.supportsVirtual;
    exchanger.hardwareErrors = c.hardwareErrors;
    // A configuration does not carry over an earlier virtual-I/O mode.
    exchanger.mVirtualIOActive = true;
    Vexa::SyncExchangerConfig config;
    config.syncExchangerMonitoring = c.monitoring;
    config.virtualIOMode = c.askVirtual;
    LevelLog log;
    EXPECT_EQ(exchanger.initialize(nullptr, c.withConfig ? &config : nullptr), c.status) << c.name;
    EXPECT_EQ(exchanger.mMonitoring, c.monitoringAfter) << c.name;
    EXPECT_EQ(exchanger.mVirtualIOActive, c.virtualAfter) << c.name;
    EXPECT_EQ(log.lines, c.log) << c.name;
  }
}

TEST(DefaultOperations, AnswerEmptyWithTheirWarnings) {
  Trace trace;
  RecordingExchanger exchanger(trace);
  LevelLog log;
  EXPECT_EQ(exchanger.createConfiguration(exchanger), nullptr);
  EXPECT_TRUE(exchanger.getDataPointIds().isEmpty());
  EXPECT_TRUE(exchanger.getDependentExchangers().isEmpty());
  EXPECT_TRUE(exchanger.getConnectionsInfos(exchanger).isEmpty());
  Vexa::SyncExchangerConfig config;
  List<String> errors;
  EXPECT_EQ(exchanger.isCompatibleWithHardware(config, &errors), STATUS_SUCCESS);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"warning: Default 'createConfiguration' implementation called.",
                                                 "warning: Default 'getDataPoints' implementation called.",
                                                 "warning: Default 'getConnectionsInfos' implementation called."}));
}

}  // namespace
