#include "network/shm/SharedMemoryCommunication.h"

SharedMemoryPushCommunication::SharedMemoryPushCommunication(DeferredDelegates& delegates)
    : mComm(delegates, SharedMemoryClient::CURRENT_PROTOCOL) {}

Status SharedMemoryPushCommunication::connect(int) { return STATUS_FAILURE; }

void SharedMemoryPushCommunication::beginSend(Natural, U32, Writer*& writer) { writer = &mDataWriter; }

Status SharedMemoryPushCommunication::endSend() { return STATUS_SUCCESS; }

void SharedMemoryPushCommunication::disconnect() {}

SharedMemoryCommunication::SharedMemoryCommunication(DeferredDelegates& delegates)
    : mSharedMemoryClient(delegates, SharedMemoryClient::CURRENT_PROTOCOL), mPushClient(delegates) {}

SharedMemoryCommunication::~SharedMemoryCommunication() = default;

Status SharedMemoryCommunication::connect(int port) {
  mPort = port;
  return mSharedMemoryClient.connect(port);
}

Status SharedMemoryCommunication::connectPushCommunication() { return STATUS_FAILURE; }
