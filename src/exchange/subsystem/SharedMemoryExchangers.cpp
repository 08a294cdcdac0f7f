#include "exchange/subsystem/SharedMemoryExchangers.h"

#include <semaphore.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "exchange/ExchangeReflection.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "system/core/Log.h"

using namespace SharedMemoryExchange;

namespace {
std::atomic<int> gPeerLost{0};
// The linked pairs of the process, for checkLinkedPeers.
std::mutex gWatchedLock;
std::vector<BaseSharedMemoryExchanger*>& watched() {
  static std::vector<BaseSharedMemoryExchanger*> pairs;
  return pairs;
}
}  // namespace

// ---- base

BaseSharedMemoryExchanger::~BaseSharedMemoryExchanger() { unwatchPeer(); }

int BaseSharedMemoryExchanger::peerLostCount() { return gPeerLost.load(std::memory_order_acquire); }

void BaseSharedMemoryExchanger::watchPeer() {
  std::lock_guard<std::mutex> hold(gWatchedLock);
  auto& pairs = watched();
  if (std::find(pairs.begin(), pairs.end(), this) == pairs.end()) pairs.push_back(this);
}

void BaseSharedMemoryExchanger::unwatchPeer() {
  std::lock_guard<std::mutex> hold(gWatchedLock);
  auto& pairs = watched();
  pairs.erase(std::remove(pairs.begin(), pairs.end(), this), pairs.end());
}

int BaseSharedMemoryExchanger::checkLinkedPeers() {
  {
    std::lock_guard<std::mutex> hold(gWatchedLock);
    for (BaseSharedMemoryExchanger* pair : watched())
      if (pair->isWatched() && !pair->isPeerLost() && !pair->peerAlive()) pair->handled(WaitEnd::PeerLost);
  }
  return peerLostCount();
}

Status BaseSharedMemoryExchanger::connect(SyncExchangerManager* manager, const ObjectRef& peerManager,
                                          const List<String>& id) {
  // The request is chosen first: the synchronisation objects are named after it.
  mRequestId = Guid::getNew();
  if (!mExchangedData.initialize()) return STATUS_FAILURE;
  if (initializeExchanger() != STATUS_SUCCESS) return STATUS_FAILURE;
  if (connectToRemote(manager, peerManager, id) != STATUS_SUCCESS) return STATUS_FAILURE;
  ObjectRef peer(getPeerClient());
  List<Guid> linkData;
  if (getLinkData(linkData) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (peer.call("link", linkData) != STATUS_SUCCESS) return STATUS_FAILURE;
  markLinked();
  watchPeer();
  return STATUS_SUCCESS;
}

Status BaseSharedMemoryExchanger::activate(SyncExchangerManager* manager, const Guid& guid) {
  mRequestId = guid;
  if (createClient<ExchangerClient>(manager, guid) != STATUS_SUCCESS) return STATUS_FAILURE;
  // The maker made its synchronisation objects before it asked, and links only once this
  // answer is back: a maker that dies in between would otherwise leave this side waiting for
  // a link that never comes, and its names to nobody.
  watchMaker();
  return STATUS_SUCCESS;
}

void BaseSharedMemoryExchanger::watchMaker() {
  if (mRequestId.isNull() || watchRequestMaker() != STATUS_SUCCESS) return;
  mWatchingMaker.store(true, std::memory_order_release);
  watchPeer();
}

bool BaseSharedMemoryExchanger::isOwnRequestsLinkData(const List<Guid>& in) const {
  if (mRequestId.isNull()) return true;
  for (Integer i = 0; i < linkDataCount(); ++i)
    if (i >= in.getCount() || !(in[i] == requestObjectGuid(mRequestId, unsigned(i)))) return false;
  return true;
}

Status BaseSharedMemoryExchanger::getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) {
  ExchangedData::SharedData data;
  if (!mExchangedData.addData(type, data, count)) return STATUS_FAILURE;
  ExchangedData::appendIdentifier(data, ids);
  out = Instance(data.address, type);
  return STATUS_SUCCESS;
}

