// The manager's real-time side: the command queue that hands prepared changes to the step
// thread, the connection-list edits built on it, and the step protocol itself.
#include "exchange/Connection.h"
#include "exchange/ConnectionGroup.h"
#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "system/core/Log.h"
#include "system/threads/Thread.h"

namespace {
// More than this many commands in flight makes a queuing thread wait: at most 33 in flight.
constexpr int kMaxCommandsBeforeQueuing = 32;
constexpr int kBoundWaitMicroseconds = 200;

using RTCommand = Vexa::SyncExchangerCommand;
using Node = LockFreeQueue<RTCommand*>::Node;
}  // namespace

// ---- the queue

int SyncExchangerManager::getRTCommandsInFlight() const {
  return std::atomic_ref<const int>(mExecutedRTCommandCount).load(std::memory_order_acquire);
}

void SyncExchangerManager::cleanupRTCommands() {
  Node* node = nullptr;
  while (mExecutedRTCommands.dequeue(node)) {
    std::atomic_ref<int>(mExecutedRTCommandCount).fetch_sub(1, std::memory_order_acq_rel);
    delete node->value;
    // At most 33 nodes ever circulate: keep them rather than free and allocate one per command.
    node->value = nullptr;
    mFreeRTCommandNodes.enqueue(node);
  }
}

void SyncExchangerManager::queueRTCommandAsync(Vexa::SyncExchangerCommand* command) {
  if (!command) return;
  cleanupRTCommands();
  while (getRTCommandsInFlight() > kMaxCommandsBeforeQueuing) {
    // Nobody else serves while the model does not run: serve here rather than wait for good.
    if (!serveInPlaceOfStep()) Thread::sleepMicro(kBoundWaitMicroseconds);
    cleanupRTCommands();
  }
  std::atomic_ref<int>(mExecutedRTCommandCount).fetch_add(1, std::memory_order_acq_rel);
  ++mRTCommandsQueued;
  Node* node = nullptr;
  if (mFreeRTCommandNodes.dequeue(node)) {
    node->value = command;
    mRTCommands.enqueue(node);
  } else {
    mRTCommands.pushItem(command);
  }
}

void SyncExchangerManager::queueRTCommand(Vexa::SyncExchangerCommand* command) {
  ScopedLock hold(mRTCommandLock);
  queueRTCommandAsync(command);
  serveInPlaceOfStep();
}

bool SyncExchangerManager::tryServeRTCommands() {
  if (mServingRTCommands.exchange(true, std::memory_order_acquire)) return false;
  Node* node = nullptr;
  while (mRTCommands.dequeue(node)) {
    node->value->execute();
    mExecutedRTCommands.enqueue(node);
    mRTCommandsExecuted.fetch_add(1, std::memory_order_release);
  }
  mServingRTCommands.store(false, std::memory_order_release);
  return true;
}

void SyncExchangerManager::processRTCommands() {
  // A non-real-time caller waits for the step thread to finish serving, then serves itself.
  while (!tryServeRTCommands()) Thread::yield();
}

void SyncExchangerManager::waitForRTCommandsExecuted() {
  unsigned long long queued = 0;
  {
    ScopedLock hold(mRTCommandLock);
    queued = mRTCommandsQueued;
  }
  while (mRTCommandsExecuted.load(std::memory_order_acquire) < queued) {
    {
      ScopedLock hold(mRTCommandLock);
      if (serveInPlaceOfStep()) continue;
    }
    Thread::sleepMicro(kBoundWaitMicroseconds);
  }
}

void SyncExchangerManager::waitForRTCommandsServedHere() { processRTCommands(); }

namespace {
// A per-thread address, without allocation on any thread's first use: the thread pointer (the
// thread's own control block), distinct for every living thread and read in one instruction.
// Every step phase asks for it; a thread-local variable of this shared library was found by a
// call into the dynamic loader each time (a tenth of a merged loopback step of 100 doubles).
const void* currentThreadKey() { return __builtin_thread_pointer(); }
}  // namespace

bool SyncExchangerManager::enterStepPlace() {
  const void* self = currentThreadKey();
  mOffStepActors.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    if (mResumed.load(std::memory_order_seq_cst)) {
      leaveStepPlace();
      return false;
    }
    // A step phase while the model does not run (a paused loop, the end of the step before a
    // pause): its lists are left alone until it is over. Counted in meanwhile, so that the
    // next phase gives way.
    const void* inside = mStepThread.load(std::memory_order_seq_cst);
    if (!inside || inside == self) return true;
    Thread::yield();
  }
}

