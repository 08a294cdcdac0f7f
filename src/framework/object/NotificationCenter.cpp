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

// The listener handle for a name, or an empty handle when it names no valid object.
ObjectPtr resolveListener(const String& name) {
  ObjectPtr found = ObjectPtrsManager::getPointer(Name(name), ObjectPtrsManager::Protocol::ALL);
  return found ? found : ObjectPtr();
}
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
      TScopedLock<Mutex> hold(other.listenersLock);
      copied = other.mlisteners;
    }
    TScopedLock<Mutex> hold(listenersLock);
    mlisteners = copied;
  }
  mSuspendCount.set(other.mSuspendCount.get());
  return *this;
}

const Descriptor* NotificationCenter::getClassDescriptor() {
  return ClassDescriptorBuilder<NotificationCenter, Object>::build("NotificationCenter", [](auto& b) {
    MethodBuilder add;
    add.create(&NotificationCenter::addListener);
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

Status NotificationCenter::addListener(const String& name) {
  ObjectPtr listener = resolveListener(name);
  if (!listener) return STATUS_FAILURE;
  TScopedLock<Mutex> hold(listenersLock);
  for (const ObjectPtr& entry : mlisteners)
    if (entry.getName() == listener.getName()) return STATUS_FAILURE;
  mlisteners.pushBackItem(listener);
  return STATUS_SUCCESS;
}

Status NotificationCenter::removeListener(const String& name) {
  ObjectPtr listener = resolveListener(name);
  if (!listener) return STATUS_FAILURE;
  TScopedLock<Mutex> hold(listenersLock);
  for (Integer i = 0; i < mlisteners.getCount(); ++i) {
    if (mlisteners[i].getName() == listener.getName()) {
      mlisteners.removeItemAt(i);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_FAILURE;
}

Integer NotificationCenter::getListenerCount() const {
  TScopedLock<Mutex> hold(listenersLock);
  return mlisteners.getCount();
}

Status NotificationCenter::putMessageToListeners(const String& message, const String&) {
  // The calls run on a copy, without the lock: a slow or remote listener must not hold up
  // registration.
  List<ObjectPtr> listeners;
  {
    TScopedLock<Mutex> hold(listenersLock);
    listeners = mlisteners;
  }
  Status result = STATUS_SUCCESS;
  List<ObjectPtr::Interface*> dropped;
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
  if (dropped.getCount() > 0) {
    // Matched by handle: a listener whose object is gone no longer has a name to match by.
    TScopedLock<Mutex> hold(listenersLock);
    for (Integer i = mlisteners.getCount() - 1; i >= 0; --i)
      if (dropped.findIndexOfFirstItem(mlisteners[i].getInterface().get()) >= 0) mlisteners.removeItemAt(i);
  }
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
