#include "network/shm/SharedMemoryCommunication.h"

#include "framework/object/PushConnection.h"

// ---- SharedMemoryPushCommunication

SharedMemoryPushCommunication::SharedMemoryPushCommunication(DeferredDelegates& delegates)
    : mComm(delegates, SharedMemoryClient::CURRENT_PROTOCOL) {}

Status SharedMemoryPushCommunication::connect(int port) {
  if (connected) return STATUS_SUCCESS;
  if (mComm.connect(port) != STATUS_SUCCESS) return STATUS_FAILURE;
  // The server answers nothing to the switch: from here on the ring carries push messages.
  (void)mComm.openPushMode();
  mDataWriter.setStreamSource(mComm.getStreamTx());
  connected = true;
  return STATUS_SUCCESS;
}

bool SharedMemoryPushCommunication::canSend() { return connected && mComm.getStreamTx()->isOpen(); }

void SharedMemoryPushCommunication::beginSend(Natural pushId, U32 size, Writer*& writer) {
  // A closed ring (the server died, its watchdog closed it) takes nothing any more; without a
  // ring the writer would only collect the bytes in memory.
  writer = nullptr;
  if (!canSend()) return;
  // Bytes still pending from the previous message leave first.
  (void)mDataWriter.flushBuffer();
  PushHeader header;
  header.messageType = PushHeader::Message::RAW_DATA;
  header.pushId = pushId;
  header.size = size;
  header.write(mDataWriter);
  writer = &mDataWriter;
}

Status SharedMemoryPushCommunication::endSend() {
  (void)mDataWriter.flushBuffer();
  // A ring that closed while the message was written dropped it.
  return canSend() ? STATUS_SUCCESS : STATUS_FAILURE;
}

bool SharedMemoryPushCommunication::waitDelivered() {
  return connected && mComm.getStreamTx()->waitDrained(mDeliveryWaitMs);
}

void SharedMemoryPushCommunication::disconnect() {
  if (!connected) return;
  mDataWriter.setStreamSource(nullptr);
  mComm.closePushMode();
  // In push mode the server does not take the disconnect request as one; the closing of the
  // rings ends its connection.
  mComm.disconnect();
  connected = false;
}

// ---- SharedMemoryCommunication

SharedMemoryCommunication::SharedMemoryCommunication(DeferredDelegates& delegates)
    : mSharedMemoryClient(delegates, SharedMemoryClient::CURRENT_PROTOCOL), mPushClient(delegates) {}

SharedMemoryCommunication::~SharedMemoryCommunication() {
  mPushClient.disconnect();
  mSharedMemoryClient.disconnect();
}

Status SharedMemoryCommunication::connect(int port) {
  if (!canCommunicate()) return STATUS_FAILURE;
  mPort = port;
  return mSharedMemoryClient.connect(port);
}

Status SharedMemoryCommunication::connectPushCommunication() {
  if (mPushClient.getIsConnected()) return STATUS_SUCCESS;
  // Before any connect there is no port to go to.
  if (mPort == 0 || !canCommunicate()) return STATUS_FAILURE;
  return mPushClient.connect(int(mPort));
}
