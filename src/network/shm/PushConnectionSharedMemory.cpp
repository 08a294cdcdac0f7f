#include "network/shm/PushConnectionSharedMemory.h"

PushConnectionSharedMemory::PushConnectionSharedMemory(const ObjectPtr& connection, Natural pushId,
                                                       const Vexa::SharedPtr<SharedMemoryCommunication>& communication,
                                                       const Descriptor* descriptor)
    : mConnection(connection), mPushId(pushId), mDescriptor(descriptor), mRemoteComm(communication) {}

PushConnectionSharedMemory::~PushConnectionSharedMemory() = default;

void PushConnectionSharedMemory::close() { connected = false; }

void PushConnectionSharedMemory::ownClose() { connected = false; }

Status PushConnectionSharedMemory::pushData(const InstanceList&) { return STATUS_FAILURE; }
