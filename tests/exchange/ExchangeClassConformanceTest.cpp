// The reflected records of the data-exchange layer through the conformance kit: the state
// their descriptors create, their copies and the sources they refuse; and the records read
// back through the layer's loader and translators.
#include "exchange/DataPointQueryResult.h"
#include "exchange/ExchangeSerializers.h"
#include "exchange/GenericTypeHandlerBase.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/serialization/JsonDecoder.h"
#include "system/io/Stream.h"

using Vexa::ExecutionMode;
using Vexa::SyncExchangerConfig;
using Vexa::DataPoint::ExtraData;

// A new object of the tree: no name, no parent, no flag.
inline void expectObjectDefault(const Object& o) {
  EXPECT_TRUE(o.getName().getFullName().isEmpty());
  EXPECT_EQ(o.getParent(), nullptr);
  EXPECT_FALSE(o.transient || o.notPersistent || o.isPlaceHolder());
}

template <>
struct ConformanceTraits<ThreadMode> {
  static constexpr const char* name = "ThreadMode";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ThreadMode& m) {
    EXPECT_EQ(m.mMode, ThreadModes::UNKNOWN);
    EXPECT_EQ(m.mCpu, 0u);
  }
  static void fill(ThreadMode& m) {
    m.mMode = ThreadModes::VYN;
    m.mCpu = 3;
  }
  static void expectCopied(const ThreadMode& to, const ThreadMode& from) {
    EXPECT_EQ(to.mMode, from.mMode);
    EXPECT_EQ(to.mCpu, from.mCpu);
  }
};

template <>
struct ConformanceTraits<ExecutionMode> {
  static constexpr const char* name = "Vexa::ExecutionMode";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ExecutionMode& m) {
    EXPECT_EQ(m.mode, 1u);
    EXPECT_EQ(m.slaveMode, 0u);
    EXPECT_EQ(m.threadMode, 0u);
    EXPECT_EQ(m.threadCpu, 0u);
  }
  static void fill(ExecutionMode& m) { m = ExecutionMode{ExecutionMode::OWN_THREAD, 1, ThreadModes::VYN, 5}; }
  static void expectCopied(const ExecutionMode& to, const ExecutionMode& from) {
    EXPECT_EQ(to.mode, from.mode);
    EXPECT_EQ(to.slaveMode, from.slaveMode);
    EXPECT_EQ(to.threadMode, from.threadMode);
    EXPECT_EQ(to.threadCpu, from.threadCpu);
  }
};

template <>
struct ConformanceTraits<SyncExchangerFileToTransfer> {
  static constexpr const char* name = "SyncExchangerFileToTransfer";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerFileToTransfer& f) {
    expectObjectDefault(f);
    EXPECT_TRUE(f.mFilePath.isEmpty());
    EXPECT_EQ(f.mStep, SyncExchangerFileToTransferStep::PRELOAD);
  }
  static void fill(SyncExchangerFileToTransfer& f) {
    f.mFilePath = "data/table.csv";
    f.mStep = SyncExchangerFileToTransferStep::POSTRESET;
  }
  static void expectCopied(const SyncExchangerFileToTransfer& to, const SyncExchangerFileToTransfer& from) {
    EXPECT_EQ(to.mFilePath, from.mFilePath);
    EXPECT_EQ(to.mStep, from.mStep);
  }
};

template <>
struct ConformanceTraits<SyncExchangerCommandsToExecute> {
  static constexpr const char* name = "SyncExchangerCommandsToExecute";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerCommandsToExecute& c) {
    expectObjectDefault(c);
    EXPECT_TRUE(c.mCommandsToExecute.isEmpty());
    EXPECT_EQ(c.mStep, SyncExchangerCommandsToExecuteStep::HOST_PRELOAD);
    EXPECT_EQ(c.mTargetPlatform, SyncExchangerCommandsToExecutePlatform::WINDOWS);
  }
  static void fill(SyncExchangerCommandsToExecute& c) {
    c.mCommandsToExecute = "load-bitstream fpga0";
    c.mStep = SyncExchangerCommandsToExecuteStep::TARGET_POSTRESET;
    c.mTargetPlatform = SyncExchangerCommandsToExecutePlatform::ALL_LINUX;
  }
  static void expectCopied(const SyncExchangerCommandsToExecute& to, const SyncExchangerCommandsToExecute& from) {
    EXPECT_EQ(to.mCommandsToExecute, from.mCommandsToExecute);
    EXPECT_EQ(to.mStep, from.mStep);
    EXPECT_EQ(to.mTargetPlatform, from.mTargetPlatform);
  }
};

