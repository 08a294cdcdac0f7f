#pragma once
// The sending side of a push connection into another process on this machine: the peer's
// connection object is negotiated and closed through an ordinary object pointer, while the
// frames travel over the push side of the shared-memory communication with that process.
//
// No lock: the push connections of one communication share its one push writer and are
// used by one thread at a time, which their callers guarantee.
#include "framework/object/PushConnection.h"
#include "network/shm/SharedMemoryCommunication.h"
#include "system/io/Writer.h"

class PushConnectionSharedMemory : public PushConnection {
 public:
  // Made once the communication's push side is connected; connected from the start.
  PushConnectionSharedMemory(const ObjectPtr& connection, Natural pushId,
                             const Vexa::SharedPtr<SharedMemoryCommunication>& communication,
                             const Descriptor* descriptor);
  // Closes first when still connected.
  ~PushConnectionSharedMemory() override;

  // Calls "close" on the peer's connection object once; its status is ignored.
  void close() override;
  void ownClose();
  // All values in one RAW_DATA frame, binarized with the connection's descriptor; an empty
  // list writes nothing. A value that cannot be binarized, or a closed connection, writes
  // nothing and gives -1; so does a push side whose ring has closed (the peer died), and a
  // push that was waiting for room when it closed.
  Status pushData(const InstanceList& values) override;

  bool isConnected() const { return connected; }
  Natural getPushId() const { return mPushId; }

 private:
  bool connected = true;
  ObjectRef mConnection;
  Natural mPushId = 0;
  const Descriptor* mDescriptor = nullptr;
  Vexa::SharedPtr<SharedMemoryCommunication> mRemoteComm;
  // The payload of each push, rewound for the next: one thread pushes at a time.
  Writer mPayload;
};
