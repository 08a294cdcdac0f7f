#pragma once
// Subsystem exchangers whose peer lives in this process (another subsystem's thread, or a
// slave thread). The side that creates a connection reserves its buffer in its own value store
// and hands the buffer's address to the peer, so both sides transfer into and out of the same
// bytes. Each step is handed over through two flag blocks in ordinary memory, made by the
// connecting side and given to the activated side by address ("link"), swapped: each side's
// send block is the other side's receive block.
//
// Lock-step blocks: data-ready (offset 0) and consumed (offset 128), consumed preset to 1, so
// each side's first waitUntilSendDone passes and its first waitUntilReceiveDone waits for the
// peer's first output. Asynchronous blocks (one written by each side): receive-idle (0),
// send-idle (128), sent-once (256). Every wait also ends when the simulation is stopped.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "exchange/ExchangedData.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "system/core/Memory.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"

// Owners of a flag block: both sides of a pair; the last one to let go frees it.
struct LocalBlockOwners {
  std::atomic<int> count{1};
};

// Link data: the addresses of the two blocks, full width.
using LocalLinkData = List<U64>;

class BaseLocalMemoryExchanger : public SubSystemExchanger {
 public:
  class ExchangerClient;

  explicit BaseLocalMemoryExchanger(const List<String>& id);
  // Frees the value store; gives up this side's share of the flag blocks (the last of the
  // pair frees them).
  ~BaseLocalMemoryExchanger() override;

  // connectToRemote, the flag blocks, then "link" on the peer's client, which must be an
  // object of this process.
  Status connect(SyncExchangerManager* manager, const ObjectRef& peerManager, const List<String>& id) override;
  Status activate(SyncExchangerManager* manager, const Guid& guid) override;
  // The buffer in this side's value store; ids takes its address in decimal digits.
  Status getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) override;
  // Read from the peer's client directly (it is an object of this process).
  Status getRemoteExtraData(String name, Vexa::InOrOut::Type direction,
                            Vexa::SharedPtr<Vexa::DataPoint::ExtraData>& out) override;
  // The remote steps reach the peer's client in this process, where buffer addresses count.
  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint& local, const DataPointInfo& remoteInfo,
                                            const Vexa::DataPoint::QueryResult& remoteResult,
                                            Vexa::InOrOut::Type direction,
                                            const Vexa::Modifiers::Modifier& modifier) override;

  // ---- operations of the variants, in slot order
  // Makes both flag blocks (connecting side).
  virtual Status initializeExchanger() = 0;
  // [send block, receive block] (exactly two items).
  virtual Status getLinkData(LocalLinkData& out) = 0;
  // Adopts the connecting side's blocks, swapped; -1 for fewer than two items or a null one.
  virtual Status linkToMaster(const LocalLinkData& in) = 0;
  virtual Vexa::DataPoint::QueryResult getDataQueryInExchangedData(const String& name, const Instance& value,
                                                                   Vexa::InOrOut::Type direction);

  // A buffer identifier's text and back: plain unsigned decimal digits; null for anything else.
  static String addressToText(const void* address);
  static void* addressFromText(const String& text);

  void* getSendSync() const { return mSendSync; }
  void* getReceiveSync() const { return mReceiveSync; }
  const ExchangedData& getExchangedData() const { return mExchangedData; }

 protected:
  // Whether the peer's client is an object of this process (only then are addresses given).
  bool peerIsInProcess() const;
  template <class Block>
  static void share(Block* block) {
    if (block) block->owners.count.fetch_add(1, std::memory_order_relaxed);
  }
  template <class Block>
  static void release(Block* block) {
    if (block && block->owners.count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }

  // After the blocks were set by initializeExchanger or linkToMaster: linked once both are.
  void publishLink();

  ExchangedData mExchangedData;
  void* mSendSync = nullptr;
  void* mReceiveSync = nullptr;
};

// The client a local-memory activated side publishes: adds "link" and resolves address
// identifiers, both only for a caller of this process (SubSystemExchanger::InProcessCallScope).
class BaseLocalMemoryExchanger::ExchangerClient : public SubSystemExchanger::Client {
 public:
  const Descriptor* getDescriptor() const override;
  // "BaseLocalMemoryExchanger::ExchangerClient" (superclass "SubSystemExchanger::Client"):
  // "link".
  static const Descriptor* getClassDescriptor();
  Status link(const LocalLinkData& linkData);
  void* getExchangedDataPoint(const List<String>& bufferIds, std::size_t byteCount) override;
};

// ---- flag blocks (the owners' count lies after the flags)
struct LocalLockStepBlock {
  Atomic dataReady{0};  // offset 0
  Atomic consumed{0};   // offset 128
  LocalBlockOwners owners;
};
struct LocalAsyncBlock {
  Atomic receiveIdle{0};  // offset 0
  Atomic sendIdle{0};     // offset 128
  Atomic sentOnce{0};     // offset 256
  LocalBlockOwners owners;
};
struct LocalEventLockStepBlock {
  Event dataReady{false, false};
  Event consumed{false, false};
  LocalBlockOwners owners;
};
struct LocalEventAsyncBlock {
  // Taken (in the block of the lower address, the same for both sides) to test the peer's
  // idle event and lower one's own as one step.
  std::mutex turn;
  Event receiveIdle{false, false};
  Event sendIdle{false, false};
  Event sentOnce{false, false};
  LocalBlockOwners owners;
};

