#pragma once
// Queues of items processed one at a time, in the order added, by one processing thread.
// Any thread adds; only processing threads take. An item that is about to block its thread
// can hand the queue off: a stand-by thread of the processor's pool then serves the same
// ring until the blocked thread lets go of its HofProcessorManager.
//
// Who may call what:
// - CircularProcessing::addItem: any thread, never a real-time one (it sleeps while the ring
//   is full).
// - BaseCircularProcessor::run/stop: the owner's thread; the destructor joins.
// - getChildManager/handOff: the processing thread that is about to block, for itself.
#include <atomic>

#include "system/containers/CircularQueue.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"
#include "system/threads/Lock.h"
#include "system/threads/Thread.h"

class HandedOffPool;
class HofProcessorManager;

class BaseCircularProcessor : public Thread {
 public:
  static constexpr int STACK_BYTES = 1048576;

  BaseCircularProcessor();
  // Stops, waits for the main loop to end and joins.
  ~BaseCircularProcessor() override;

  BaseCircularProcessor* getAsCircularProcessor() override { return this; }
  // The 202 reply of the item the calling thread executes; a plain processor has none.
  virtual Status sendAcceptedReply() { return STATUS_FAILURE; }
  virtual Event* getNewEvent() { return _newEvent; }
  // Takes and processes at most one item of the served queue.
  virtual void process() = 0;
  virtual HandedOffPool* getHandedOffPool() { return _hofPool; }
  // Starts a stand-by thread of the pool (pools call it on their root processor).
  virtual Status startHandOffThread(Thread& thread) { return thread.start(STACK_BYTES); }

  // Starts the processing thread waiting on newEvent; returns once the thread has drained the
  // items added before and reached its main loop (or ended, when stopped meanwhile).
  Status run(Event* newEvent);
  // Ends the pool's hand-off threads and asks the processing thread to end after its
  // current item; does not join it.
  void stop();
  // Hands the queue to a stand-by thread; false when none could be started.
  bool handOff();
  // Sends one active hand-off thread back to stand-by and forgets the manager.
  void reclaim();
  // The current hand-off manager, made on first use; empty while it is being destroyed.
  Vexa::SharedPtr<HofProcessorManager> getChildManager();
  bool isReady() const { return _ready.get() == 1; }
  // Signalled whenever the main loop is not running.
  Event& getClosedEvent() { return _closed; }

 protected:
  Status body() override;

  // Waits on _newEvent, first looking at it a few times without sleeping.
  void waitForItems();
  static constexpr int kSpinsBeforeSleep = 64;
  static constexpr int kYieldsBeforeSleep = 8;

  Atomic _ready;
  std::atomic<bool> _closing{false};
  Event _closed{true};
  Event* _newEvent = nullptr;
  HandedOffPool* _hofPool = nullptr;

 private:
  // Signalled by the thread once its main loop is reached; what run waits for.
  Event _started;
  friend class HofProcessorManager;
  void forgetManager(HofProcessorManager* manager);
  Lock _managerLock;
  HofProcessorManager* _childManager = nullptr;
};

// A stand-by thread that serves the queue of its pool's root processor while taken over.
class HandedOffCircularProcessor : public BaseCircularProcessor {
 public:
  explicit HandedOffCircularProcessor(BaseCircularProcessor* parent);
  ~HandedOffCircularProcessor() override;

  void process() override;
  Event* getNewEvent() override;
  HandedOffPool* getHandedOffPool() override;
  Status sendAcceptedReply() override;

  // Wakes the thread to serve the queue and waits until it does.
  void activate();
  // Sends an active thread back to stand-by once its item, if any, is done.
  void disable();
  // A disabled thread that is still finishing its item.
  bool disableInProgress();
  // Ends the thread and joins it.
  void terminate();
  bool isProcessing() const { return _processing.get() == 1; }
  bool isActive() { return _activeEvent.waitForSignal(0) == 0; }

  // Hand-off threads taken over right now, in the whole process.
  static Status getCurrentActiveCount(int& count);
  // Hand-off processors that exist, in the whole process.
  static Status getMaxActiveCount(int& count);

 protected:
  Status body() override;