void SyncExchangerManager::leaveStepPlace() { mOffStepActors.fetch_sub(1, std::memory_order_seq_cst); }

bool SyncExchangerManager::serveInPlaceOfStep() {
  if (!enterStepPlace()) return false;
  processRTCommands();
  leaveStepPlace();
  return true;
}

Integer SyncExchangerManager::getPlacedConnectionCount(Vexa::InOrOut::Type direction) {
  // Placements while the model does not run happen under the command lock, and the step
  // thread changes its lists only while it serves: both are kept out for the count.
  ScopedLock hold(mRTCommandLock);
  while (mServingRTCommands.exchange(true, std::memory_order_acquire)) Thread::yield();
  const Integer count = (direction == Vexa::InOrOut::INPUT ? mInputConnections : mOutputConnections).getCount();
  mServingRTCommands.store(false, std::memory_order_release);
  return count;
}

// With nothing queued the step's list is the prepared one, and while the model does not run no
// step walks it: a command would copy the whole list for every connection registered at start.
template <class Policy>
bool SyncExchangerManager::addInPlaceWhileStopped(List<Vexa::Connection*>& target, List<Vexa::Connection*>& shadow,
                                                  Vexa::Connection* connection) {
  if (mRTCommandsExecuted.load(std::memory_order_acquire) != mRTCommandsQueued) return false;
  // The step's own list is changed in place: only in the step thread's place.
  if (!enterStepPlace()) return false;
  // Kept from serving meanwhile, as while a command executes.
  while (mServingRTCommands.exchange(true, std::memory_order_acquire)) Thread::yield();
  bool added = false;
  if (Policy::modify(shadow, connection, mExchangersByPriorityShadow)) {
    added = Policy::modify(target, connection, mExchangersByPriorityShadow);
    if (!added) shadow.removeValue(connection);
  }
  if constexpr (Policy::kSizeChange != 0) {
    if (added && connection->mGroup)
      connection->mGroup->mSize = Natural(Integer(connection->mGroup->mSize) + Policy::kSizeChange);
  }
  mServingRTCommands.store(false, std::memory_order_release);
  leaveStepPlace();
  return added;
}

template <class Policy>
Status SyncExchangerManager::queueConnectionListEdit(Vexa::InOrOut::Type direction, Vexa::Connection* connection,
                                                     Vexa::Connection* replacement) {
  if (!connection) return STATUS_FAILURE;
  List<Vexa::Connection*>& target = direction == Vexa::InOrOut::INPUT ? mInputConnections : mOutputConnections;
  ScopedLock hold(mRTCommandLock);
  // Prepared from the latest prepared version, not from the list the step thread walks: an
  // edit queued before the previous one was executed keeps it.
  List<Vexa::Connection*>& shadow = direction == Vexa::InOrOut::INPUT ? mInputConnectionsShadow : mOutputConnectionsShadow;
  if constexpr (std::is_same_v<Policy, Vexa::AddToList> || std::is_same_v<Policy, Vexa::AddToListNoIncr>) {
    if (addInPlaceWhileStopped<Policy>(target, shadow, connection)) return STATUS_SUCCESS;
  }
  List<Vexa::Connection*> prepared(shadow);
  bool changed = false;
  if constexpr (std::is_same_v<Policy, Vexa::ReplaceInList>) {
    if (!replacement) return STATUS_FAILURE;
    changed = Policy::modify(prepared, connection, replacement);
  } else {
    (void)replacement;
    changed = Policy::modify(prepared, connection, mExchangersByPriorityShadow);
  }
  if (!changed) return STATUS_FAILURE;
  List<Vexa::Connection*> installed(prepared);
  auto* command = new Vexa::SyncExchangerConnectionEventCommand<Policy>(installed, &target, connection, connection->mGroup);
  if (!command) {
    Log::error("I/O Manager: no memory to change the connection list");
    return STATUS_FAILURE;
  }
  shadow.swap(prepared);
  queueRTCommand(command);
  return STATUS_SUCCESS;
}

template Status SyncExchangerManager::queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::Type, Vexa::Connection*,
                                                                             Vexa::Connection*);
template Status SyncExchangerManager::queueConnectionListEdit<Vexa::AddToListNoIncr>(Vexa::InOrOut::Type,
                                                                                   Vexa::Connection*,
                                                                                   Vexa::Connection*);
template Status SyncExchangerManager::queueConnectionListEdit<Vexa::RemoveFromList>(Vexa::InOrOut::Type,
                                                                                  Vexa::Connection*,
                                                                                  Vexa::Connection*);
