#pragma once
// Calls deferred to a queue's processing thread: the text commands that connection threads
// run on the root's queue while they wait, and fire-and-forget calls.
//
// A delegate is complete once waitSignal is set and then atomicDone set; a sleeping waiter is
// woken after both. A waiter that sees the signal by itself may come in between, so the
// destructor waits (yielding) for atomicDone before the signal goes. The waiter sleeps on waitSignal itself (a futex word): no lock stands
// between the completing thread and the waiter, which on a shared CPU takes that thread's place
// as soon as it is woken, and a call completed before its waiter slept costs no system call.
// Deleting a delegate that was never executed nor completed is not allowed.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "framework/object/CircularProcessing.h"
#include "system/containers/Delegate.h"
#include "system/io/Writer.h"

class DeferredDelegate {
 public:
  // The early reply a caller that blocks sends to its remote caller.
  static constexpr const char* ACCEPTED_REPLY =
      "HTTP/1.1 202 Accepted\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";

  DeferredDelegate() = default;
  DeferredDelegate(const DeferredDelegate&) = delete;
  DeferredDelegate& operator=(const DeferredDelegate&) = delete;
  virtual ~DeferredDelegate();
  // Performs the call, stores its result and marks the delegate complete.
  virtual void exec() = 0;

  bool isAutoDelete() const { return autoDelete; }
  void disableAutoDelete() { autoDelete = false; }
  void setResponseWriter(Writer* writer) { responseWriter = writer; }

  // Sets waitSignal, then atomicDone, then wakes a sleeping waiter.
  void setCompleted();
  void waitForComplete();
  bool getIsCompleted() const { return atomicDone.get() == 1; }
  // Writes the 202 reply to the writer and sets the process-wide flag; -1 without a writer.
  // Once per call: the waits of one call on several peers give its caller one early reply.
  Status sendAcceptedReply();

 protected:
  bool autoDelete = true;
  Atomic atomicDone;
  // RUNNING until complete; SLEEPING while the waiter sleeps on it; COMPLETE.
  enum : uint32_t { RUNNING, SLEEPING, COMPLETE };
  std::atomic<uint32_t> waitSignal{RUNNING};
  Writer* responseWriter = nullptr;
  bool acceptedSent = false;
};

class DeferredDelegates : public AutoProcessedCircularProcessing<DeferredDelegate> {
 public:
  static constexpr Integer CAPACITY = 10240;

  // Set when a delegate has sent the 202 reply; one for the whole process.
  static std::atomic<bool> hasSentAcceptedReply;

  template <class R>
  class DeferredDelegateN : public DeferredDelegate {
   public:
    R getResult() const { return result; }

   protected:
    R result = R(STATUS_FAILURE);
  };

  // A call without arguments, usually queued without waiting (auto-delete as constructed).
  template <class R>
  class DeferredDelegate0 : public DeferredDelegateN<R> {
   public:
    explicit DeferredDelegate0(Delegate<R()> call) : callback(call) {}
    void exec() override {
      this->result = callback();
      this->setCompleted();
    }

   private:
    Delegate<R()> callback;
  };

  // A call with two arguments; the first is kept as a copy, the second as given.
  template <class R, class A0, class A1>
  class DeferredDelegate2 : public DeferredDelegateN<R> {
   public:
    DeferredDelegate2(Delegate<R(A0, A1)> call, A0 a0, A1 a1) : callback(call), p0(a0), p1(a1) {}
    void exec() override {
      this->result = callback(p0, p1);
      this->setCompleted();
    }

   private:
    Delegate<R(A0, A1)> callback;
    std::remove_cvref_t<A0> p0;
    A1 p1;
  };

  DeferredDelegates() : AutoProcessedCircularProcessing<DeferredDelegate>(CAPACITY) {}
  explicit DeferredDelegates(Integer capacity) : AutoProcessedCircularProcessing<DeferredDelegate>(capacity) {}
  // Stops and joins the processing thread and completes what is left in the ring.
  ~DeferredDelegates() override;

  // Queues the delegate unless the queue has stopped: false then, and nothing is queued, so a
  // caller never waits for a delegate that no thread will complete.
  bool post(DeferredDelegate* item);

  void processItem(DeferredDelegate* item) override { item->exec(); }
  bool isDeletedAfterProcessing(DeferredDelegate* item) override { return item->isAutoDelete(); }
  Status sendCurrentAcceptedReply() override;

 protected:
  // Waiters would otherwise wait without end: each left delegate completes with -1, and
  // auto-delete ones are deleted.
  void completeLeftItems() override;

 private:
  std::atomic<bool> _accepting{true};
  std::atomic<int> _posting{0};
};
