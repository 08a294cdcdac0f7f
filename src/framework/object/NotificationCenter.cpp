#include "framework/object/NotificationCenter.h"

#include <new>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "system/core/Log.h"

namespace {
// Guards the slot's pointer: centers are made and destroyed on one thread while deliveries
// on another ask for the process center.
Mutex& slotLock() {
  static Mutex* lock = new Mutex();  // outlives every center, also those destroyed at exit
  return *lock;
}

// The listener handle for a name, or an empty handle when it names no valid object. A handle
// on an object of this process is made under lock (see below); one on another process's object
// is made without it, since the HTTP client refuses to ask a peer while a Lock is held.
ObjectPtr resolveListener(const String& name, Lock& lock) {
  {
    ScopedLock hold(lock);
    ObjectPtr local = ObjectPtrsManager::getPointer(Name(name), ObjectPtrsManager::Protocol::LOCAL);
    // Found here, also when its object is gone: no other process is asked for it.
    if (local.getInterface()) return local ? local : ObjectPtr();
  }
  ObjectPtr remote = ObjectPtrsManager::getPointer(Name(name), ObjectPtrsManager::Protocol::REMOTE);
  return remote ? remote : ObjectPtr();
}

// Names compare by their paths only, and every root lays out the same paths: a listener is
// told apart by its owner too, so that objects of two processes at one path are two listeners.
bool sameListener(const Name& a, const Name& b) { return a == b && a.getOwnerName() == b.getOwnerName(); }
}  // namespace

Global<UniquePtr<NotificationCenter>>& mNotifInstance() {
  static Global<UniquePtr<NotificationCenter>> handle("mNotifInstance");
  return handle;
}

NotificationCenter::NotificationCenter() {
  transient = true;
  NotificationCenter* previous = nullptr;
  {
    TScopedLock<Mutex> hold(slotLock());
    if (UniquePtr<NotificationCenter>* slot = mNotifInstance().get()) {
      previous = slot->release();
      slot->reset(this);
    }
  }
  // Outside the lock: the previous center's destructor looks at the slot too.
  delete previous;
  // A center without its thread still takes requests; it never delivers them.
  if (deferredDelegates.startAutoProcessing() == STATUS_FAILURE)
    Log::report(STATUS_FAILURE, "deferredDelegates.startAutoProcessing()", "NotificationCenter::NotificationCenter()",
                __FILE__, __LINE__);
}

void NotificationCenter::onUnload() {
  Log::debug("..Unloading Notification Center..");
  deferredDelegates.stopAutoProcessing();
}

NotificationCenter::~NotificationCenter() {
  TScopedLock<Mutex> hold(slotLock());
  UniquePtr<NotificationCenter>* slot = mNotifInstance().get();
  if (slot && slot->get() == this) slot->release();
}

NotificationCenter& NotificationCenter::operator=(const NotificationCenter& other) {
  Object::operator=(other);
  if (&other != this) {
    List<ObjectPtr> copied;
    {
      ScopedLock hold(other.listenersLock);
      copied = other.mlisteners;
    }
    ScopedLock hold(listenersLock);
    mlisteners = copied;
  }
  mSuspendCount.set(other.mSuspendCount.get());
  return *this;
}

const Descriptor* NotificationCenter::getClassDescriptor() {
  return ClassDescriptorBuilder<NotificationCenter, Object>::build("NotificationCenter", [](auto& b) {
    MethodBuilder add;
    add.create(static_cast<Status (NotificationCenter::*)(const String&)>(&NotificationCenter::addListener));
    b.descriptor().addMethod("addListener", add);
    MethodBuilder remove;
    remove.create(&NotificationCenter::removeListener);
    b.descriptor().addMethod("removeListener", remove);
  });
}

NotificationCenter* NotificationCenter::GetRootInstance() {
  TScopedLock<Mutex> hold(slotLock());
  UniquePtr<NotificationCenter>* slot = mNotifInstance().get();
  return slot ? slot->get() : nullptr;
}

// Every handle on a local listener is made and dropped under the lock: a handle is a link into
// its object's ring of links, which one thread at a time may change.
Status NotificationCenter::addListener(const String& name) {
  ObjectPtr listener = resolveListener(name, listenersLock);
  ScopedLock hold(listenersLock);
  const Status result = addListener(listener);
  listener = ObjectPtr();
  return result;
}

Status NotificationCenter::addListener(const ObjectPtr& listener) {
  ScopedLock hold(listenersLock);
  if (!listener) return STATUS_FAILURE;
  for (const ObjectPtr& entry : mlisteners)
    if (sameListener(entry.getName(), listener.getName())) return STATUS_FAILURE;
  mlisteners.pushBackItem(listener);
  return STATUS_SUCCESS;
}

Status NotificationCenter::removeListener(const String& name) {
  ObjectPtr listener = resolveListener(name, listenersLock);
  ScopedLock hold(listenersLock);
  Status result = STATUS_FAILURE;
  for (Integer i = 0; listener && i < mlisteners.getCount(); ++i) {
    if (sameListener(mlisteners[i].getName(), listener.getName())) {
      mlisteners.removeItemAt(i);
      result = STATUS_SUCCESS;
      break;
    }
  }
  listener = ObjectPtr();
  return result;
}

Integer NotificationCenter::getListenerCount() const {
  ScopedLock hold(listenersLock);
  return mlisteners.getCount();
}

Status NotificationCenter::putMessageToListeners(const String& message, const String&) {
  // Those listed when the delivery began, each once, whatever registration changes meanwhile.
  // The calls run without the lock: a call to another process may not hold one, and a
  // listener may register or leave from its own objectChanged.
  List<ObjectPtr> listeners;
  {
    ScopedLock hold(listenersLock);
    listeners = mlisteners;
  }
  Status result = STATUS_SUCCESS;
  List<const ObjectPtr::Interface*> dropped;
  for (const ObjectPtr& listener : listeners) {
    if (listener) {
      if (ObjectRef(listener).call("objectChanged", message) == STATUS_SUCCESS) continue;
      Log::logFormat(Log::INFO, "NotificationCenter::putMessageToListeners - notification failed to the listener %0",
                     listener.getName().getBaseName());
      Log::info("NotificationCenter::putMessageToListeners - listener removed");
      result = STATUS_FAILURE;
    }
    dropped.pushBackItem(listener.getInterface().get());
  }
  ScopedLock hold(listenersLock);
  // Matched by handle: a listener whose object is gone no longer has a name to match by.
  for (Integer i = mlisteners.getCount() - 1; i >= 0 && dropped.getCount() > 0; --i)
    if (dropped.findIndexOfFirstItem(mlisteners[i].getInterface().get()) >= 0) mlisteners.removeItemAt(i);
  // The last shares of dropped handles go under the lock too.
  listeners.clear();
  return result;
}

void setObjectAsDirty(const Object* source) {
  if (!source || source->getName().isEmpty() || source->notificationQuench()) return;
  NotificationCenter* center = NotificationCenter::GetRootInstance();
  if (!center || center->isSuspended()) return;
  auto* request = new (std::nothrow) DirtyObject(source->getName().getFullName());
  if (request) center->getDelegates().addItem(request);
}

Status DirtyObject::doSetObjectAsDirty() {
  NotificationCenter* center = NotificationCenter::GetRootInstance();
  return center ? center->putMessageToListeners(objectURL, String()) : STATUS_FAILURE;
}

namespace {
bool registrator = NotificationCenter::getClassDescriptor() != nullptr;
}  // namespace