 private:
  Event _takeOverEvent;
  std::atomic<bool> close{false};
  Event _activeEvent;
  std::atomic<bool> _disable{false};
  Event _disableEvent;
  Event _idleEvent;
  BaseCircularProcessor* _parent;
  Atomic _processing;
  static Atomic _gCurrentActiveCount;
  static Atomic _gMaxActiveCount;
};

// The stand-by threads of one processor; it owns every processor of both lists.
class HandedOffPool {
 public:
  explicit HandedOffPool(BaseCircularProcessor* root) : _root(root) {}
  ~HandedOffPool() { stop(); }
  HandedOffPool(const HandedOffPool&) = delete;
  HandedOffPool& operator=(const HandedOffPool&) = delete;

  // Activates a free stand-by thread or makes one; false when none could be started.
  bool requestHOF();
  void activateHOF(HandedOffCircularProcessor** slot);
  bool createHOF();
  void disableHOF(HandedOffCircularProcessor** slot);
  // Sends one active thread back to stand-by, preferring one that waits for items.
  void releaseHOF();
  // Releases the active threads, then ends and deletes every stand-by thread.
  void stop();

  // Snapshots, for the root's report and for tests.
  Integer getActiveCount();
  Integer getStandByCount();
  bool isActive(const Thread* thread);

 private:
  Lock _listLock;
  BaseCircularProcessor* _root;
  List<HandedOffCircularProcessor*> _activeHof;
  List<HandedOffCircularProcessor*> _standByHof;
};

// One hand-off of one processor, shared by the code that blocks inside the same item;
// releasing the last pointer reclaims the queue.
class HofProcessorManager : public Vexa::RefCounted {
 public:
  explicit HofProcessorManager(BaseCircularProcessor* p) : processor(p) {}
  ~HofProcessorManager() override;

  // False when this manager already handed off, or no stand-by thread could be started.
  bool handOff();

  BaseCircularProcessor* processor;

 private:
  std::atomic<bool> _processingHasBeenHandedOff{false};
};

// A bounded ring of item pointers with a new-item event that is signalled while the ring holds
// items (and, briefly, after a wake-up by stop or a late signal for an item already taken).
template <class T>
class CircularProcessing : public Vexa::RefCounted {
 public:
  // A ring of capacity slots holds capacity - 1 items; the slots are made here, once.
  explicit CircularProcessing(Integer capacity) : _items(capacity), _roomThreshold((capacity - 1) / 2) {}
  ~CircularProcessing() override = default;

  // What processing one item means for the holder.
  virtual void processItem(T* item) = 0;
  // Whether the item is deleted after processItem; decided when it is taken, before it runs.
  virtual bool isDeletedAfterProcessing(T*) { return true; }

  // Appends the item and makes sure a processing thread will take it. No lock is taken
  // around the push, and the new-item event costs one atomic read while it is already
  // signalled (a busy ring) and no lock while no processing thread sleeps on it: only a
  // sleeping thread is woken. While the ring is full the producer sleeps until a processing
  // thread has taken items, so the processing thread keeps taking items meanwhile.
  // No wake-up is lost: the push (the ring's index exchange) and the look at the event are
  // sequentially consistent, and so are a processing thread's clear of the event and its look
  // at the ring's index afterwards (see takeItem). Either that look sees the item, or this
  // producer sees the event cleared and signals it, waking the thread if it sleeps (or
  // stopping it from going to sleep).
  void addItem(T* item) {
    for (;;) {
      while (_items.isFull()) waitForRoom();
      // Another producer may have taken the last slot in between.
      if (_items.produce(item)) break;
    }
    // The queue, and so its event, outlives every producer in here.
    _newItemEvent.setSignalOutsideLock();
  }
  Event* getNewItemEvent() { return &_newItemEvent; }
  Integer getItemCount() const { return _items.getCount(); }

  // For each thread that takes items here: the item it executes or executed last.
  ThreadLocalValue<T*> currentItem;

