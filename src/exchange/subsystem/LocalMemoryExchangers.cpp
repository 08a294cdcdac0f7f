#include "exchange/subsystem/LocalMemoryExchangers.h"

#include <cstdint>
#include <cstring>
#include <functional>

#include "exchange/ConnectionPoint.h"
#include "exchange/ExchangeReflection.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/threads/Thread.h"

namespace InOrOut = Vexa::InOrOut;
namespace DataPoint = Vexa::DataPoint;

namespace {
// A busy side looks at the stop request once per this many reads of a flag: rarely enough not
// to slow the spin, often enough (microseconds) to leave a wait at once on a stop.
constexpr unsigned kSpinsPerStopCheck = 256;
// A blocked wait on an event wakes this often to look at the stop request.
constexpr int kEventStopCheckMs = 20;

// A test of a flag that counts as a read-modify-write: a side that has just lowered its own
// flag sees the peer's latest value, so two sides testing at once cannot both pass.
bool testSet(Atomic& flag) { return flag.tryCompareAndSwap(1, 1); }

template <class Wait, class Ready>
bool waitFor(const SubSystemExchanger& exchanger, Ready ready) {
  for (unsigned spins = 0;; ++spins) {
    if (ready()) return true;
    if constexpr (Wait::yields) {
      Thread::yield();
      if (exchanger.isStopRequested()) return false;
    } else if (spins % kSpinsPerStopCheck == kSpinsPerStopCheck - 1 && exchanger.isStopRequested()) {
      return false;
    }
  }
}

// Until event is signalled (true) or the stop (false).
bool waitForEvent(const SubSystemExchanger& exchanger, Event& event) {
  while (event.waitForSignal(kEventStopCheckMs) == STATUS_FAILURE)
    if (exchanger.isStopRequested()) return false;
  return true;
}

bool isSignalled(Event& event) { return event.waitForSignal(0) == STATUS_SUCCESS; }

template <class Block>
Status adoptBlocks(const LocalLinkData& in, void*& send, void*& receive) {
  if (in.getCount() < 2 || in[0] == 0 || in[1] == 0) return STATUS_FAILURE;
  auto* master = reinterpret_cast<Block*>(static_cast<std::uintptr_t>(in[0]));
  auto* slave = reinterpret_cast<Block*>(static_cast<std::uintptr_t>(in[1]));
  master->owners.count.fetch_add(1, std::memory_order_relaxed);
  slave->owners.count.fetch_add(1, std::memory_order_relaxed);
  // This side writes into the block the connecting side reads, and the reverse.
  send = slave;
  receive = master;
  return STATUS_SUCCESS;
}

// Flag blocks come from the tracked allocation and go back to it.
template <class Block>
void destroyBlock(Block* block) {
  if (!block) return;
  block->~Block();
  Memory::release(block);
}

template <class Block>
Status makeBlocks(void*& send, void*& receive) {
  auto* master = createNew<Block>("Sync of master for Local memory Exchanger", __FILE__, __LINE__);
  auto* slave = createNew<Block>("Sync of slave for Local memory Exchanger", __FILE__, __LINE__);
  if (!master || !slave) {
    destroyBlock(master);
    destroyBlock(slave);
    return STATUS_FAILURE;
  }
  send = master;
  receive = slave;
  return STATUS_SUCCESS;
}

template <class Block>
void releaseBlocks(void*& send, void*& receive) {
  for (void** slot : {&send, &receive}) {
    auto* block = static_cast<Block*>(*slot);
    if (block && block->owners.count.fetch_sub(1, std::memory_order_acq_rel) == 1) destroyBlock(block);
    *slot = nullptr;
  }
}

Status linkDataOf(void* send, void* receive, LocalLinkData& out) {
  while (out.getCount() > 0) out.popBackItem();
  out.pushBackItem(U64(reinterpret_cast<std::uintptr_t>(send)));
  out.pushBackItem(U64(reinterpret_cast<std::uintptr_t>(receive)));
  return STATUS_SUCCESS;
}
}  // namespace

// ---- the base

BaseLocalMemoryExchanger::BaseLocalMemoryExchanger(const List<String>& id) : SubSystemExchanger(id) {}

BaseLocalMemoryExchanger::~BaseLocalMemoryExchanger() = default;

void BaseLocalMemoryExchanger::publishLink() {
  if (mSendSync && mReceiveSync) markLinked();
}