template Status SyncExchangerManager::queueConnectionListEdit<Vexa::RemoveFromListNoDecr>(Vexa::InOrOut::Type,
                                                                                        Vexa::Connection*,
                                                                                        Vexa::Connection*);
template Status SyncExchangerManager::queueConnectionListEdit<Vexa::ReplaceInList>(Vexa::InOrOut::Type,
                                                                                 Vexa::Connection*,
                                                                                 Vexa::Connection*);

// ---- stopping a blocked step

namespace {
// Marks the calling thread as inside a step phase for the phase's duration.
// Marking and then reading the stop request pairs with requestStop's store and then read, in
// the one total order: either the phase sees the request, or the request sees the phase. The
// same holds for a thread acting in the step thread's place: unless a resume has handed the
// lists over, the phase waits for such a thread to leave; any that comes later sees the mark.
class StepPhase {
 public:
  StepPhase(std::atomic<const void*>& marker, const std::atomic<bool>& stopRequested, const std::atomic<bool>& owned,
            const std::atomic<int>& actors)
      : marker(marker) {
    for (;;) {
      marker.store(currentThreadKey(), std::memory_order_seq_cst);
      if (owned.load(std::memory_order_seq_cst) || actors.load(std::memory_order_seq_cst) == 0) break;
      // Gives way to the threads waiting for the gap between two phases.
      marker.store(nullptr, std::memory_order_seq_cst);
      while (actors.load(std::memory_order_seq_cst) != 0) Thread::yield();
    }
    stopped = stopRequested.load(std::memory_order_seq_cst);
  }
  ~StepPhase() { marker.store(nullptr, std::memory_order_release); }
  StepPhase(const StepPhase&) = delete;
  StepPhase& operator=(const StepPhase&) = delete;
  bool isStopped() const { return stopped; }

 private:
  std::atomic<const void*>& marker;
  bool stopped;
};
}  // namespace

void SyncExchangerManager::requestStop() {
  mStopRequested.store(true, std::memory_order_seq_cst);
  {
    ScopedLock hold(mExchangersLock);
    for (auto& entry : mExchangersById) entry.value->requestStop();
  }
  // The step thread leaves its phase once its exchangers' waits have given up; the caller then
  // stops and uninitialises them with nobody inside.
  const void* self = currentThreadKey();
  for (;;) {
    const void* inside = mStepThread.load(std::memory_order_seq_cst);
    if (!inside || inside == self) break;
    Thread::sleepMicro(kBoundWaitMicroseconds);
  }
}

void SyncExchangerManager::clearStopRequest() {
  {
    ScopedLock hold(mExchangersLock);
    for (auto& entry : mExchangersById) entry.value->clearStopRequest();
  }
  mStopRequested.store(false, std::memory_order_release);
}

// ---- the step protocol (step thread: no lock, no allocation)

Status SyncExchangerManager::waitForNextStep() {
  StepPhase phase(mStepThread, mStopRequested, mStepOwnsLists, mOffStepActors);
  if (phase.isStopped()) return STATUS_FAILURE;
  // Another thread serving right now means this step starts with what is in place already;
  // the commands it serves take effect at once, the others next step. Most steps find nothing
  // queued: they leave the serving flag alone (a locked exchange per step).
  if (!mRTCommands.isEmpty()) tryServeRTCommands();
  if (!mClockExchanger) return STATUS_FAILURE;
  mClockExchanger->callWaitUntilNextStep();
  return STATUS_SUCCESS;
}

void SyncExchangerManager::beginNextStep() {
  StepPhase phase(mStepThread, mStopRequested, mStepOwnsLists, mOffStepActors);
  if (phase.isStopped()) return;
  for (Vexa::SyncExchanger* exchanger : mExchangersByPriority)
    if (!exchanger->mServedBySlave) exchanger->callBeginNextStep();
}

