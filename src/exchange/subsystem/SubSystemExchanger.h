#pragma once
// The exchanger through which one subsystem's manager exchanges data points with the manager
// of another subsystem (its peer), in another thread of this process or in another process of
// this node. Two exchangers form a pair: the connecting side, made from this process's
// connection file, asks the peer's manager ("requestSyncExchanger") to make the activated side,
// which publishes a client object named after a Guid under its manager. Each connection's
// value then lives in one buffer that both sides' connections read or write; the variants
// (local memory, shared memory) say how buffers are named and how each step hands them over.
#include <atomic>
#include <cstddef>
#include <new>

#include "exchange/ConnectionGroup.h"
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "exchange/SyncExchanger.h"
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/text/Guid.h"
#include "system/text/String.h"
#include "system/threads/Atomic.h"

class Descriptor;
class SyncExchangerManager;

class SubSystemExchanger : public Vexa::SyncExchanger {
 public:
  class Client;
  // A wait hook that does nothing.
  struct SpinVyn {
    static void wait() {}
  };

  explicit SubSystemExchanger(const List<String>& id);
  // Takes this side's client out of the object tree and deletes it; releases the peer's
  // client handle (the peer's object lives on). Nothing is sent to the peer.
  ~SubSystemExchanger() override;

  // The peer's point of that direction as seen through this exchanger: its descriptor, its
  // element count and its extra data, with this exchanger's address as a non-null marker
  // value. The empty result, without any remote call, before the handshake.
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, Vexa::InOrOut::Type direction) override;
  // Validates the peer's point at the peer, reserves the buffer, has the peer connect its
  // point to it, then connects the local point to it in this exchanger's own groups. Null at
  // the first failing step (a rejected validation reserves nothing and registers nothing).
  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint& local, const DataPointInfo& remoteInfo,
                                            const Vexa::DataPoint::QueryResult& remoteResult,
                                            Vexa::InOrOut::Type direction,
                                            const Vexa::Modifiers::Modifier& modifier) override;

  // ---- operations of the variants, in slot order
  // The connecting side's handshake; peerManager designates the peer's manager, id is this
  // side's own address list (SubSystemExchangerFactory::buildLocalExchangerId).
  virtual Status connect(SyncExchangerManager* manager, const ObjectRef& peerManager, const List<String>& id) = 0;
  // The activated side's answer: publishes this side's client under guid.
  virtual Status activate(SyncExchangerManager* manager, const Guid& guid) = 0;
  // Reserves the buffer of count values of type and names it in ids (exactly the items of
  // the variant's buffer identifier); out takes the buffer's address and type.
  virtual Status getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) = 0;
  // The peer point's extra data through the peer client's "getSerializedExtraData".
  virtual Status getRemoteExtraData(String name, Vexa::InOrOut::Type direction,
                                    Vexa::SharedPtr<Vexa::DataPoint::ExtraData>& out);

  // ---- the common parts of the handshake and of connection creation
  // Sends "requestSyncExchanger" [id[0], id[1], id[2], the request's Guid (mRequestId, a new
  // one when none was chosen), this side's mode name] to the peer's manager, then takes the
  // handle of the client "<peer manager>/<GUID>", asked LOCAL, then MEMORY, then REMOTE as the
  // peer's manager is.
  Status connectToRemote(SyncExchangerManager* manager, const ObjectRef& peerManager, const List<String>& id);
  // Makes this side's client of class C, a child of manager named after guid's upper-case
  // text; -1 when it cannot be made or named.
  template <class C>
  Status createClient(SyncExchangerManager* manager, const Guid& guid);
  Status validateRemoteDataPoint(const Vexa::ConnectionPoint& local, const String& remoteId,
                                 const Vexa::ConnectionPoint& remote, Vexa::InOrOut::Type direction,
                                 const Vexa::Modifiers::Modifier& modifier);
  Status registerRemoteDataPoint(const String& remoteId, Vexa::InOrOut::Type direction, const List<String>& bufferIds);
  // Joins two resolved points in this exchanger's group of that direction; no remote step.
  Vexa::Connection* addConnection(const Vexa::ConnectionPoint& local, const Vexa::ConnectionPoint& exchangerPoint,
                                  Vexa::InOrOut::Type direction, const Vexa::Modifiers::Modifier& modifier);

  static void setFlag(Atomic& flag) { flag.exchange(1); }
  static void clearFlag(Atomic& flag) { flag.exchange(0); }

  // The opposite direction.
  static Vexa::InOrOut::Type opposite(Vexa::InOrOut::Type direction) {
    return direction == Vexa::InOrOut::INPUT ? Vexa::InOrOut::OUTPUT : Vexa::InOrOut::INPUT;
  }
  // The name of a thread mode ("UNKNOWN", "NON_VYN", "VYN"), and a mode from its name; false
  // for a name of no mode (mode unchanged).
  static String threadModeName(ThreadModes mode);
  static bool threadModeFromName(const String& name, ThreadModes& mode);

  // Whether the pair's synchronisation objects are in place on this side (published after
  // them: the step thread may ask while the peer's "link" arrives on another thread).
  bool isLinked() const { return mLinked.load(std::memory_order_acquire); }

  const ObjectPtr& getPeerClient() const { return mPeerClient; }
  Client* getClient() const { return mClient.edit(); }
  Vexa::InputGroup& getSubsystemInputGroup() { return mSubsystemInputGroup; }
  Vexa::OutputGroup& getSubsystemOutputGroup() { return mSubsystemOutputGroup; }

  // Raw addresses (local buffer identifiers, link data) are honoured only for a caller of this
  // process that holds one of these while it calls the peer's client through a local handle;
  // a call that arrives through a transport runs on another thread, where none is held.
  class InProcessCallScope {
   public:
    InProcessCallScope();
    ~InProcessCallScope();
    InProcessCallScope(const InProcessCallScope&) = delete;
    InProcessCallScope& operator=(const InProcessCallScope&) = delete;

   private:
    bool previous;
  };
  static bool isInProcessCall();

 protected:
  // Connections this exchanger creates: from the peer (input) and to the peer (output).
  Vexa::InputGroup mSubsystemInputGroup{this};
  Vexa::OutputGroup mSubsystemOutputGroup{this};
  // The peer's client (connecting side only).
  ObjectPtr mPeerClient;
  // The request that makes the pair (the Guid the activated side's client is named after): the
  // connecting side chooses it, the activated side is made for it. Null until then.
  Guid mRequestId;
  // This side's client (activated side only); owned, unless the tree it is in is cleared
  // first (the link then reads null).
  Link<Client> mClient;
  // Names client after guid under manager and keeps it; deletes it and gives -1 when that
  // fails (null client included).
  Status adoptClient(Client* client, SyncExchangerManager* manager, const Guid& guid);
  // Whether the peer client's handle is usable.
  bool hasPeerClient() const { return bool(mPeerClient); }
  // Whether a wait of the step protocol must give up: the simulation is being stopped.
  bool waitAbandoned() const { return isStopRequested(); }

  // ---- the start of a lock-step pair
  // A lock-step pair exchanging both ways would wait for each other's first output for ever:
  // at start each side hands over one output of the zero-filled buffers (one send hand-over),
  // so every input of step k reads the peer's output of step k - 1, on both sides. It runs
  // once, when this side is both linked and started: at start, or at the link on a side
  // started before it.
  // After the synchronisation objects are in place (initializeExchanger, linkToMaster).
  void markLinked();
  // start() of a lock-step variant.
  void requestPrime();
  // The hand-over of the zero-filled buffers.
  virtual void prime() {
    waitUntilSendDone(nullptr);
    readyToSend(nullptr);
  }

 private:
  void primeOnceWhenReady();
  std::atomic<bool> mLinked{false};
  std::atomic<bool> mStartRequested{false};
  std::atomic<bool> mPrimed{false};
};