bool BaseLocalMemoryExchanger::peerIsInProcess() const {
  if (!hasPeerClient()) return false;
  Vexa::SharedPtr<ObjectPtr::Interface> target = *mPeerClient;
  return target && target->getLocalReference() != nullptr;
}

Status BaseLocalMemoryExchanger::connect(SyncExchangerManager* manager, const ObjectRef& peerManager,
                                         const List<String>& id) {
  if (connectToRemote(manager, peerManager, id) == STATUS_FAILURE) return STATUS_FAILURE;
  // Addresses mean something only inside this process.
  if (!peerIsInProcess()) return STATUS_FAILURE;
  if (initializeExchanger() == STATUS_FAILURE) return STATUS_FAILURE;
  LocalLinkData linkData;
  if (getLinkData(linkData) == STATUS_FAILURE) return STATUS_FAILURE;
  InProcessCallScope inProcess;
  return ObjectRef(mPeerClient).call(String("link"), linkData);
}

Status BaseLocalMemoryExchanger::activate(SyncExchangerManager* manager, const Guid& guid) {
  return createClient<ExchangerClient>(manager, guid);
}

Status BaseLocalMemoryExchanger::getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) {
  void* address = mExchangedData.addData(type, count);
  if (!address) return STATUS_FAILURE;
  while (ids.getCount() > 0) ids.popBackItem();
  ids.pushBackItem(addressToText(address));
  out = Instance(address, type);
  return STATUS_SUCCESS;
}

Status BaseLocalMemoryExchanger::getRemoteExtraData(String name, InOrOut::Type direction,
                                                    Vexa::SharedPtr<DataPoint::ExtraData>& out) {
  if (!peerIsInProcess()) return STATUS_FAILURE;
  Vexa::SharedPtr<ObjectPtr::Interface> target = *mPeerClient;
  Object* object = target ? const_cast<Object*>(target->getLocalReference()) : nullptr;
  Object* found = object ? object->editAsObject(Client::getClassDescriptor()) : nullptr;
  if (!found) return STATUS_FAILURE;
  out = static_cast<Client*>(found)->getDataPointInProcess(name, direction).extraData;
  return STATUS_SUCCESS;
}

Vexa::Connection* BaseLocalMemoryExchanger::executeCreateConnection(const Vexa::ConnectionPoint& local,
                                                                    const DataPointInfo& remoteInfo,
                                                                    const DataPoint::QueryResult& remoteResult,
                                                                    InOrOut::Type direction,
                                                                    const Vexa::Modifiers::Modifier& modifier) {
  if (!peerIsInProcess()) return nullptr;
  InProcessCallScope inProcess;
  return SubSystemExchanger::executeCreateConnection(local, remoteInfo, remoteResult, direction, modifier);
}

DataPoint::QueryResult BaseLocalMemoryExchanger::getDataQueryInExchangedData(const String&, const Instance& value,
                                                                             InOrOut::Type) {
  DataPoint::QueryResult result;
  result.value = value;
  return result;
}

String BaseLocalMemoryExchanger::addressToText(const void* address) {
  char digits[24];
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  String text;
  while (n > 0) text.append(digits[--n]);
  return text;
}

void* BaseLocalMemoryExchanger::addressFromText(const String& text) {
  const int count = text.getCount();
  const char* c = text.get();
  // Plain digits, no sign, no leading zero, nothing after.
  if (count < 1 || count > 20 || c[0] == '0') return nullptr;
  std::uintptr_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (c[i] < '0' || c[i] > '9') return nullptr;
    const std::uintptr_t digit = std::uintptr_t(c[i] - '0');
    if (value > (UINTPTR_MAX - digit) / 10) return nullptr;
    value = value * 10 + digit;
  }
  return reinterpret_cast<void*>(value);
}

// ---- the client

const Descriptor* BaseLocalMemoryExchanger::ExchangerClient::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* BaseLocalMemoryExchanger::ExchangerClient::getClassDescriptor() {
  return ClassDescriptorBuilder<ExchangerClient, SubSystemExchanger::Client>::build(
      "BaseLocalMemoryExchanger::ExchangerClient",
      [](auto& b) { Vexa::Reflection::addMethod(b, "link", &ExchangerClient::link); });
}

