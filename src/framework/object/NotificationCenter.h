#pragma once
// Tells listeners, in this process or others, that an object of the tree changed: each
// listener is an object whose reflected method "objectChanged" receives the changed object's
// name, on the center's own processing thread. One center per process; the newest one made
// is the process's.
//
// Threads: addListener/removeListener on any thread (normally the root's command thread);
// putMessageToListeners on the center's own processing thread; suspend/restore/isSuspended
// on any thread.
#include "framework/object/DeferredDelegates.h"
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "system/containers/List.h"
#include "system/containers/UniquePtr.h"
#include "system/core/Global.h"
#include "system/threads/Atomic.h"
#include "system/threads/Lock.h"

class NotificationCenter : public Object {
 public:
  // Becomes the process center, destroying the one before, and starts its processing thread.
  NotificationCenter();
  // Leaves the process slot empty when it holds this center; stops and joins the thread.
  ~NotificationCenter() override;
  // The object part, the listeners and the suspension depth; the queue stays its own.
  NotificationCenter& operator=(const NotificationCenter& other);

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  // "NotificationCenter": methods "addListener" and "removeListener".
  static const Descriptor* getClassDescriptor();

  // -1 when the name resolves to no valid object, or is listed already.
  Status addListener(const String& name);
  // A handle the caller made, e.g. over shared memory, which no name resolves to; -1 when
  // it is not valid or its name (owner and path) is listed already. A handle on an object of
  // this process is a link: made on the thread that changes the tree, as the name form's are.
  Status addListener(const ObjectPtr& listener);
  // -1 when the name resolves to no valid object, or is not listed.
  Status removeListener(const String& name);
  // The depth after the change; the center is suspended while it is above 0.
  Integer suspend() { return mSuspendCount.increment(); }
  Integer restore() { return mSuspendCount.decrement(); }
  bool isSuspended() const { return mSuspendCount.get() > 0; }

  // The process center, or null.
  static NotificationCenter* GetRootInstance();
  // The queue that deliveries are added to.
  DeferredDelegates& getDelegates() { return deferredDelegates; }
  // Stops the processing thread (the registry calls it before deleting the center): what is
  // added afterwards is not delivered.
  void onUnload() override;

  // Calls "objectChanged" with message on every listener, in registration order; a listener
  // whose call fails, or whose object is gone, is dropped. -1 when a call failed. extra is
  // not used.
  Status putMessageToListeners(const String& message, const String& extra);

  Integer getListenerCount() const;

 private:
  List<ObjectPtr> mlisteners;
  // Registration and delivery run on different threads.
  mutable Lock listenersLock;
  // After the listeners: destroyed, and its thread joined, before them.
  DeferredDelegates deferredDelegates;
  Atomic mSuspendCount;
};

// The process slot under "mNotifInstance".
Global<UniquePtr<NotificationCenter>>& mNotifInstance();

// The marking of a changed object, and the delivery request it queues. Producers reach them
// through the root's declarations (infrastructure/Root.h); they live here because the center,
// a framework object, runs the requests.
//
// Tells the process center's listeners, on the center's thread, that source changed; nothing
// when source has no name, its notifications are quenched, there is no process center or it
// is suspended. Any thread but a real-time one (it waits while the center's ring is full).
void setObjectAsDirty(const Object* source);

// One delivery of an object's name. The request is its own fire-and-forget delegate, so a
// request the center never runs goes with its text when the queue is emptied.
class DirtyObject : public DeferredDelegates::DeferredDelegateN<Status> {
 public:
  explicit DirtyObject(const String& url) : objectURL(url) {}
  void exec() override {
    result = doSetObjectAsDirty();
    setCompleted();
  }
  // The process center's putMessageToListeners with the name; -1 without a center.
  Status doSetObjectAsDirty();

  String objectURL;
};
