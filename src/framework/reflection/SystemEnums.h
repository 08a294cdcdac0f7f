#pragma once
// The enum types of the system, each a class holding one 32-bit item value, described from
// its declaration text. Their declaration texts and registered names are fixed; the layers
// that own the nested ones (the sync exchanger manager and monitoring, the generic type
// handler) take them over under their own scope with a type alias.
#include "framework/reflection/EnumDescriptor.h"

#define VX_ENUM_TYPE_MEMBERS(Type)                                   \
  Type() = default;                                                 \
  Type(Value v) : value(v) {}                                       \
  operator Value() const { return value; }                          \
  static const Descriptor* getClassDescriptor();                    \
  const Descriptor* getDescriptor() const { return getClassDescriptor(); } \
  Value value = Value(0);

struct ThreadModes {
  enum Value : Integer { UNKNOWN, NON_VYN, VYN };
  VX_ENUM_TYPE_MEMBERS(ThreadModes)
};
// Log arguments of this type render through its descriptor, also on real-time threads.
inline const TextDescriptor* getTextDescriptor(const ThreadModes*) { return ThreadModes::getClassDescriptor(); }

struct SyncExchangerFileToTransferStep {
  enum Value : Integer { PRELOAD, POSTRESET };
  VX_ENUM_TYPE_MEMBERS(SyncExchangerFileToTransferStep)
};

struct SyncExchangerCommandsToExecuteStep {
  enum Value : Integer { HOST_PRELOAD, TARGET_PRELOAD, HOST_POSTRESET, TARGET_POSTRESET };
  VX_ENUM_TYPE_MEMBERS(SyncExchangerCommandsToExecuteStep)
};

struct SyncExchangerCommandsToExecutePlatform {
  enum Value : Integer { WINDOWS, INTEL_LINUX, ARM_LINUX, ALL_LINUX };
  VX_ENUM_TYPE_MEMBERS(SyncExchangerCommandsToExecutePlatform)
};

namespace Driver {
struct EventType {
  enum Value : Integer {
    NO_EVENT = 0,
    ASYNC_SHARED_MEM_OPEN,
    ASYNC_CONFIG_DONE,
    SYNC_FIFO_INITIALIZED,
    ASYNC_PROCESS_STOPPED,
    SYNC_STOP_PROCESS,
    ASYNC_INIT_DONE
  };
  VX_ENUM_TYPE_MEMBERS(EventType)
};
}  // namespace Driver

// Registered as "SyncExchangerManager::SEM_SimulationMode".
struct SEM_SimulationMode {
  enum Value : Integer { Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, SimWNoDataLoss, SimWLowPrio, Count };
  VX_ENUM_TYPE_MEMBERS(SEM_SimulationMode)
};

// Registered as "RTMethod"; values repeat (an index range's ends share their values).
struct RTMethod {
  enum Value : Integer {
    UnknownMethod = -1,
    StartIdx = 0,
    BeginNextStep = 0,
    WaitUntilReceiveDone = 1,
    TransferExchangerToModel = 2,
    ReadyToReceive = 3,
    WaitUntilSendDone = 4,
    TransferModelToExchanger = 5,
    ReadyToSend = 6,
    AfterIO = 7,
    WaitUntilNextStep = 8,
    EndIdx = 9,
    StartIdxLight = 9,
    BeginNextStepLight = 9,
    TransferExchangerToModelLight = 10,
    TransferModelToExchangerLight = 11,
    WaitUntilNextStepLight = 12,
    EndIdxLight = 13,
    Count = 13
  };
  VX_ENUM_TYPE_MEMBERS(RTMethod)
};

// Registered as "GenericTypeHandlerBase::SourceType".
struct SourceType {
  enum Value : Integer { _F64, _U64, _I64, _F32, _U32, _I32, _U16, _I16, _U8, _I8, _Char, _Boolean };
  VX_ENUM_TYPE_MEMBERS(SourceType)
};

#undef VX_ENUM_TYPE_MEMBERS

// The descriptors of the eight types above: SEM_SimulationMode, ThreadModes, RTMethod, then
// the sync exchanger steps and platform, Driver::EventType, SourceType.
List<const Descriptor*> getSystemEnumDescriptors();