// How a side waits for a flag: a tight loop (its thread owns its CPU), or yielding between
// two reads (it shares one). Both give up when the simulation is stopped.
struct LocalSpinWait {
  static constexpr bool yields = false;
};
struct LocalYieldWait {
  static constexpr bool yields = true;
};

// The three atomic lock-step variants share the blocks and the protocol; only the wait differs.
template <class Wait>
class LocalAtomicLockStepExchanger : public BaseLocalMemoryExchanger {
 public:
  using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;
  ~LocalAtomicLockStepExchanger() override;
  Status initializeExchanger() override;
  Status getLinkData(LocalLinkData& out) override;
  Status linkToMaster(const LocalLinkData& in) override;
  void start() override { requestPrime(); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;

 private:
  LocalLockStepBlock* send() const { return static_cast<LocalLockStepBlock*>(mSendSync); }
  LocalLockStepBlock* receive() const { return static_cast<LocalLockStepBlock*>(mReceiveSync); }
  // Until flag is set (then cleared, true), or the stop (false).
  bool waitAndClear(Atomic& flag);
};

// The three atomic asynchronous variants: a side enters a transfer only once it has lowered
// its own idle flag and then still finds the peer's idle flag raised (both tests are read-
// modify-writes, so two sides testing at once cannot both get in).
template <class Wait>
class LocalAtomicAsyncExchanger : public BaseLocalMemoryExchanger {
 public:
  using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;
  ~LocalAtomicAsyncExchanger() override;
  Status initializeExchanger() override;
  Status getLinkData(LocalLinkData& out) override;
  Status linkToMaster(const LocalLinkData& in) override;
  void start() override;
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;

 private:
  LocalAsyncBlock* send() const { return static_cast<LocalAsyncBlock*>(mSendSync); }
  LocalAsyncBlock* receive() const { return static_cast<LocalAsyncBlock*>(mReceiveSync); }
};

class LocalEventLockStepExchanger : public BaseLocalMemoryExchanger {
 public:
  using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;
  ~LocalEventLockStepExchanger() override;
  Status initializeExchanger() override;
  Status getLinkData(LocalLinkData& out) override;
  Status linkToMaster(const LocalLinkData& in) override;
  void start() override { requestPrime(); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;

 private:
  LocalEventLockStepBlock* send() const { return static_cast<LocalEventLockStepBlock*>(mSendSync); }
  LocalEventLockStepBlock* receive() const { return static_cast<LocalEventLockStepBlock*>(mReceiveSync); }
};

// Events cannot be tested and lowered in one step; a mutex of the pair makes each side's test
// of the peer's idle event and the lowering of its own one step.
class LocalEventAsyncExchanger : public BaseLocalMemoryExchanger {
 public:
  using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;
  ~LocalEventAsyncExchanger() override;
  Status initializeExchanger() override;
  Status getLinkData(LocalLinkData& out) override;
  Status linkToMaster(const LocalLinkData& in) override;
  void start() override;
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override;
  void readyToReceive(Vexa::ConnectionGroup*) override;
  void waitUntilSendDone(Vexa::ConnectionGroup*) override;
  void readyToSend(Vexa::ConnectionGroup*) override;

 private:
  LocalEventAsyncBlock* send() const { return static_cast<LocalEventAsyncBlock*>(mSendSync); }
  LocalEventAsyncBlock* receive() const { return static_cast<LocalEventAsyncBlock*>(mReceiveSync); }
};

// The eight variants, named after (this side's mode, peer's mode) and lock-step or not.
#define VX_LOCAL_VARIANT(Name, Base)  \
  class Name : public Base {           \
   public:                             \
    explicit Name(const List<String>& id) : Base(id) {} \
  };
VX_LOCAL_VARIANT(LocalMemoryExchangerVynToVyn, LocalAtomicLockStepExchanger<LocalSpinWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerVynToNonVyn, LocalAtomicLockStepExchanger<LocalSpinWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerNonVynToVyn, LocalAtomicLockStepExchanger<LocalYieldWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerNonVynToNonVyn, LocalEventLockStepExchanger)
VX_LOCAL_VARIANT(LocalMemoryExchangerVynToVynAsync, LocalAtomicAsyncExchanger<LocalSpinWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerVynToNonVynAsync, LocalAtomicAsyncExchanger<LocalSpinWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerNonVynToVynAsync, LocalAtomicAsyncExchanger<LocalSpinWait>)
VX_LOCAL_VARIANT(LocalMemoryExchangerNonVynToNonVynAsync, LocalEventAsyncExchanger)
#undef VX_LOCAL_VARIANT

// What the subsystem factory makes over one of the four lock-step variants.
template <class Variant>
class LocalMemoryExchanger : public Variant {
 public:
  explicit LocalMemoryExchanger(const List<String>& id) : Variant(id) {}
  static void* operator new(std::size_t size) noexcept {
    return createNew(size, 1, "Local Memory Exchanger", __FILE__, __LINE__);
  }
  static void operator delete(void* memory) noexcept { Memory::release(memory); }
};

extern template class LocalAtomicLockStepExchanger<LocalSpinWait>;
extern template class LocalAtomicLockStepExchanger<LocalYieldWait>;
extern template class LocalAtomicAsyncExchanger<LocalSpinWait>;