template <>
struct ConformanceTraits<SyncExchangerConfig> {
  static constexpr const char* name = "Vexa::SyncExchangerConfig";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerConfig& c) {
    expectObjectDefault(c);
    EXPECT_FALSE(c.propertyTreeFieldChangedCallback.isValid());
    EXPECT_TRUE(c.path.isEmpty());
    EXPECT_FALSE(c.syncExchangerMonitoring);
    EXPECT_FALSE(c.virtualIOMode);
    EXPECT_TRUE(c.getSimulationId().isEmpty());
    EXPECT_FALSE(c.isValid);
  }
  static void fill(SyncExchangerConfig& c) {
    c.path = "configs/io.json";
    c.syncExchangerMonitoring = true;
    c.virtualIOMode = true;
    c.setSimulationId("sim-1");
    c.isValid = true;
  }
  // The whole record is copied, the members that are not reflected too.
  static void expectCopied(const SyncExchangerConfig& to, const SyncExchangerConfig& from) {
    EXPECT_EQ(to.path, from.path);
    EXPECT_EQ(to.syncExchangerMonitoring, from.syncExchangerMonitoring);
    EXPECT_EQ(to.virtualIOMode, from.virtualIOMode);
    EXPECT_EQ(to.getSimulationId(), from.getSimulationId());
    EXPECT_EQ(to.isValid, from.isValid);
  }
};

template <>
struct ConformanceTraits<StepTimings> {
  static constexpr const char* name = "StepTimings";
  using Base = void;
  using Derived = void;
  static void expectDefault(const StepTimings& t) {
    EXPECT_EQ(t.stepTime, 0u);
    EXPECT_EQ(t.simulationTime, 0u);
  }
  static void fill(StepTimings& t) {
    t.stepTime = 50000;
    t.simulationTime = 4294967295u;
  }
  static void expectCopied(const StepTimings& to, const StepTimings& from) {
    EXPECT_EQ(to.stepTime, from.stepTime);
    EXPECT_EQ(to.simulationTime, from.simulationTime);
  }
};

template <>
struct ConformanceTraits<OverrunStats> {
  static constexpr const char* name = "OverrunStats";
  using Base = void;
  using Derived = void;
  static void expectDefault(const OverrunStats& s) {
    EXPECT_FALSE(s.overrun);
    EXPECT_FALSE(s.correcting);
  }
  static void fill(OverrunStats& s) {
    s.overrun = true;
    s.correcting = true;
  }
  static void expectCopied(const OverrunStats& to, const OverrunStats& from) {
    EXPECT_EQ(to.overrun, from.overrun);
    EXPECT_EQ(to.correcting, from.correcting);
  }
};

template <>
struct ConformanceTraits<ExtraData> {
  static constexpr const char* name = "Vexa::DataPoint::ExtraData";
  using Base = void;
  using Derived = void;
  // A copy has counts of its own: no holder of the source holds it.
  static void expectDefault(const ExtraData& e) { EXPECT_FALSE(e.hasRefCountedData()); }
  static void fill(ExtraData&) {}
  static void expectCopied(const ExtraData& to, const ExtraData&) { EXPECT_FALSE(to.hasRefCountedData()); }
};

using ConnectionInfo = GenericTypeHandlerBase::ConnectionInfo;

template <>
struct ConformanceTraits<ConnectionInfo> {
  static constexpr const char* name = "GenericTypeHandlerBase::ConnectionInfo";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ConnectionInfo& i) {
    EXPECT_EQ(i.mSrcID, "Invalid");
    EXPECT_EQ(i.mDestID, "Invalid");
    EXPECT_TRUE(i.mContext.isEmpty());
    EXPECT_EQ(i.mSrcType, SourceType::_F64);
    EXPECT_EQ(i.mOffsetInBytes, 0u);
    EXPECT_EQ(i.mSrcSizeInBytes, 0u);
    EXPECT_EQ(i.mDuplicateIndex, -1);
    EXPECT_EQ(i.mAssignedCore, -1);
  }
  static void fill(ConnectionInfo& i) {
    i.mSrcID = "model/Gain/out";
    i.mDestID = "sink[3]";
    i.mContext = "rate 1";
    i.mSrcType = SourceType::_I16;
    i.mOffsetInBytes = 18;
    i.mSrcSizeInBytes = 2;
    i.mDuplicateIndex = 4;
    i.mAssignedCore = 3;
  }
  // A copy of the record takes all eight members, the duplicate index too.
  static void expectCopied(const ConnectionInfo& to, const ConnectionInfo& from) {
    EXPECT_EQ(to.mSrcID, from.mSrcID);
    EXPECT_EQ(to.mDestID, from.mDestID);
    EXPECT_EQ(to.mContext, from.mContext);
    EXPECT_EQ(to.mSrcType, from.mSrcType);
    EXPECT_EQ(to.mOffsetInBytes, from.mOffsetInBytes);
    EXPECT_EQ(to.mSrcSizeInBytes, from.mSrcSizeInBytes);
    EXPECT_EQ(to.mDuplicateIndex, from.mDuplicateIndex);
    EXPECT_EQ(to.mAssignedCore, from.mAssignedCore);
  }
};

