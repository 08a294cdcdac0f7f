#pragma once
// The sending side of a push connection into another process over HTTP: each call writes one
// whole message (a PushHeader and its payload) into the push channel of the communication
// with that process. The receiving connection lives over there; this side only keeps a
// reference to it.
//
// No lock, like the channel: the push connections of one communication are used by one
// thread at a time, which their callers guarantee.
#include "framework/object/PushConnection.h"
#include "network/RemoteCommunication.h"
#include "system/io/Writer.h"

// Where a failed push payload is reported: the pushing operation's signature, its source and
// the lines of the two steps.
struct PushPayloadSite {
  const char* signature;
  const char* file;
  int binarizeLine;
  int statusLine;
};
// The binary forms of values, one after the other as type binarizes them, collected in
// payload (a writer without stream), so that a message's size is known before its header
// and a value that fails leaves the channel untouched. -1 after the report of the failed
// step.
Status binarizePushPayload(const InstanceList& values, const Descriptor* type, Writer& payload,
                           const PushPayloadSite& site);

class PushConnectionRemote : public PushConnection {
 public:
  // Made once the communication's push channel is in push mode.
  PushConnectionRemote(const ObjectPtr& connection, unsigned int pushId,
                       const Vexa::SharedPtr<RemoteCommunication>& communication, const Descriptor* type);
  // Writes nothing: the channel is the communication's and outlives this connection.
  ~PushConnectionRemote() override;

  // One message of the type without payload, flushed. -1 when the channel is gone or its
  // writer failed; the channel is then marked disconnected so that the next opening
  // switches a new one.
  Status pushMessage(PushHeader::Message::Type type) override;
  // All values in one RAW_DATA message, binarized with the connection's type, flushed; an
  // empty list writes nothing. A value that cannot be binarized writes nothing and reports;
  // a dead channel gives -1 as in pushMessage.
  Status pushData(const InstanceList& values) override;

  unsigned int getPushId() const { return mPushId; }

  bool connected = true;

 private:
  // The message header and payload on the channel, flushed; -1 as pushMessage.
  Status send(PushHeader::Message::Type type, const char* payload, Integer size);

  ObjectRef mConnection;
  Natural mPushId = 0;
  const Descriptor* mDescriptor = nullptr;
  Vexa::SharedPtr<RemoteCommunication> mRemoteComm;
  // The payload of each push, rewound for the next: one thread pushes at a time.
  Writer mPayload;
};