namespace {
using Vexa::Connection;
using Vexa::ConnectionGroup;
using Vexa::SyncExchanger;

// One direction of the group protocol: the exchanger's wait and ready, straight to its
// operations when neither monitoring nor virtual I/O is on, else through its wrappers.
using GroupOperation = void (SyncExchanger::*)(ConnectionGroup*);
template <GroupOperation Wait, GroupOperation MonitoredWait, GroupOperation Ready, GroupOperation MonitoredReady>
struct Direction {
  static void wait(SyncExchanger& exchanger, ConnectionGroup& group, bool plain) {
    call<Wait, MonitoredWait>(exchanger, group, plain);
  }
  static void ready(SyncExchanger& exchanger, ConnectionGroup& group, bool plain) {
    call<Ready, MonitoredReady>(exchanger, group, plain);
  }
  template <GroupOperation Operation, GroupOperation Monitored>
  static void call(SyncExchanger& exchanger, ConnectionGroup& group, bool plain) {
    if (plain) (exchanger.*Operation)(&group);
    else (exchanger.*Monitored)(&group);
  }
};
using Pull = Direction<&SyncExchanger::waitUntilReceiveDone, &SyncExchanger::callWaitUntilReceiveDone,
                       &SyncExchanger::readyToReceive, &SyncExchanger::callReadyToReceive>;
using Push = Direction<&SyncExchanger::waitUntilSendDone, &SyncExchanger::callWaitUntilSendDone,
                       &SyncExchanger::readyToSend, &SyncExchanger::callReadyToSend>;

// The connections from first on that follow one another in first's group, up to limit, under
// the group's protocol, as one after the other makes them: the first of a cycle waits, the
// group's mSize-th is followed by the ready. The exchanger's flags are read once for the run,
// and the count is kept aside while only transfers run (nothing but the step reads it); the
// exchanger sees it as ever in its wait and ready. Returns where the run ends.
template <class Protocol>
__attribute__((always_inline)) inline Integer transferRun(Connection* const* connections, Integer first,
                                                          Integer limit) {
  ConnectionGroup& group = *connections[first]->mGroup;
  SyncExchanger& exchanger = *group.mExchanger;
  const bool plain = !exchanger.mMonitoring && !exchanger.mVirtualIOActive;
  Natural count = group.mCount;
  Integer k = first;
  do {
    if (count == 0) {
      Protocol::wait(exchanger, group, plain);
      count = group.mCount;
    }
    connections[k]->transfer();
    ++k;
    if (++count == group.mSize) {
      group.mCount = count;
      Protocol::ready(exchanger, group, plain);
      group.mCount = count = 0;
    }
  } while (k < limit && connections[k]->mGroup == &group);
  group.mCount = count;
  return k;
}
}  // namespace

void SyncExchangerManager::executeInputs() {
  StepPhase phase(mStepThread, mStopRequested, mStepOwnsLists, mOffStepActors);
  if (phase.isStopped()) return;
  // The list does not change during a half step: its storage is read once.
  Connection* const* const connections = mInputConnections.getBegin();
  const Integer last = mInputConnections.getCount() - 1;
  if (last < 0) return;
  for (Integer i = 0; i < last;) {
    connections[i]->mGroup->mLastReceiveOfStep = false;
    i = transferRun<Pull>(connections, i, last);
  }
  // Raised during the step's last pull only.
  ConnectionGroup& group = *connections[last]->mGroup;
  group.mLastReceiveOfStep = true;
  transferRun<Pull>(connections, last, last + 1);
  group.mLastReceiveOfStep = false;
}

void SyncExchangerManager::executeOutputs() {
  StepPhase phase(mStepThread, mStopRequested, mStepOwnsLists, mOffStepActors);
  if (phase.isStopped()) return;
  Connection* const* const connections = mOutputConnections.getBegin();
  const Integer count = mOutputConnections.getCount();
  Integer i = 0;
  // The list holds each exchanger's outputs together, in step order: one pass over both lists
  // gives every exchanger its afterIO right after its own outputs.
  for (SyncExchanger* exchanger : mExchangersByPriority) {
    while (i < count && connections[i]->mGroup->mExchanger == exchanger) {
      ConnectionGroup& group = *connections[i]->mGroup;
      // Raised during the step's last push only.
      if (i == count - 1) {
        group.mLastSendOfStep = true;
        i = transferRun<Push>(connections, i, count);
      } else {
        group.mLastSendOfStep = false;
        i = transferRun<Push>(connections, i, count - 1);
      }
      group.mLastSendOfStep = false;
    }
    // A slave thread steps it, and its afterIO with it: here it would race that thread.
    if (!exchanger->mServedBySlave) exchanger->callAfterIO();
  }
}

void SyncExchangerManager::postConnectionsDone() {
  // The model's connections are complete and no step serves the lists yet: connections of one
  // kind are merged now, so that a file of many scalar connections steps as a few transfers
  // (unless the environment turns merging off). While the model runs nothing is merged.
  optimizeAllConnections();
  for (Vexa::SyncExchanger* exchanger : mExchangersByPriority) exchanger->onConnectionsDone();
}

void SyncExchangerManager::setIOSendAtStepEnd(bool atStepEnd) {
  for (Vexa::SyncExchanger* exchanger : mExchangersByPriority) exchanger->setIOSendAtStepEnd(atStepEnd);
}
