#pragma once
// Subsystem exchangers whose peer is another process of this node, reached through the
// shared-memory object transport. Values lie in the connecting side's shared pages, which the
// peer's client opens by Guid; each step is handed over through four flags of a 512-byte
// segment (at least one side runs VYN) or four named events (both NON_VYN). The connecting
// side makes the segment or events and the first page before asking the peer for its partner,
// then hands their Guids over through the client's "link".
//
// Both exchangers' step operations stay no-ops until the pair is linked. A wait ends without
// the hand-over when the simulation is stopped or when the peer is gone (its process died or
// its exchanger was destroyed); the side then removes every name of the pair from the system
// at once, since a dead peer can no longer do it, and counts the loss (peerLostCount). A side
// stopped while it was not waiting on the pair (the model ended for another reason, such as
// its own link to the dead process) looks once more when it is uninitialised.
//
// Start-up: as every lock-step pair, each side hands over one output of the zero-filled pages
// once it is linked and started, so both sides read the peer's values one step late.
#include <atomic>
#include <string>
#include <vector>

#include "exchange/subsystem/SharedMemoryPages.h"
#include "exchange/subsystem/SharedMemorySync.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "system/core/Memory.h"

class BaseSharedMemoryExchanger : public SubSystemExchanger {
 public:
  class ExchangerClient;
  using SharedPage = SharedMemoryExchange::SharedPage;
  using ExchangedData = SharedMemoryExchange::PageStore;

  explicit BaseSharedMemoryExchanger(const List<String>& id) : SubSystemExchanger(id) {}
  ~BaseSharedMemoryExchanger() override;

  // The first page, the synchronisation objects, the peer's partner, then "link".
  Status connect(SyncExchangerManager* manager, const ObjectRef& peerManager, const List<String>& id) override;
  // The client, then the watch of the request's maker: from here on its death is seen (by
  // checkLinkedPeers) before it links, and this side removes what the maker made.
  Status activate(SyncExchangerManager* manager, const Guid& guid) override;
  // The buffer in this side's pages; ids takes [page Guid, offset].
  Status getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) override;

  // ---- operations of the variants, in slot order
  virtual Status initializeExchanger() = 0;
  virtual Status getLinkData(List<Guid>& out) = 0;
  // -1 for link data too short or objects that cannot be opened.
  virtual Status linkToMaster(const List<Guid>& in) = 0;

  void start() override { requestPrime(); }
  // Removes the pair's names first when the peer no longer holds its byte.
  void uninitialize() override;
  bool isPeerLost() const { return mPeerLost.load(std::memory_order_acquire); }
  const ExchangedData& getExchangedData() const { return mExchangedData; }
  // Pairs of this process whose peer was found gone.
  static int peerLostCount();
  // Tests the peer of every linked pair of this process, as the waits of the steps do, and of
  // every activated side still waiting for its link: a side that does not step yet (it waits
  // for its link or its connections) learns of a dead peer too, and removes the pair's names.
  // Set-up threads; peerLostCount afterwards.
  static int checkLinkedPeers();

 protected:
  // A wait's outcome: true when the hand-over came and the step may go on with the pair.
  bool handled(SharedMemoryExchange::WaitEnd end);
  // Removes the names of the synchronisation objects (the pages are done by the base).
  virtual void removeSyncNames() = 0;
  virtual bool peerAlive() const = 0;
  // The Guid texts the synchronisation objects are named after.
  virtual void appendSyncGuids(std::vector<std::string>& out) const = 0;
  // How many synchronisation objects' Guids the link data holds (named after the request).
  virtual Integer linkDataCount() const = 0;
  // Whether link data name the objects of this side's own request (any, when it was made for
  // none: a side linked by hand).
  bool isOwnRequestsLinkData(const List<Guid>& in) const;
  // Activated side before its link: holds its byte of the object whose other byte the
  // request's maker holds. -1 when there is none (a request made by hand).
  virtual Status watchRequestMaker() = 0;
  // The names of the synchronisation objects made for the request, unlinked by name: an
  // activated side whose maker died before the link opened none of them.
  virtual void removeRequestSyncNames() = 0;
  bool isWatched() const { return isLinked() || mWatchingMaker.load(std::memory_order_acquire); }
  // Starts the watch of the request's maker, where there is one.
  void watchMaker();
  // Linked: the pair is watched by checkLinkedPeers until it is uninitialised.
  void watchPeer();
  void unwatchPeer();
  // Every name of the pair, once: the pages of both sides and the synchronisation objects.
  void removePairNames();
  auto stopWaiting() const {
    return [this] { return waitAbandoned(); };
  }

  ExchangedData mExchangedData;
  std::atomic<bool> mPeerLost{false};
  // Activated, not linked yet, and the request's maker watched.
  std::atomic<bool> mWatchingMaker{false};
};

