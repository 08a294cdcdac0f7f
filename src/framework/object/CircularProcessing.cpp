#include "framework/object/CircularProcessing.h"

#include "framework/object/DeferredDelegates.h"
#include "system/core/Log.h"

Atomic HandedOffCircularProcessor::_gCurrentActiveCount;
Atomic HandedOffCircularProcessor::_gMaxActiveCount;

BaseCircularProcessor::BaseCircularProcessor() = default;

BaseCircularProcessor::~BaseCircularProcessor() {
  stop();
  _closed.waitForSignal(-1);
  join();
  Thread::yield();
  delete _hofPool;
}

Status BaseCircularProcessor::run(Event* newEvent) {
  _newEvent = newEvent;
  if (!_hofPool) _hofPool = new HandedOffPool(this);
  _ready.set(0);
  _closing.store(false);
  _started.clearSignal();
  if (start(STACK_BYTES) != STATUS_SUCCESS)
    return Log::report(STATUS_FAILURE, "start()", "Status BaseCircularProcessor::run(Event *)",
                       "ComponentCommon/Framework/CircularProcessing", 31);
  // Woken by the thread itself: a poll would add its period to every start, and would never
  // see a main loop that a stop had already ended.
  _started.waitForSignal(-1);
  return STATUS_SUCCESS;
}

Status BaseCircularProcessor::body() {
  (void)Thread::setCore(0);
  // Items added before the thread started; the last call finds the ring empty and clears
  // the event.
  while (_newEvent && _newEvent->waitForSignal(0) == 0 && !_closing.load()) process();
  _closed.clearSignal();
  _ready.set(1);
  _started.setSignal();
  // Checking _closing first as well: a stop that came during the drain must not leave the
  // loop waiting on an event that the drain cleared. No yield between items: the event stays
  // signalled while items remain, so a busy ring is served without a system call per item,
  // and producers that share this core are preempted in and out by the scheduler anyway.
  while (_newEvent && !_closing.load()) {
    waitForItems();
    process();
    if (_closing.load()) break;
  }
  _ready.set(0);
  _closed.setSignal();
  return STATUS_SUCCESS;
}

void BaseCircularProcessor::waitForItems() {
  // A producer that finds the thread awake signals without a system call; one that finds it
  // asleep must wake it, which costs both sides a few microseconds. Items that come in bursts
  // arrive within that time: look for them a little while before sleeping, first spinning,
  // then yielding, so that a producer that shares this CPU gets to run meanwhile.
  for (int i = 0; i < kSpinsBeforeSleep + kYieldsBeforeSleep; ++i) {
    if (_newEvent->waitForSignal(0) == 0 || _closing.load(std::memory_order_relaxed)) return;
    if (i < kSpinsBeforeSleep)
      __builtin_ia32_pause();
    else
      Thread::yield();
  }
  _newEvent->waitForSignal(-1);
}

void BaseCircularProcessor::stop() {
  if (_hofPool) _hofPool->stop();
  _closing.store(true);
  if (_newEvent) _newEvent->setSignal();
}

bool BaseCircularProcessor::handOff() {
  HandedOffPool* pool = getHandedOffPool();
  return pool && pool->requestHOF();
}

void BaseCircularProcessor::reclaim() {
  HandedOffPool* pool = getHandedOffPool();
  if (pool) pool->releaseHOF();
  _managerLock.acquire();
  _childManager = nullptr;
  _managerLock.release();
}

Vexa::SharedPtr<HofProcessorManager> BaseCircularProcessor::getChildManager() {
  Vexa::SharedPtr<HofProcessorManager> shared;
  _managerLock.acquire();
  if (!_childManager) {
    _childManager = new HofProcessorManager(this);
    shared = _childManager;
  } else {
    // Fails while the last pointer's destructor runs: it waits for this lock to forget it.
    shared = _childManager;
  }
  _managerLock.release();
  return shared;
}

void BaseCircularProcessor::forgetManager(HofProcessorManager* manager) {
  _managerLock.acquire();
  if (_childManager == manager) _childManager = nullptr;
  _managerLock.release();
}

HofProcessorManager::~HofProcessorManager() {
  if (_processingHasBeenHandedOff.load()) {
    HandedOffPool* pool = processor->getHandedOffPool();
    if (pool) pool->releaseHOF();
  }
  processor->forgetManager(this);
  DeferredDelegates::hasSentAcceptedReply.store(false);
}

bool HofProcessorManager::handOff() {
  if (_processingHasBeenHandedOff.load()) return false;
  DeferredDelegates::hasSentAcceptedReply.store(false);
  if (!processor->handOff()) {
    Log::error("hand-off refused: no stand-by thread could be started, the blocked item keeps its queue");
    return false;
  }
  _processingHasBeenHandedOff.store(true);
  return true;
}

HandedOffCircularProcessor::HandedOffCircularProcessor(BaseCircularProcessor* parent) : _parent(parent) {
  _gMaxActiveCount.increment();
}

