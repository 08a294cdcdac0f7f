#include "network/shm/PushConnectionSharedMemory.h"

#include "network/PushConnectionRemote.h"
#include "system/io/Writer.h"

namespace {
const char* const kFile = "ComponentCommon/Network/SharedMemory/PushConnectionSharedMemory";
const char* const kPushData = "Status PushConnectionSharedMemory::pushData(const InstanceList &)";
}  // namespace

PushConnectionSharedMemory::PushConnectionSharedMemory(const ObjectPtr& connection, Natural pushId,
                                                       const Vexa::SharedPtr<SharedMemoryCommunication>& communication,
                                                       const Descriptor* descriptor)
    : mConnection(connection), mPushId(pushId), mDescriptor(descriptor), mRemoteComm(communication) {}

PushConnectionSharedMemory::~PushConnectionSharedMemory() { ownClose(); }

void PushConnectionSharedMemory::close() { ownClose(); }

void PushConnectionSharedMemory::ownClose() {
  if (!connected) return;
  // Closed before the call, so that the peer is told once whatever the call does.
  connected = false;
  // The server drops the connection's id with "close": what it has not applied by then
  // would arrive under an unknown id and end the push side of every pusher sharing it.
  if (mRemoteComm) (void)mRemoteComm->getPushClient().waitDelivered();
  List<const Argument*> none;
  (void)mConnection.callMethod("close", none);
}

Status PushConnectionSharedMemory::pushData(const InstanceList& values) {
  if (values.mCount <= 0) return STATUS_SUCCESS;
  // The peer's reader would end the push connection of every pusher on the ring for a frame
  // whose id it no longer knows.
  if (!connected || !mDescriptor || !mRemoteComm) return STATUS_FAILURE;
  mPayload.rewind();
  if (binarizePushPayload(values, mDescriptor, mPayload, PushPayloadSite{kPushData, kFile, 36, 37}) == STATUS_FAILURE)
    return STATUS_FAILURE;
  SharedMemoryPushCommunication& push = mRemoteComm->getPushClient();
  Writer* writer = nullptr;
  push.beginSend(mPushId, U32(mPayload.getCount()), writer);
  if (!writer) return STATUS_FAILURE;
  (void)writer->writeItems(mPayload.getData().getBegin(), mPayload.getCount());
  return push.endSend();
}
