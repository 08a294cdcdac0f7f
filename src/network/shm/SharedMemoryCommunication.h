#pragma once
// What one process holds to talk to the shared-memory server of another on this machine:
// the call client and the push side, each with its own server connection and rings. Shared
// by the object pointers and push connections of that endpoint; the last share disconnects
// both sides.
#include "framework/object/DeferredDelegates.h"
#include "network/shm/SharedMemoryClient.h"
#include "system/containers/SharedPtr.h"
#include "system/io/Writer.h"

// A second client whose request ring, once switched to push mode, carries push messages
// (a PushHeader and its body) and nothing else.
//
// No lock: one message, from beginSend to endSend, is complete before the next begins; the
// push connections sharing this side guarantee that. connect and disconnect are the owning
// communication's.
class SharedMemoryPushCommunication {
 public:
  explicit SharedMemoryPushCommunication(DeferredDelegates& delegates);
  SharedMemoryPushCommunication(const SharedMemoryPushCommunication&) = delete;
  SharedMemoryPushCommunication& operator=(const SharedMemoryPushCommunication&) = delete;

  // Connects its client to the server on port and switches the request ring to push mode;
  // 0 at once when connected already. -1 leaves it disconnected, to be tried again.
  Status connect(int port);
  // Starts one RAW_DATA message of size body bytes for the push connection pushId: flushes
  // what is pending, writes the header and hands out the writer that takes the body. Null
  // and nothing written when not connected or once the ring has closed.
  void beginSend(Natural pushId, U32 size, Writer*& writer);
  // Flushes the message; -1 when not connected or the ring has closed (the server died), so
  // that what was written was dropped.
  Status endSend();
  // Ends push mode with CLOSE_PUSH_MODE, then disconnects the client; nothing when not
  // connected.
  void disconnect();
  // True once the server has taken and applied every message written so far (it gives a
  // packet back only after applying what ends in it); false when not connected, when the
  // ring closes first, or after the delivery wait. For whoever is about to close a push
  // connection through another way to the server: frames still in the ring would then carry
  // an id it no longer knows.
  bool waitDelivered();
  // How long waitDelivered waits for a live server (tests whose server never reads).
  void setDeliveryWait(int ms) { mDeliveryWaitMs = ms; }
  static constexpr int DELIVERY_WAIT_MS = 10000;

  bool getIsConnected() const { return connected; }
  SharedMemoryClient& getClient() { return mComm; }

 private:
  // Connected, and the request ring still open.
  bool canSend();

  bool connected = false;
  int mDeliveryWaitMs = DELIVERY_WAIT_MS;
  SharedMemoryClient mComm;
  Writer mDataWriter;
};

class SharedMemoryCommunication : public Vexa::RefCounted {
 public:
  // Both sides built and disconnected.
  explicit SharedMemoryCommunication(DeferredDelegates& delegates);
  // Disconnects the push side, then the call client.
  ~SharedMemoryCommunication() override;

  // Records port and connects the call client to it; -1 at once when it cannot communicate.
  Status connect(int port);
  // Connects the push side on the port of the last connect unless it is connected already;
  // -1 before any connect, and when it cannot communicate.
  Status connectPushCommunication();
  virtual bool canCommunicate() const { return true; }

  SharedMemoryClient& getSharedMemoryClient() { return mSharedMemoryClient; }
  SharedMemoryPushCommunication& getPushClient() { return mPushClient; }
  int getPort() const { return int(mPort); }

 private:
  Integer mPort = 0;
  SharedMemoryClient mSharedMemoryClient;
  SharedMemoryPushCommunication mPushClient;
};

// Stands for an endpoint that could not be connected: never connects, so destroying it
// writes nothing and starts no thread.
class InvalidSharedMemoryCommunication : public SharedMemoryCommunication {
 public:
  explicit InvalidSharedMemoryCommunication(DeferredDelegates& delegates) : SharedMemoryCommunication(delegates) {}
  bool canCommunicate() const override { return false; }
};