HandedOffCircularProcessor::~HandedOffCircularProcessor() { _gMaxActiveCount.decrement(); }

void HandedOffCircularProcessor::process() {
  if (_parent) _parent->process();
}
Event* HandedOffCircularProcessor::getNewEvent() { return _parent ? _parent->getNewEvent() : nullptr; }
HandedOffPool* HandedOffCircularProcessor::getHandedOffPool() { return _parent ? _parent->getHandedOffPool() : nullptr; }
Status HandedOffCircularProcessor::sendAcceptedReply() {
  return _parent ? _parent->sendAcceptedReply() : STATUS_FAILURE;
}

Status HandedOffCircularProcessor::body() {
  List<Event*> waits;
  waits.pushBackItem(&_disableEvent);
  Event* queueEvent = getNewEvent();
  if (queueEvent) waits.pushBackItem(queueEvent);
  for (;;) {
    _takeOverEvent.waitForSignal(-1);
    if (close.load()) return STATUS_SUCCESS;
    _gCurrentActiveCount.increment();
    _takeOverEvent.clearSignal();
    _idleEvent.clearSignal();
    _activeEvent.setSignal();
    for (;;) {
      Event::waitForFirst(waits, -1);
      if (_disable.load()) break;
      _processing.set(1);
      process();
      _processing.set(0);
      if (_disable.load()) break;
    }
    // Counted as active until it can be taken over again.
    _disableEvent.clearSignal();
    _activeEvent.clearSignal();
    _gCurrentActiveCount.decrement();
    _idleEvent.setSignal();
    Thread::yield();
  }
}

void HandedOffCircularProcessor::activate() {
  close.store(false);
  _disable.store(false);
  _takeOverEvent.setSignal();
  _activeEvent.waitForSignal(-1);
}

void HandedOffCircularProcessor::disable() {
  _disable.store(true);
  _disableEvent.setSignal();
}

bool HandedOffCircularProcessor::disableInProgress() { return _disable.load() && _activeEvent.waitForSignal(0) == 0; }

void HandedOffCircularProcessor::terminate() {
  close.store(true);
  _takeOverEvent.setSignal();
  join();
}

Status HandedOffCircularProcessor::getCurrentActiveCount(int& count) {
  count = _gCurrentActiveCount.get();
  return STATUS_SUCCESS;
}

Status HandedOffCircularProcessor::getMaxActiveCount(int& count) {
  count = _gMaxActiveCount.get();
  return STATUS_SUCCESS;
}

bool HandedOffPool::requestHOF() {
  TScopedLock<Lock> hold(_listLock);
  for (HandedOffCircularProcessor*& hof : _standByHof) {
    if (hof->disableInProgress()) continue;
    activateHOF(&hof);
    return true;
  }
  return createHOF();
}

void HandedOffPool::activateHOF(HandedOffCircularProcessor** slot) {
  HandedOffCircularProcessor* hof = *slot;
  hof->activate();
  _standByHof.removeItem(slot);
  _activeHof.pushBackItem(hof);
}

bool HandedOffPool::createHOF() {
  TScopedLock<Lock> hold(_listLock);
  auto* hof = new HandedOffCircularProcessor(_root);
  // Activating a thread that never started would wait for it without end.
  if (_root->startHandOffThread(*hof) != STATUS_SUCCESS) {
    delete hof;
    return false;
  }
  hof->activate();
  _activeHof.pushBackItem(hof);
  return true;
}

void HandedOffPool::disableHOF(HandedOffCircularProcessor** slot) {
  HandedOffCircularProcessor* hof = *slot;
  hof->disable();
  _activeHof.removeItem(slot);
  _standByHof.pushBackItem(hof);
}

void HandedOffPool::releaseHOF() {
  TScopedLock<Lock> hold(_listLock);
  if (_activeHof.isEmpty()) return;
  HandedOffCircularProcessor** chosen = _activeHof.getBegin();
  for (HandedOffCircularProcessor*& hof : _activeHof) {
    if (!hof->isProcessing()) {
      chosen = &hof;
      break;
    }
  }
  disableHOF(chosen);
}

void HandedOffPool::stop() {
  List<HandedOffCircularProcessor*> ending;
  _listLock.acquire();
  while (!_activeHof.isEmpty()) releaseHOF();
  ending.swap(_standByHof);
  _listLock.release();
  // Joined without the lock: a thread still finishing its item may reclaim or hand off
  // through this pool on its way out.
  for (HandedOffCircularProcessor* hof : ending) {
    hof->terminate();
    delete hof;
  }
}

Integer HandedOffPool::getActiveCount() {
  TScopedLock<Lock> hold(_listLock);
  return _activeHof.getCount();
}

Integer HandedOffPool::getStandByCount() {
  TScopedLock<Lock> hold(_listLock);
  return _standByHof.getCount();
}

bool HandedOffPool::isActive(const Thread* thread) {
  TScopedLock<Lock> hold(_listLock);
  for (HandedOffCircularProcessor* hof : _activeHof)
    if (hof == thread) return true;
  return false;
}
