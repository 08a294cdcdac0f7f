#pragma once
// The configuration base of every exchanger and the small reflected records that travel beside
// it: the execution mode an exchanger asks for, thread modes, files and commands a
// configuration asks the platform to handle, the step-time payload and the overrun payload.
#include "framework/object/Object.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/Delegate.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class Descriptor;
class Field;

// How a thread of the data-exchange layer synchronises: event driven (NON_VYN) or busy
// polling on core mCpu (VYN).
struct ThreadMode {
  ThreadModes mMode = ThreadModes::UNKNOWN;
  U32 mCpu = 0;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
};

namespace Vexa {

// Where an exchanger runs: four 32-bit words, reflected without fields.
struct ExecutionMode {
  enum : U32 {
    DRIVE_PROCESS_THREAD = 0,  // paces the process's step thread (one exchanger at most)
    IN_PROCESS_THREAD = 1,     // called within the step protocol of the process's thread
    OWN_THREAD = 2             // runs in a slave simulation thread of its own
  };
  U32 mode = IN_PROCESS_THREAD;
  // With OWN_THREAD: 0 links the slave thread through a "slave" exchanger, anything else
  // through a "slave_async" one (1 also makes this exchanger the slave thread's pace).
  U32 slaveMode = 0;
  U32 threadMode = 0;  // with OWN_THREAD: the slave thread's ThreadModes value
  U32 threadCpu = 0;   // with OWN_THREAD: the slave thread's CPU

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
};
static_assert(sizeof(ExecutionMode) == 16, "four 32-bit words");

class SyncExchangerManager;

}  // namespace Vexa

class SyncExchangerFileToTransfer : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  Path mFilePath;
  SyncExchangerFileToTransferStep mStep = SyncExchangerFileToTransferStep::PRELOAD;
};

class SyncExchangerCommandsToExecute : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  String mCommandsToExecute;  // one command text
  SyncExchangerCommandsToExecuteStep mStep = SyncExchangerCommandsToExecuteStep::HOST_PRELOAD;
  SyncExchangerCommandsToExecutePlatform mTargetPlatform = SyncExchangerCommandsToExecutePlatform::WINDOWS;
};

// The payload of "TimeStepChanged": durations in nanoseconds.
struct StepTimings {
  U32 stepTime = 0;
  U32 simulationTime = 0;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
};

// The payload of overrun notifications, sent only when a flag is set.
struct OverrunStats {
  bool overrun = false;
  bool correcting = false;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
};

namespace Vexa {

// The configuration base of every exchanger. Derived configurations override the hooks to
// describe themselves; the base answers with defaults. Only "isValid" and
// "syncExchangerMonitoring" are reflected.
class SyncExchangerConfig : public Object {
 public:
  SyncExchangerConfig() = default;
  SyncExchangerConfig(const SyncExchangerConfig&) = default;
  SyncExchangerConfig& operator=(const SyncExchangerConfig&) = default;
  ~SyncExchangerConfig() override;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  virtual void fillDefaultValues() {}
  // Called by the manager before an exchanger is initialised from this configuration.
  virtual void update() {}
  virtual Status initialize() { return STATUS_SUCCESS; }
  virtual ExecutionMode getDesiredExecutionMode() const { return ExecutionMode(); }
  // Appends one text per problem.
  virtual Status validate(List<String>* errors) const;
  virtual void getFilesToTransfer(List<SyncExchangerFileToTransfer>&) const {}
  virtual void getCommandsToExecute(List<SyncExchangerCommandsToExecute>&) const {}
  virtual void getEnvironmentVariable(ListMap<String, String>&) const {}
  virtual void getFileDependencies(List<Path>&) const {}
  virtual void updateChildren() {}
  // "no_help" in the base; failure on a null argument.
  virtual Status getHelpPath(String* helpPath);
  virtual bool needToBeConnectedForPropertyTree() const { return false; }

  // The texts validate appends; success whatever validate returned (the answer is the
  // list), failure only on a null argument.
  Status getErrorList(List<String>* errors);
  String getSimulationId() const { return simulationId; }
  void setSimulationId(const String& id) { simulationId = id; }
  // Whether the dynamic class has a field with a change callback.
  bool isDynamicPropertyTreeChanger() const;
  void setPropertyTreeFieldChangedCallback(const Delegate<Status()>& callback) {
    propertyTreeFieldChangedCallback = callback;
  }
  // The change callback derived configurations attach to fields that shape the driver
  // property tree (the reflection core's change-callback form): calls the configuration's delegate
  // once; anything else, the field included, is ignored.
  static void propertyModifierChanged(const Instance& instance, const Field* field);
  // The process-wide integer "SyncExchangerConfigMode" in Globals, shared with plug-ins; 0
  // until the manager creates an exchanger. Null-safe: a process without a registry gets a
  // process-local integer.
  static Integer& getSyncExchangerConfigMode();

  Delegate<Status()> propertyTreeFieldChangedCallback;
  Path path;
  bool syncExchangerMonitoring = false;
  bool virtualIOMode = false;
  String simulationId;
  bool isValid = false;
};

}  // namespace Vexa
