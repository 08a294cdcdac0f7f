#include "network/PushConnectionRemote.h"

#include "system/core/Log.h"
#include "system/io/Writer.h"

namespace {
const char* const kFile = "ComponentCommon/Network/Remote/PushConnectionRemote";
const char* const kPushData = "Status PushConnectionRemote::pushData(const InstanceList &)";
}  // namespace

PushConnectionRemote::PushConnectionRemote(const ObjectPtr& connection, unsigned int pushId,
                                           const Vexa::SharedPtr<RemoteCommunication>& communication,
                                           const Descriptor* type)
    : mConnection(connection), mPushId(pushId), mDescriptor(type), mRemoteComm(communication) {}

PushConnectionRemote::~PushConnectionRemote() = default;

Status PushConnectionRemote::send(PushHeader::Message::Type type, const char* payload, Integer size) {
  RemoteCommunication* communication = mRemoteComm.get();
  if (!communication || !communication->getPushClient().getIsConnected()) return STATUS_FAILURE;
  RemotePushCommunication& channel = communication->getPushClient();
  Writer* writer = nullptr;
  channel.beginSend(type, mPushId, unsigned(size), writer);
  if (size > 0 && writer) writer->writeItems(payload, size);
  return channel.endSend();
}

Status PushConnectionRemote::pushMessage(PushHeader::Message::Type type) { return send(type, nullptr, 0); }

Status binarizePushPayload(const InstanceList& values, const Descriptor* type, Writer& payload,
                           const PushPayloadSite& site) {
  // Types of a fixed binary form write the whole list at once.
  if (type->binarizeRun(values, &payload)) {
    if (payload.getStatus() == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "writerData.getStatus()", site.signature, site.file, site.statusLine);
    return STATUS_SUCCESS;
  }
  StoredEnumerator<Instance> items;
  values.getEnumerable(items);
  Instance i;
  while (items->getNext(i)) {
    if (type->binarize(i, &payload) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "mDescriptor->binarize(i, &writerData)", site.signature, site.file,
                         site.binarizeLine);
    if (payload.getStatus() == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "writerData.getStatus()", site.signature, site.file, site.statusLine);
  }
  return STATUS_SUCCESS;
}

Status PushConnectionRemote::pushData(const InstanceList& values) {
  if (values.mCount <= 0) return STATUS_SUCCESS;
  if (!mDescriptor) return STATUS_FAILURE;
  // The payload is built whole first: the header needs its size.
  mPayload.rewind();
  if (binarizePushPayload(values, mDescriptor, mPayload, PushPayloadSite{kPushData, kFile, 18, 19}) == STATUS_FAILURE)
    return STATUS_FAILURE;
  return send(PushHeader::Message::RAW_DATA, mPayload.getData().getBegin(), mPayload.getCount());
}
