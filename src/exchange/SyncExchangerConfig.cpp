#include "exchange/SyncExchangerConfig.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "system/core/Global.h"
#include "system/core/Log.h"

namespace {
Status reportFailure(const char* expression, const char* signature, int line) {
  return Log::report(STATUS_FAILURE, expression, signature, __FILE__, line);
}

template <class D, class C, class... A>
void addMethod(D& builder, const char* name, Status (C::*member)(A...)) {
  MethodBuilder method;
  method.create(member);
  builder.descriptor().addMethod(name, method);
}

template <class D, class C, class M>
void addTransientField(D& builder, const char* name, M C::*member) {
  builder.field(name, member)->transient = true;
}
}  // namespace

const Descriptor* ThreadMode::getClassDescriptor() {
  return ClassDescriptorBuilder<ThreadMode>::build("ThreadMode", [](auto& b) {
    b.field("mMode", &ThreadMode::mMode);
    b.field("mCpu", &ThreadMode::mCpu);
  });
}

namespace Vexa {
const Descriptor* ExecutionMode::getClassDescriptor() {
  return ClassDescriptorBuilder<ExecutionMode>::build("Vexa::ExecutionMode", [](auto&) {});
}
}  // namespace Vexa

const Descriptor* SyncExchangerFileToTransfer::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerFileToTransfer, Object>::build("SyncExchangerFileToTransfer", [](auto& b) {
    addTransientField(b, "mFilePath", &SyncExchangerFileToTransfer::mFilePath);
    addTransientField(b, "mStep", &SyncExchangerFileToTransfer::mStep);
  });
}

const Descriptor* SyncExchangerCommandsToExecute::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerCommandsToExecute, Object>::build(
      "SyncExchangerCommandsToExecute", [](auto& b) {
        addTransientField(b, "mCommandsToExecute", &SyncExchangerCommandsToExecute::mCommandsToExecute);
        addTransientField(b, "mStep", &SyncExchangerCommandsToExecute::mStep);
        addTransientField(b, "mTargetPlatform", &SyncExchangerCommandsToExecute::mTargetPlatform);
      });
}

const Descriptor* StepTimings::getClassDescriptor() {
  return ClassDescriptorBuilder<StepTimings>::build("StepTimings", [](auto& b) {
    b.field("stepTime", &StepTimings::stepTime);
    b.field("simulationTime", &StepTimings::simulationTime);
  });
}

const Descriptor* OverrunStats::getClassDescriptor() {
  return ClassDescriptorBuilder<OverrunStats>::build("OverrunStats", [](auto& b) {
    b.field("overrun", &OverrunStats::overrun);
    b.field("correcting", &OverrunStats::correcting);
  });
}

namespace Vexa {

SyncExchangerConfig::~SyncExchangerConfig() = default;

const Descriptor* SyncExchangerConfig::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerConfig, Object>::build("Vexa::SyncExchangerConfig", [](auto& b) {
    addTransientField(b, "syncExchangerMonitoring", &SyncExchangerConfig::syncExchangerMonitoring);
    addTransientField(b, "isValid", &SyncExchangerConfig::isValid);
    addMethod(b, "getHelpPath", &SyncExchangerConfig::getHelpPath);
    addMethod(b, "getErrorList", &SyncExchangerConfig::getErrorList);
  });
}

Status SyncExchangerConfig::validate(List<String>*) const { return STATUS_SUCCESS; }

Status SyncExchangerConfig::getHelpPath(String* helpPath) {
  if (!helpPath) return reportFailure("helpPath", "Status Vexa::SyncExchangerConfig::getHelpPath(String *)", __LINE__);
  *helpPath = "no_help";
  return STATUS_SUCCESS;
}

Status SyncExchangerConfig::getErrorList(List<String>* errors) {
  if (!errors) return reportFailure("errors", "Status Vexa::SyncExchangerConfig::getErrorList(List<String> *)", __LINE__);
  validate(errors);
  return STATUS_SUCCESS;
}

bool SyncExchangerConfig::isDynamicPropertyTreeChanger() const {
  const Descriptor* type = getDescriptor();
  return type && type->hasFieldWithChangeCallback();
}

void SyncExchangerConfig::propertyModifierChanged(const Instance& instance, const Field*) {
  if (!instance.descriptor || !instance.descriptor->isADescriptor(getClassDescriptor()) || !instance.instance) return;
  const SyncExchangerConfig* config = instance.get<SyncExchangerConfig>();
  if (!config->propertyTreeFieldChangedCallback.isValid()) return;
  config->propertyTreeFieldChangedCallback();
}

Integer& SyncExchangerConfig::getSyncExchangerConfigMode() {
  // A plain Integer under the key, so that a library reading the key directly finds one.
  static Global<Integer> shared("SyncExchangerConfigMode");
  static Integer* mode = [] {
    Integer* found = shared.get();
    // Without a registry (a test switch only) the process keeps an integer of its own.
    static Integer local = 0;
    return found ? found : &local;
  }();
  return *mode;
}

namespace {
// Registered at start-up, in this order, so that documents can name them from the first load.
[[maybe_unused]] const bool registrator = ThreadModes::getClassDescriptor() && ThreadMode::getClassDescriptor() &&
                                          ExecutionMode::getClassDescriptor() &&
                                          SyncExchangerFileToTransferStep::getClassDescriptor() &&
                                          SyncExchangerFileToTransfer::getClassDescriptor() &&
                                          SyncExchangerCommandsToExecuteStep::getClassDescriptor() &&
                                          SyncExchangerCommandsToExecutePlatform::getClassDescriptor() &&
                                          SyncExchangerCommandsToExecute::getClassDescriptor() &&
                                          SyncExchangerConfig::getClassDescriptor() &&
                                          StepTimings::getClassDescriptor() && OverrunStats::getClassDescriptor();
}  // namespace

}  // namespace Vexa