// The client a shared-memory activated side publishes: "link" and the pages it opened.
class BaseSharedMemoryExchanger::ExchangerClient : public SubSystemExchanger::Client {
 public:
  const Descriptor* getDescriptor() const override;
  // "BaseSharedMemoryExchanger::ExchangerClient" (superclass "SubSystemExchanger::Client"):
  // "link".
  static const Descriptor* getClassDescriptor();
  Status link(const List<Guid>& linkData);
  void* getExchangedDataPoint(const List<String>& bufferIds, std::size_t byteCount) override;
  SharedMemoryExchange::OpenedPages& getOpenedPages() { return mOpenedPages; }

 private:
  SharedMemoryExchange::OpenedPages mOpenedPages;
};

// How a flag variant polls: a tight loop (its thread owns its CPU) or yielding the CPU
// between two reads.
struct SharedSpinWait {
  static constexpr bool yields = false;
};
struct SharedYieldWait {
  static constexpr bool yields = true;
};

// The three flag variants share the segment and the protocol; only the wait differs.
template <class Wait>
class SharedMemoryFlagExchanger : public BaseSharedMemoryExchanger {
 public:
  using BaseSharedMemoryExchanger::BaseSharedMemoryExchanger;
  ~SharedMemoryFlagExchanger() override {
    // No test of the peer may read the watch once it is closed.
    unwatchPeer();
    mSyncSegment.close();
  }

  Status initializeExchanger() override;
  Status getLinkData(List<Guid>& out) override;
  Status linkToMaster(const List<Guid>& in) override;
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;
  const SharedMemoryExchange::SyncSegment& getSyncSegment() const { return mSyncSegment; }

 protected:
  void removeSyncNames() override { mSyncSegment.removeName(); }
  Status watchRequestMaker() override { return mSyncSegment.watchMaker(mRequestId); }
  void removeRequestSyncNames() override;
  bool peerAlive() const override { return mSyncSegment.peer().peerAlive(); }
  void appendSyncGuids(std::vector<std::string>& out) const override {
    out.push_back(mSyncSegment.getId().toString().get());
  }
  Integer linkDataCount() const override { return 1; }

 private:
  SharedMemoryExchange::SyncSegment mSyncSegment;
  void* mSendSync = nullptr;
  void* mReceiveSync = nullptr;
};

class SharedMemoryExchangerVynToVyn : public SharedMemoryFlagExchanger<SharedSpinWait> {
  using SharedMemoryFlagExchanger::SharedMemoryFlagExchanger;
};
class SharedMemoryExchangerVynToNonVyn : public SharedMemoryFlagExchanger<SharedSpinWait> {
  using SharedMemoryFlagExchanger::SharedMemoryFlagExchanger;
};
class SharedMemoryExchangerNonVynToVyn : public SharedMemoryFlagExchanger<SharedYieldWait> {
  using SharedMemoryFlagExchanger::SharedMemoryFlagExchanger;
};

class SharedMemoryExchangerNonVynToNonVyn : public BaseSharedMemoryExchanger {
 public:
  using Sync = SharedMemoryExchange::EventChannel;
  using BaseSharedMemoryExchanger::BaseSharedMemoryExchanger;
  ~SharedMemoryExchangerNonVynToNonVyn() override;

  Status initializeExchanger() override;
  Status getLinkData(List<Guid>& out) override;
  Status linkToMaster(const List<Guid>& in) override;
  // The four events of the two channels; -1 when any cannot be made or opened.
  Status setupEvents(Sync& local, Sync& remote, bool create);
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;
  const Sync& getLocalSync() const { return mLocalSync; }
  const Sync& getRemoteSync() const { return mRemoteSync; }

 protected:
  void removeSyncNames() override {
    mLocalSync.removeNames();
    mRemoteSync.removeNames();
  }
  Status watchRequestMaker() override;
  void removeRequestSyncNames() override;
  bool peerAlive() const override { return mWatch.peerAlive(); }
  void appendSyncGuids(std::vector<std::string>& out) const override {
    out.push_back(mLocalSync.id.toString().get());
    out.push_back(mRemoteSync.id.toString().get());
  }
  Integer linkDataCount() const override { return 2; }

 private:
  Sync mLocalSync;   // this side to the peer
  Sync mRemoteSync;  // the peer to this side
  SharedMemoryExchange::PeerWatch mWatch;
};

// The class the factory makes over one variant; nothing of its own.
template <class Variant>
class SharedMemoryExchanger final : public Variant {
 public:
  using Variant::Variant;
  static void* operator new(std::size_t size) noexcept {
    return createNew(size, 1, "Shared Memory Exchanger", __FILE__, __LINE__);
  }
  static void operator delete(void* memory) noexcept { Memory::release(memory); }
};

// The variant for (this side's mode, the peer's mode); null for a pair with UNKNOWN.
SubSystemExchanger* createSharedMemoryExchangerVariant(ThreadModes local, ThreadModes remote, const List<String>& id);
