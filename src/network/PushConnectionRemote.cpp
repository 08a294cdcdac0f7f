#include "network/PushConnectionRemote.h"

PushConnectionRemote::PushConnectionRemote(const ObjectPtr& connection, unsigned int pushId,
                                           const Vexa::SharedPtr<RemoteCommunication>& communication,
                                           const Descriptor* type)
    : mConnection(connection), mPushId(pushId), mDescriptor(type), mRemoteComm(communication) {}

PushConnectionRemote::~PushConnectionRemote() = default;

Status PushConnectionRemote::pushMessage(PushHeader::Message::Type) { return STATUS_FAILURE; }

Status PushConnectionRemote::pushData(const InstanceList&) { return STATUS_FAILURE; }

Status PushConnectionRemote::send(PushHeader::Message::Type, const char*, Integer) { return STATUS_FAILURE; }