// The activated side's remote-callable object: the connecting side looks up, checks and
// connects the activated side's data points through it. Directions travel as int (INPUT 0,
// OUTPUT 1) and are used as received; anything else is refused with -1.
class SubSystemExchanger::Client : public Object {
 public:
  Client() = default;
  ~Client() override = default;
  const Descriptor* getDescriptor() const override;
  // "SubSystemExchanger::Client": "getDataPoint", "validateDataPoint",
  // "getSerializedExtraData", "registerDataPoint".
  static const Descriptor* getClassDescriptor();

  void initialize(SyncExchangerManager* manager, SubSystemExchanger* exchanger) {
    mManager = manager;
    mExchanger = exchanger;
  }

  Status getDataPoint(const String& name, int direction, Link<Descriptor>* descriptorOut, int* countOut);
  Status validateDataPoint(const String& name, int direction);
  Status getSerializedExtraData(const String& name, int direction, String* textOut);
  Status registerDataPoint(const String& name, int direction, const List<String>& bufferIds);
  // Not reflected: for a connecting side in this process.
  Vexa::DataPoint::QueryResult getDataPointInProcess(const String& name, Vexa::InOrOut::Type direction);

  // The buffer the identifier names, which must hold byteCount bytes (the size of the point
  // being connected to it); null when it names none. None in this class.
  virtual void* getExchangedDataPoint(const List<String>& bufferIds, std::size_t byteCount);

  SyncExchangerManager* getManager() const { return mManager; }
  SubSystemExchanger* getExchanger() const { return mExchanger; }

 protected:
  SyncExchangerManager* mManager = nullptr;
  SubSystemExchanger* mExchanger = nullptr;

 private:
  // The process point of that name and direction; false (and an empty point) for an unknown
  // point or a direction that is neither 0 nor 1.
  bool lookUp(const String& name, int direction, Vexa::ConnectionPoint& out) const;
};

template <class C>
Status SubSystemExchanger::createClient(SyncExchangerManager* manager, const Guid& guid) {
  return adoptClient(new (std::nothrow) C(), manager, guid);
}