bool BaseSharedMemoryExchanger::handled(WaitEnd end) {
  if (end == WaitEnd::Set) return true;
  if (end == WaitEnd::PeerLost && !mPeerLost.exchange(true, std::memory_order_acq_rel)) {
    // The peer can no longer remove what the pair made: this side removes every name now,
    // while it still runs (a few unlink calls, once).
    removePairNames();
    gPeerLost.fetch_add(1, std::memory_order_acq_rel);
    // Once per exchanger: from here on its steps hand nothing over, and whoever watches the
    // process learns why.
    Log::logFormat(Log::WARNING, "subsystem exchanger: peer lost, its steps hand nothing over from now on");
  }
  return false;
}

void BaseSharedMemoryExchanger::removePairNames() {
  if (!isLinked()) {
    // Nothing was handed over yet: the request names the maker's synchronisation objects, and
    // the maker's ledger lists them with its pages.
    removeRequestSyncNames();
    std::vector<std::string> guids;
    for (Integer i = 0; i < linkDataCount(); ++i)
      guids.push_back(requestObjectGuid(mRequestId, unsigned(i)).toString().get());
    PairNameLedger::removeLedgersOfDeadListing(guids);
    return;
  }
  removeSyncNames();
  mExchangedData.removeNames();
  std::vector<std::string> guids;
  appendSyncGuids(guids);
  for (const auto& page : mExchangedData.pages) guids.push_back(page->id.toString().get());
  if (Client* client = getClient()) {
    auto& opened = static_cast<ExchangerClient*>(client)->getOpenedPages();
    opened.removeNames();
    for (const auto& entry : opened.pages) guids.push_back(entry.index.toString().get());
  }
  // A dead peer's ledger of the names it made goes too, with what else it lists (its pages this
  // side never opened): nobody else may know it died.
  PairNameLedger::removeLedgersOfDeadListing(guids);
}

void BaseSharedMemoryExchanger::uninitialize() {
  unwatchPeer();
  // A free byte here is a peer that closed or died; one that ended in order removed its own
  // names already, and removing a name twice does nothing, so this is not counted as a loss.
  if (isWatched() && !isPeerLost() && !peerAlive()) removePairNames();
  mWatchingMaker.store(false, std::memory_order_release);
  SubSystemExchanger::uninitialize();
}

// ---- client

const Descriptor* BaseSharedMemoryExchanger::ExchangerClient::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* BaseSharedMemoryExchanger::ExchangerClient::getClassDescriptor() {
  return ClassDescriptorBuilder<ExchangerClient, SubSystemExchanger::Client>::build(
      "BaseSharedMemoryExchanger::ExchangerClient",
      [](auto& b) { Vexa::Reflection::addMethod(b, "link", &ExchangerClient::link); });
}

Status BaseSharedMemoryExchanger::ExchangerClient::link(const List<Guid>& linkData) {
  auto* owner = static_cast<BaseSharedMemoryExchanger*>(getExchanger());
  if (!owner || owner->isLinked()) return STATUS_FAILURE;
  // Objects of another pair of the node (one that has not linked yet) are never this side's to
  // open, nor to remove when this peer is lost.
  if (!owner->isOwnRequestsLinkData(linkData)) {
    Log::error("subsystem exchanger: link refused, its data name no object of this side's request %0",
               getName().getShortName());
    return STATUS_FAILURE;
  }
  // Out of the watched pairs while the objects are opened: the watch changes its descriptor.
  owner->unwatchPeer();
  owner->mWatchingMaker.store(false, std::memory_order_release);
  // A maker found dead meanwhile had its names removed: nothing is left to link.
  if (owner->isPeerLost()) return STATUS_FAILURE;
  if (owner->linkToMaster(linkData) != STATUS_SUCCESS) {
    owner->watchMaker();
    return STATUS_FAILURE;
  }
  owner->markLinked();
  owner->watchPeer();
  // What whoever pairs two processes waits for: this side holds the pair's objects now.
  Log::info("subsystem exchanger: linked to its peer as %0", getName().getShortName());
  return STATUS_SUCCESS;
}