using ExchangeBundle = ::testing::Types<ThreadMode, ExecutionMode, SyncExchangerFileToTransfer, SyncExchangerCommandsToExecute,
                                        SyncExchangerConfig, StepTimings, OverrunStats, ExtraData, ConnectionInfo>;
INSTANTIATE_TYPED_TEST_SUITE_P(Exchange, ReflectedClass, ExchangeBundle);

namespace {

TEST(ExchangeRecords, FieldsAndMarksOfTheDescriptors) {
  struct {
    const Descriptor* type;
    const char* fields;  // its own, in name order
    const char* superclass;
    bool transient;  // every field is
  } cases[] = {
      {ThreadMode::getClassDescriptor(), "mCpu mMode", "", false},
      {ExecutionMode::getClassDescriptor(), "", "", false},
      {SyncExchangerFileToTransfer::getClassDescriptor(), "mFilePath mStep", "Object", true},
      {SyncExchangerCommandsToExecute::getClassDescriptor(), "mCommandsToExecute mStep mTargetPlatform", "Object", true},
      {SyncExchangerConfig::getClassDescriptor(), "isValid syncExchangerMonitoring", "Object", true},
      {StepTimings::getClassDescriptor(), "simulationTime stepTime", "", false},
      {OverrunStats::getClassDescriptor(), "correcting overrun", "", false},
      {ExtraData::getClassDescriptor(), "", "", false},
      {ConnectionInfo::getClassDescriptor(),
       "mAssignedCore mContext mDestID mOffsetInBytes mSrcID mSrcSizeInBytes mSrcType", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->getClassName().get());
    EXPECT_TRUE(c.type->structureType);
    String names;
    for (const auto& entry : c.type->getFields()) {
      if (!names.isEmpty()) names.append(' ');
      names.append(entry.value.getName());
      EXPECT_EQ(bool(entry.value.transient), c.transient) << entry.value.getName().get();
    }
    EXPECT_STREQ(names.get(), c.fields);
    EXPECT_EQ(String(c.type->getSuperclass() ? c.type->getSuperclass()->getClassName().get() : ""), c.superclass);
  }
}

// The step-time payload travels as JSON text and is decoded back into a record.
TEST(ExchangeRecords, PayloadsDecodeBackIntoRecords) {
  StepTimings timings{50000, 100000};
  String json;
  ASSERT_EQ(instanceToString(Instance(&timings, StepTimings::getClassDescriptor()), json), STATUS_SUCCESS);
  StepTimings back;
  StringStream stream(&json, 1024);
  ASSERT_EQ(SingleValueLoader::loadFromStream<JsonDecoder>(&stream, back), STATUS_SUCCESS);
  EXPECT_EQ(back.stepTime, 50000u);
  EXPECT_EQ(back.simulationTime, 100000u);

  String document("[{\"version\":2},{\"Vexa::SyncExchangerConfig\":{\"syncExchangerMonitoring\":true}}]");
  StringStream configStream(&document, 1024);
  const SyncExchangerConfig* config = InstanceLoader<SyncExchangerConfig>::loadFromStream<JsonDecoder>(&configStream);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->syncExchangerMonitoring);
  config->getDescriptor()->deleteInstance(const_cast<SyncExchangerConfig*>(config));
}

// The duplicate index is no field: a record written as text and read back keeps its own.
TEST(ExchangeRecords, ConnectionInfoTextLeavesTheDuplicateIndex) {
  ConnectionInfo source;
  ConformanceTraits<ConnectionInfo>::fill(source);
  String text;
  ASSERT_EQ(instanceToString(Instance(&source, ConnectionInfo::getClassDescriptor()), text), STATUS_SUCCESS);
  ConnectionInfo target;
  target.mDuplicateIndex = 7;
  ASSERT_EQ(ConnectionInfo::getClassDescriptor()->set(Instance(&target, ConnectionInfo::getClassDescriptor()),
                                                      Instance(&text, getStringDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(target.mSrcID, "model/Gain/out");
  EXPECT_EQ(target.mSrcType, SourceType::_I16);
  EXPECT_EQ(target.mOffsetInBytes, 18u);
  EXPECT_EQ(target.mAssignedCore, 3);
  EXPECT_EQ(target.mDuplicateIndex, 7);
}

}  // namespace