 protected:
  // Pops the oldest item, or clears the new-item event when there is none; null then. The
  // ring's consumer lock makes each pop exclusive between the processing thread and its
  // hand-off threads.
  // The event is cleared only by a thread that found the ring empty, and the ring is looked
  // at once more after the clear: a push that came in between had found the event still set
  // and signalled nothing. When that second look finds items, the thread takes one and, if
  // more are left, signals the event again for them, so that the event stays signalled while
  // the ring holds items and no thread sleeps with work queued.
  T* takeItem() {
    T* item = nullptr;
    if (!_items.consume(item)) {
      _newItemEvent.clearSignal();
      if (!_items.consume(item)) return nullptr;
      if (!_items.isEmpty()) _newItemEvent.setSignal();
    }
    wakeProducersForRoom();
    return item;
  }

  Event _newItemEvent;
  ThreadSafeCircularQueue<T*> _items;

 private:
  // Producers sleep on _room while the ring is full; a processing thread bumps and wakes it
  // once the ring has drained to half, so that a full ring costs one wake-up per half ring
  // rather than one per item. No wake-up is lost: the producer registers in _roomWaiters and
  // then tests the ring, the processing thread frees a slot and then reads _roomWaiters with a
  // read-modify-write, so either the producer sees the room or the processing thread sees the
  // waiter (an RMW reads the latest value, and the one that reads the other's value is
  // ordered after it).
  void waitForRoom() {
    const uint32_t seen = _room.load(std::memory_order_acquire);
    _roomWaiters.fetch_add(1, std::memory_order_acq_rel);
    if (_items.isFull()) _room.wait(seen, std::memory_order_acquire);
    _roomWaiters.fetch_sub(1, std::memory_order_relaxed);
  }
  // Called by a processing thread after each item it took.
  void wakeProducersForRoom() {
    if (_roomWaiters.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    if (_items.getCount() > _roomThreshold) return;
    _room.fetch_add(1, std::memory_order_release);
    _room.notify_all();
  }

  const Integer _roomThreshold;
  std::atomic<uint32_t> _room{0};
  std::atomic<int> _roomWaiters{0};
};

// A queue with its own processing thread.
template <class T>
class AutoProcessedCircularProcessing : public CircularProcessing<T> {
 public:
  explicit AutoProcessedCircularProcessing(Integer capacity) : CircularProcessing<T>(capacity) {}
  // Items still in the ring are neither processed nor deleted here; holders that must
  // answer them do so from their own destructor through stopAutoProcessing.
  ~AutoProcessedCircularProcessing() override {
    _processor.stop();
    _processor.getClosedEvent().waitForSignal(-1);
    _processor.join();
  }

  Status startAutoProcessing() {
    _processor._parent = this;
    return _processor.run(this->getNewItemEvent());
  }
  void stopAutoProcessing() {
    _processor.stop();
    _processor.join();
    completeLeftItems();
  }
  BaseCircularProcessor& getProcessor() { return _processor; }

  // Takes and processes one item on the calling processing thread. `slot`, when given, is
  // the calling thread's own entry of currentItem, looked up once.
  void processOne(T** slot = nullptr) {
    T* item = this->takeItem();
    if (!item) return;
    bool remove = this->isDeletedAfterProcessing(item);
    if (slot)
      *slot = item;
    else
      this->currentItem.setValue(item);
    this->processItem(item);
    if (remove) delete item;
  }
  // The 202 reply of the calling thread's current item; none by default.
  virtual Status sendCurrentAcceptedReply() { return STATUS_FAILURE; }

 protected:
  // Called once the processing thread has ended, for the items left in the ring.
  virtual void completeLeftItems() {}
  T* takeLeftItem() { return this->takeItem(); }

 private:
  class Processor : public BaseCircularProcessor {
   public:
    ~Processor() override {
      stop();
      _closed.waitForSignal(-1);
      join();
    }
    void process() override {
      if (!_parent) return;
      // The own thread's entry of currentItem stays where it is for the queue's life: looking
      // it up once saves a lock and a search per item. Hand-off threads look theirs up.
      if (Thread::getCurrentThread() != this) return _parent->processOne();
      if (!ownSlot) ownSlot = &_parent->currentItem.getValue();
      _parent->processOne(ownSlot);
    }
    Status sendAcceptedReply() override { return _parent ? _parent->sendCurrentAcceptedReply() : STATUS_FAILURE; }
    AutoProcessedCircularProcessing* _parent = nullptr;
    // Used by the processor's own thread only.
    T** ownSlot = nullptr;
  };
  Processor _processor;
};