void* BaseSharedMemoryExchanger::ExchangerClient::getExchangedDataPoint(const List<String>& bufferIds,
                                                                        std::size_t byteCount) {
  return mOpenedPages.getExchangedDataPoint(bufferIds, byteCount);
}

// ---- flag variants

template <class Wait>
Status SharedMemoryFlagExchanger<Wait>::initializeExchanger() {
  if (mSyncSegment.create(mRequestId) != STATUS_SUCCESS) return STATUS_FAILURE;
  mSendSync = mSyncSegment.sendBlock();
  mReceiveSync = mSyncSegment.receiveBlock();
  return STATUS_SUCCESS;
}

template <class Wait>
Status SharedMemoryFlagExchanger<Wait>::getLinkData(List<Guid>& out) {
  out.clear();
  out.pushBackItem(mSyncSegment.getId());
  return STATUS_SUCCESS;
}

namespace {
// Link data names objects of the pair only: Guids of the form the pair makes, each of which
// this side turns into the pair's names itself.
bool isPairLinkData(const List<Guid>& in, Integer count) {
  if (in.getCount() < count) return false;
  for (Integer i = 0; i < count; ++i) {
    if (isPairGuid(in[i])) continue;
    Log::error("subsystem exchanger: link refused, '%0' names no object of this pair", in[i].toString());
    return false;
  }
  return true;
}
}  // namespace

template <class Wait>
Status SharedMemoryFlagExchanger<Wait>::linkToMaster(const List<Guid>& in) {
  if (!isPairLinkData(in, 1)) return STATUS_FAILURE;
  if (mSyncSegment.open(in[0]) != STATUS_SUCCESS) {
    mSyncSegment.close();
    return STATUS_FAILURE;
  }
  mSendSync = mSyncSegment.sendBlock();
  mReceiveSync = mSyncSegment.receiveBlock();
  return STATUS_SUCCESS;
}

template <class Wait>
void SharedMemoryFlagExchanger<Wait>::readyToSend(Vexa::ConnectionGroup*) {
  if (isLinked() && !isPeerLost()) SharedMemoryExchange::setFlag(mSendSync, DATA_READY_OFFSET);
}

template <class Wait>
void SharedMemoryFlagExchanger<Wait>::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (!isLinked() || isPeerLost()) return;
  handled(waitAndClear(mSendSync, CONSUMED_OFFSET, Wait::yields, mSyncSegment.peer(), stopWaiting()));
}

template <class Wait>
void SharedMemoryFlagExchanger<Wait>::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked() && !isPeerLost()) SharedMemoryExchange::setFlag(mReceiveSync, CONSUMED_OFFSET);
}

template <class Wait>
void SharedMemoryFlagExchanger<Wait>::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (!isLinked() || isPeerLost()) return;
  handled(waitAndClear(mReceiveSync, DATA_READY_OFFSET, Wait::yields, mSyncSegment.peer(), stopWaiting()));
}

template <class Wait>
void SharedMemoryFlagExchanger<Wait>::removeRequestSyncNames() {
  if (isPairGuid(mRequestId)) shm_unlink((String("/") + pairObjectName(mRequestId)).get());
}

template class SharedMemoryFlagExchanger<SharedSpinWait>;
template class SharedMemoryFlagExchanger<SharedYieldWait>;

// ---- event variant

SharedMemoryExchangerNonVynToNonVyn::~SharedMemoryExchangerNonVynToNonVyn() {
  unwatchPeer();
  mWatch.release();
  mRemoteSync.dataReady.reset();
  mRemoteSync.dataAvailable.reset();
  mLocalSync.dataReady.reset();
  mLocalSync.dataAvailable.reset();
}

Status SharedMemoryExchangerNonVynToNonVyn::setupEvents(Sync& local, Sync& remote, bool create) {
  return setupEventChannels(local, remote, create, mWatch, create);
}

