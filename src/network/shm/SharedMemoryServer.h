#pragma once
// Serves a process's object tree to the other processes of this machine through pairs of
// shared-memory rings. The server publishes "shared_memory" under the root; its method
// "connect" creates a connection: a request ring (the client writes), a reply ring (the
// server writes) and a thread that reads requests and answers them (SharedMemoryRequestParser).
//
// Lifetime: create it with new and hold it in a Vexa::SharedPtr before initialize; every live
// connection holds a share too. Call shutdown through a share, from a thread other than the
// deferred-delegates processing thread (it waits for the connection threads, which may wait
// on that thread), before the last share is dropped. Shutdown joins and deletes every
// connection, so the server goes with the owner's last share.
#include <atomic>

#include "framework/object/Object.h"
#include "framework/object/PushConnectionsManager.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"
#include "system/text/Guid.h"
#include "system/threads/Atomic.h"
#include "system/threads/Lock.h"
#include "system/threads/Thread.h"

class DeferredDelegates;
class SharedMemoryConnection;

class SharedMemoryServer : public Vexa::RefCounted {
 public:
  static constexpr int MINIMUM_PROTOCOL_VERSION = 1;
  static constexpr int MAXIMUM_PROTOCOL_VERSION = 1;

  // The object "shared_memory" under the root: the way in for clients. Owned by the tree; it
  // observes the server without keeping it.
  class Manager : public Object {
   public:
    // The text "connect" answers to an HTTP peer that is not on this machine.
    static constexpr const char* NOT_LOCAL_PEER = "connect is served to this machine's processes only";
    // The text when the live connections are at the server's limit.
    static constexpr const char* TOO_MANY_CONNECTIONS = "TooManyConnections";
    static constexpr const char* INVALID_PROTOCOL = "InvalidProtocol";

    const Descriptor* getDescriptor() const override;
    // "SharedMemoryServer::Manager" under Object: the methods "connect" and "getSupportedProtocol".
    static const Descriptor* getClassDescriptor();

    void initialize(SharedMemoryServer* server);
    // A new connection: its id and the Guids of its request and reply rings. -1 with error
    // "InvalidProtocol" for a protocol other than 1 (no id taken), with the refusal text for
    // a peer not on this machine or a full server, with the empty text once the server is
    // gone or shut down or when the rings cannot be made.
    Status connect(Integer protocol, Natural* id, Guid* requestRing, Guid* replyRing, String* error);
    // 1 and 1.
    Status getSupportedProtocol(Integer* minimum, Integer* maximum);
    // The server while it lives.
    Vexa::SharedPtr<SharedMemoryServer> getServer() { return mServer.lock(); }

   private:
    Vexa::WeakPtr<SharedMemoryServer> mServer;
  };

  // What a server accepts; defaults are the production values, tests change them before
  // initialize.
  struct Limits {
    // Live connections at once; "connect" beyond them is refused.
    int maxConnections = 64;
    // Makes a connection's rings: ring 0 the request ring, 1 the reply ring. Null: the
    // streams create them. Tests make a creation fail through it.
    Status (*createRing)(SharedMemoryStream& stream, const Guid& id, int ring) = nullptr;
  };

  SharedMemoryServer();
  ~SharedMemoryServer() override;
  SharedMemoryServer(const SharedMemoryServer&) = delete;
  SharedMemoryServer& operator=(const SharedMemoryServer&) = delete;

  // Publishes "shared_memory" under root and registers the MEMORY pointer search when the
  // process has none. Called once, by a holder of a share.
  void initialize(const Object* root, DeferredDelegates* delegates, Link<PushConnectionsManager> pushManager);
  // Stops the server, closes every connection's rings, then joins and deletes the
  // connections. A second call does nothing.
  void shutdown();

  // Takes a connection id (used up even on failure), then creates the two rings and starts
  // the connection's thread. -1 once shut down, at the connection limit (error set), or when
  // a ring or the thread cannot be made (nothing is left behind).
  Status createNewConnection(Natural& id, Guid& requestRing, Guid& replyRing, String* error = nullptr);
  // Called by a connection's thread as it ends: it leaves the live set and waits to be reaped.
  void unregisterConnection(SharedMemoryConnection* connection);

  DeferredDelegates* getDelegates() const { return mDelegates; }
  PushConnectionsManager* getPushConnectionsManager() const { return mPushConnectionManager.edit(); }
  bool isRunning() const { return mRunning.get() != 0; }
  // Live connections (not yet ended).
  int getConnectionCount() const;

  void setLimits(const Limits& limits) { mLimits = limits; }
  const Limits& getLimits() const { return mLimits; }

 private:
  // Joins and deletes the connections whose thread has ended. Not under mConnectionsLock.
  void reapEnded();

  DeferredDelegates* mDelegates = nullptr;
  Link<PushConnectionsManager> mPushConnectionManager;
  List<SharedMemoryConnection*> mConnections;
  // Ended connections, waiting to be joined and deleted.
  List<SharedMemoryConnection*> mEnded;
  mutable Lock mConnectionsLock;
  Atomic mRunning;
  Limits mLimits;
};

// One client's connection on the server side: the two rings and the thread that serves them.
class SharedMemoryConnection : public Thread {
 public:
  explicit SharedMemoryConnection(SharedMemoryServer* server);
  // Closes what is still open (no second close after a shutdown) and lets go of the server.
  ~SharedMemoryConnection() override;

  // Creates both rings as their creator and starts the thread (1 MiB of stack). False, with
  // both rings closed, when a ring or the thread cannot be made. id is not kept.
  bool create(Natural id);
  // Closes the request ring, then the reply ring; wakes the thread. Any thread, repeatable.
  void close();

  const Guid& getQueueTxId() const { return mQueueTxId; }
  const Guid& getQueueRxId() const { return mQueueRxId; }

 protected:
  Status body() override;

 private:
  // Serves requests while the ring holds some; false when the connection is over.
  bool serveRequests();

  Vexa::SharedPtr<SharedMemoryServer> mServer;
  Guid mQueueTxId;
  Guid mQueueRxId;
  SharedMemoryStream mStreamTx;
  SharedMemoryStream mStreamRx;
  BinaryReader mRequestReader;
  Writer mResponseWriter;
};