Status BaseLocalMemoryExchanger::ExchangerClient::link(const LocalLinkData& linkData) {
  // Addresses from another process are never taken.
  if (!isInProcessCall() || !mExchanger || linkData.getCount() < 2) return STATUS_FAILURE;
  return static_cast<BaseLocalMemoryExchanger*>(mExchanger)->linkToMaster(linkData);
}

void* BaseLocalMemoryExchanger::ExchangerClient::getExchangedDataPoint(const List<String>& bufferIds, std::size_t) {
  if (!isInProcessCall() || bufferIds.getCount() != 1) return nullptr;
  return addressFromText(bufferIds[0]);
}

// ---- atomic lock-step

template <class Wait>
LocalAtomicLockStepExchanger<Wait>::~LocalAtomicLockStepExchanger() {
  releaseBlocks<LocalLockStepBlock>(mSendSync, mReceiveSync);
}

template <class Wait>
Status LocalAtomicLockStepExchanger<Wait>::initializeExchanger() {
  if (makeBlocks<LocalLockStepBlock>(mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  setFlag(send()->consumed);
  setFlag(receive()->consumed);
  publishLink();
  return STATUS_SUCCESS;
}

template <class Wait>
Status LocalAtomicLockStepExchanger<Wait>::getLinkData(LocalLinkData& out) {
  return linkDataOf(mSendSync, mReceiveSync, out);
}

template <class Wait>
Status LocalAtomicLockStepExchanger<Wait>::linkToMaster(const LocalLinkData& in) {
  // Blocks are given once; a second link is refused.
  if (isLinked() || adoptBlocks<LocalLockStepBlock>(in, mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

template <class Wait>
bool LocalAtomicLockStepExchanger<Wait>::waitAndClear(Atomic& flag) {
  if (!waitFor<Wait>(*this, [&flag] { return flag.get() != 0; })) return false;
  clearFlag(flag);
  return true;
}

template <class Wait>
void LocalAtomicLockStepExchanger<Wait>::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (isLinked()) waitAndClear(receive()->dataReady);
}

template <class Wait>
void LocalAtomicLockStepExchanger<Wait>::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked()) setFlag(receive()->consumed);
}

template <class Wait>
void LocalAtomicLockStepExchanger<Wait>::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (isLinked()) waitAndClear(send()->consumed);
}

template <class Wait>
void LocalAtomicLockStepExchanger<Wait>::readyToSend(Vexa::ConnectionGroup*) {
  if (isLinked()) setFlag(send()->dataReady);
}

template class LocalAtomicLockStepExchanger<LocalSpinWait>;
template class LocalAtomicLockStepExchanger<LocalYieldWait>;

// ---- atomic asynchronous

template <class Wait>
LocalAtomicAsyncExchanger<Wait>::~LocalAtomicAsyncExchanger() {
  releaseBlocks<LocalAsyncBlock>(mSendSync, mReceiveSync);
}

template <class Wait>
Status LocalAtomicAsyncExchanger<Wait>::initializeExchanger() {
  if (makeBlocks<LocalAsyncBlock>(mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

template <class Wait>
Status LocalAtomicAsyncExchanger<Wait>::getLinkData(LocalLinkData& out) {
  return linkDataOf(mSendSync, mReceiveSync, out);
}

template <class Wait>
Status LocalAtomicAsyncExchanger<Wait>::linkToMaster(const LocalLinkData& in) {
  // Blocks are given once; a second link is refused.
  if (isLinked() || adoptBlocks<LocalAsyncBlock>(in, mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

template <class Wait>
void LocalAtomicAsyncExchanger<Wait>::start() {
  if (!isLinked()) return;
  setFlag(send()->sendIdle);
  setFlag(send()->receiveIdle);
}

template <class Wait>
void LocalAtomicAsyncExchanger<Wait>::readyToSend(Vexa::ConnectionGroup*) {
  if (!isLinked()) return;
  setFlag(send()->sendIdle);
  setFlag(send()->sentOnce);
}

template <class Wait>
void LocalAtomicAsyncExchanger<Wait>::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (!isLinked()) return;
  Atomic& own = send()->sendIdle;
  Atomic& peer = receive()->receiveIdle;
  for (;;) {
    clearFlag(own);
    if (testSet(peer)) return;
    // The peer is reading (or just began to): step back and let it finish.
    setFlag(own);
    if (!waitFor<Wait>(*this, [&peer] { return peer.get() != 0; })) return;
  }
}

template <class Wait>
void LocalAtomicAsyncExchanger<Wait>::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked()) setFlag(send()->receiveIdle);
}

template <class Wait>
void LocalAtomicAsyncExchanger<Wait>::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (!isLinked()) return;
  Atomic& sentOnce = receive()->sentOnce;
  if (!waitFor<Wait>(*this, [&sentOnce] { return sentOnce.get() != 0; })) return;
  Atomic& own = send()->receiveIdle;
  Atomic& peer = receive()->sendIdle;
  for (;;) {
    clearFlag(own);
    if (testSet(peer)) return;
    setFlag(own);
    if (!waitFor<Wait>(*this, [&peer] { return peer.get() != 0; })) return;
  }
}

template class LocalAtomicAsyncExchanger<LocalSpinWait>;

// ---- events, lock-step

LocalEventLockStepExchanger::~LocalEventLockStepExchanger() {
  releaseBlocks<LocalEventLockStepBlock>(mSendSync, mReceiveSync);
}

Status LocalEventLockStepExchanger::initializeExchanger() {
  if (makeBlocks<LocalEventLockStepBlock>(mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  send()->consumed.setSignal();
  receive()->consumed.setSignal();
  publishLink();
  return STATUS_SUCCESS;
}

Status LocalEventLockStepExchanger::getLinkData(LocalLinkData& out) { return linkDataOf(mSendSync, mReceiveSync, out); }

Status LocalEventLockStepExchanger::linkToMaster(const LocalLinkData& in) {
  // Blocks are given once; a second link is refused.
  if (isLinked() || adoptBlocks<LocalEventLockStepBlock>(in, mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

void LocalEventLockStepExchanger::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (isLinked() && waitForEvent(*this, receive()->dataReady)) receive()->dataReady.clearSignal();
}

void LocalEventLockStepExchanger::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked()) receive()->consumed.setSignal();
}

void LocalEventLockStepExchanger::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (isLinked() && waitForEvent(*this, send()->consumed)) send()->consumed.clearSignal();
}

void LocalEventLockStepExchanger::readyToSend(Vexa::ConnectionGroup*) {
  if (isLinked()) send()->dataReady.setSignal();
}

// ---- events, asynchronous

LocalEventAsyncExchanger::~LocalEventAsyncExchanger() { releaseBlocks<LocalEventAsyncBlock>(mSendSync, mReceiveSync); }

Status LocalEventAsyncExchanger::initializeExchanger() {
  if (makeBlocks<LocalEventAsyncBlock>(mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

Status LocalEventAsyncExchanger::getLinkData(LocalLinkData& out) { return linkDataOf(mSendSync, mReceiveSync, out); }

Status LocalEventAsyncExchanger::linkToMaster(const LocalLinkData& in) {
  // Blocks are given once; a second link is refused.
  if (isLinked() || adoptBlocks<LocalEventAsyncBlock>(in, mSendSync, mReceiveSync) == STATUS_FAILURE) return STATUS_FAILURE;
  publishLink();
  return STATUS_SUCCESS;
}

namespace {
// Lowers own once peer is signalled, as one step against the other side doing the same.
void enterWhenSignalled(const SubSystemExchanger& exchanger, LocalEventAsyncBlock* send,
                        LocalEventAsyncBlock* receive, Event& own, Event& peer) {
  std::mutex& turn = std::less<const void*>()(send, receive) ? send->turn : receive->turn;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(turn);
      if (isSignalled(peer)) {
        own.clearSignal();
        return;
      }
    }
    if (!waitForEvent(exchanger, peer)) return;
  }
}
}  // namespace

void LocalEventAsyncExchanger::start() {
  if (!isLinked()) return;
  send()->sendIdle.setSignal();
  send()->receiveIdle.setSignal();
}

void LocalEventAsyncExchanger::readyToSend(Vexa::ConnectionGroup*) {
  if (!isLinked()) return;
  send()->sendIdle.setSignal();
  send()->sentOnce.setSignal();
}

void LocalEventAsyncExchanger::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (isLinked()) enterWhenSignalled(*this, send(), receive(), send()->sendIdle, receive()->receiveIdle);
}

void LocalEventAsyncExchanger::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked()) send()->receiveIdle.setSignal();
}

void LocalEventAsyncExchanger::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (!isLinked() || !waitForEvent(*this, receive()->sentOnce)) return;
  enterWhenSignalled(*this, send(), receive(), send()->receiveIdle, receive()->sendIdle);
}