Status SharedMemoryExchangerNonVynToNonVyn::initializeExchanger() {
  const Guid request = mRequestId.isNull() ? Guid::getNew() : mRequestId;
  mLocalSync.id = requestObjectGuid(request, 0);
  mRemoteSync.id = requestObjectGuid(request, 1);
  if (setupEvents(mLocalSync, mRemoteSync, true) != STATUS_SUCCESS) return STATUS_FAILURE;
  mLocalSync.dataAvailable->setSignal();
  mRemoteSync.dataAvailable->setSignal();
  return STATUS_SUCCESS;
}

Status SharedMemoryExchangerNonVynToNonVyn::watchRequestMaker() {
  // The lock both sides take: on the data-ready event of the maker's channel.
  if (!isPairGuid(mRequestId)) return STATUS_FAILURE;
  return mWatch.hold(String("/sem.") + Sync::readyName(requestObjectGuid(mRequestId, 0)), false);
}

void SharedMemoryExchangerNonVynToNonVyn::removeRequestSyncNames() {
  if (!isPairGuid(mRequestId)) return;
  for (unsigned n = 0; n < 2; ++n) {
    const Guid id = requestObjectGuid(mRequestId, n);
    sem_unlink((String("/") + Sync::readyName(id)).get());
    sem_unlink((String("/") + Sync::availableName(id)).get());
  }
}

Status SharedMemoryExchangerNonVynToNonVyn::getLinkData(List<Guid>& out) {
  out.clear();
  out.pushBackItem(mLocalSync.id);
  out.pushBackItem(mRemoteSync.id);
  return STATUS_SUCCESS;
}

Status SharedMemoryExchangerNonVynToNonVyn::linkToMaster(const List<Guid>& in) {
  if (!isPairLinkData(in, 2)) return STATUS_FAILURE;
  // The connecting side's outgoing channel is this side's incoming one, and the reverse.
  mLocalSync.id = in[1];
  mRemoteSync.id = in[0];
  return setupEvents(mLocalSync, mRemoteSync, false);
}

void SharedMemoryExchangerNonVynToNonVyn::readyToSend(Vexa::ConnectionGroup*) {
  if (isLinked() && !isPeerLost()) mLocalSync.dataReady->setSignal();
}

void SharedMemoryExchangerNonVynToNonVyn::waitUntilSendDone(Vexa::ConnectionGroup*) {
  if (!isLinked() || isPeerLost()) return;
  handled(waitForEvent(*mLocalSync.dataAvailable, mWatch, stopWaiting()));
}

void SharedMemoryExchangerNonVynToNonVyn::readyToReceive(Vexa::ConnectionGroup*) {
  if (isLinked() && !isPeerLost()) mRemoteSync.dataAvailable->setSignal();
}

void SharedMemoryExchangerNonVynToNonVyn::waitUntilReceiveDone(Vexa::ConnectionGroup*) {
  if (!isLinked() || isPeerLost()) return;
  handled(waitForEvent(*mRemoteSync.dataReady, mWatch, stopWaiting()));
}

// ---- creation

SubSystemExchanger* createSharedMemoryExchangerVariant(ThreadModes local, ThreadModes remote,
                                                       const List<String>& id) {
  const bool localVyn = local == ThreadModes::VYN, remoteVyn = remote == ThreadModes::VYN;
  if (local == ThreadModes::UNKNOWN || remote == ThreadModes::UNKNOWN) return nullptr;
  if (localVyn && remoteVyn) return new SharedMemoryExchanger<SharedMemoryExchangerVynToVyn>(id);
  if (localVyn) return new SharedMemoryExchanger<SharedMemoryExchangerVynToNonVyn>(id);
  if (remoteVyn) return new SharedMemoryExchanger<SharedMemoryExchangerNonVynToVyn>(id);
  return new SharedMemoryExchanger<SharedMemoryExchangerNonVynToNonVyn>(id);
}

namespace {
// Installed when the library loads, with the factory's other variants.
const bool gInstalled = [] {
  SubSystemExchangerFactory::setSharedMemoryExchangerCreator(&createSharedMemoryExchangerVariant);
  return true;
}();
}  // namespace
