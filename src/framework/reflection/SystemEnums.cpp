#include "framework/reflection/SystemEnums.h"

const Descriptor* ThreadModes::getClassDescriptor() {
  return getEnumDescriptor<ThreadModes>("ThreadModes", "ThreadModes", "UNKNOWN, NON_VYN, VYN,");
}

const Descriptor* SyncExchangerFileToTransferStep::getClassDescriptor() {
  return getEnumDescriptor<SyncExchangerFileToTransferStep>(
      "SyncExchangerFileToTransferStep", "SyncExchangerFileToTransferStep", "PRELOAD, POSTRESET");
}

const Descriptor* SyncExchangerCommandsToExecuteStep::getClassDescriptor() {
  return getEnumDescriptor<SyncExchangerCommandsToExecuteStep>(
      "SyncExchangerCommandsToExecuteStep", "SyncExchangerCommandsToExecuteStep",
      "HOST_PRELOAD, TARGET_PRELOAD, HOST_POSTRESET, TARGET_POSTRESET");
}

const Descriptor* SyncExchangerCommandsToExecutePlatform::getClassDescriptor() {
  return getEnumDescriptor<SyncExchangerCommandsToExecutePlatform>(
      "SyncExchangerCommandsToExecutePlatform", "SyncExchangerCommandsToExecutePlatform",
      "WINDOWS, INTEL_LINUX, ARM_LINUX, ALL_LINUX");
}

const Descriptor* Driver::EventType::getClassDescriptor() {
  return getEnumDescriptor<EventType>("Driver::EventType", "EventType",
                                      "NO_EVENT = 0, ASYNC_SHARED_MEM_OPEN, ASYNC_CONFIG_DONE, SYNC_FIFO_INITIALIZED, "
                                      "ASYNC_PROCESS_STOPPED, SYNC_STOP_PROCESS, ASYNC_INIT_DONE");
}

const Descriptor* SEM_SimulationMode::getClassDescriptor() {
  return getEnumDescriptor<SEM_SimulationMode>(
      "SyncExchangerManager::SEM_SimulationMode", "SEM_SimulationMode",
      "Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, SimWNoDataLoss, SimWLowPrio, Count");
}

const Descriptor* RTMethod::getClassDescriptor() {
  return getEnumDescriptor<RTMethod>(
      "RTMethod", "RTMethod",
      "UnknownMethod = -1, StartIdx = 0, BeginNextStep = 0, WaitUntilReceiveDone = 1, TransferExchangerToModel = 2, "
      "ReadyToReceive = 3, WaitUntilSendDone = 4, TransferModelToExchanger = 5, ReadyToSend = 6, AfterIO = 7, "
      "WaitUntilNextStep = 8, EndIdx = 9, StartIdxLight = 9, BeginNextStepLight = 9, "
      "TransferExchangerToModelLight = 10, TransferModelToExchangerLight = 11, WaitUntilNextStepLight = 12, "
      "EndIdxLight = 13, Count = 13");
}

const Descriptor* SourceType::getClassDescriptor() {
  return getEnumDescriptor<SourceType>("GenericTypeHandlerBase::SourceType", "SourceType",
                                       "_F64, _U64, _I64, _F32, _U32, _I32, _U16, _I16, _U8, _I8, _Char, _Boolean");
}

List<const Descriptor*> getSystemEnumDescriptors() {
  List<const Descriptor*> list;
  for (const Descriptor* d :
       {SEM_SimulationMode::getClassDescriptor(), ThreadModes::getClassDescriptor(), RTMethod::getClassDescriptor(),
        SyncExchangerFileToTransferStep::getClassDescriptor(), SyncExchangerCommandsToExecuteStep::getClassDescriptor(),
        SyncExchangerCommandsToExecutePlatform::getClassDescriptor(), Driver::EventType::getClassDescriptor(),
        SourceType::getClassDescriptor()})
    list.pushBackItem(d);
  return list;
}

namespace {
// Start-up registration of the system's enum types.
bool registrator = getSystemEnumDescriptors().getCount() == 8;
}  // namespace
