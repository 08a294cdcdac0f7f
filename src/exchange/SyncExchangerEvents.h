#pragma once
// Named simulation events of the exchanger manager: each has a fixed payload type (or none)
// and a list of callbacks ordered by priority. A queued raise reaches the callbacks on the
// thread that serves the manager's real-time queue; an EventRTRaiser calls them at once on its
// own thread. The step thread only ever walks a callback list: every change to one is
// prepared on another thread and swapped in through the queue.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/reflection/Descriptor.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"

// A subscriber's member function taking a pointer to the payload (null for an event without
// payload), with the subscriber's priority. A virtual member function is called virtually.
struct SyncExchangerManager::EventCallback {
  template <class T, class C>
  static EventCallback make(C* object, void (C::*method)(T*), short priority) {
    static_assert(sizeof(method) <= sizeof(EventCallback::mMethod), "a member function pointer fits the storage");
    EventCallback callback;
    callback.mObject = object;
    std::memcpy(callback.mMethod, &method, sizeof(method));
    callback.mInvoke = &invoke<T, C>;
    callback.priority = priority;
    return callback;
  }

  // Any thread, the step thread included: no allocation, no lock.
  void operator()(void* payload) const { mInvoke(*this, payload); }
  // The subscriber, to withdraw its callbacks.
  const void* getObject() const { return mObject; }

  void* mObject = nullptr;
  alignas(void*) unsigned char mMethod[2 * sizeof(void*)] = {};
  void (*mInvoke)(const EventCallback&, void*) = nullptr;
  short priority = 0;

 private:
  template <class T, class C>
  static void invoke(const EventCallback& callback, void* payload) {
    void (C::*method)(T*);
    std::memcpy(&method, callback.mMethod, sizeof(method));
    (static_cast<C*>(callback.mObject)->*method)(static_cast<T*>(payload));
  }
};

// One event: its callbacks in call order and its payload type. mCallbacks is what the serving
// thread walks; mPrepared is the version the next queued change installs, edited only under
// the manager's real-time command lock, so that two changes queued before the first one is
// served both survive.
class SyncExchangerManager::CallbackList : public Vexa::RefCounted {
 public:
  explicit CallbackList(const Descriptor* payloadType) : mPayloadType(payloadType) {}
  // From the tracked allocator, labelled "CallbackList"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // Inserts the callback where its priority puts it: descending priority, the newest first
  // among equals, except that a callback of priority -1 always goes last.
  static void insertByPriority(List<EventCallback>& callbacks, const EventCallback& callback);
  // Calls every callback in order with the payload. Serving thread; no allocation, no lock.
  void call(void* payload) const {
    for (const EventCallback& callback : mCallbacks) callback(payload);
  }

  List<EventCallback> mCallbacks;
  const Descriptor* mPayloadType;
  List<EventCallback> mPrepared;
};

// A direct line to one event's callbacks, obtained once at initialisation. Raising calls
// them at once on the raising thread, with no allocation and no queue. It does not keep the
// event alive: the manager does, for its whole life.
template <class T>
class EventRTRaiser {
 public:
  void raise(T* payload) const {
    if (!mCallbacks) return;
    for (const SyncExchangerManager::EventCallback& callback : *mCallbacks) callback(payload);
  }
  void raise(T& payload) const { raise(&payload); }
  bool isRegistered() const { return mCallbacks != nullptr; }

  // The event's callback list; null until registered.
  const List<SyncExchangerManager::EventCallback>* mCallbacks = nullptr;
};

template <>
class EventRTRaiser<void> {
 public:
  void raise() const {
    if (!mCallbacks) return;
    for (const SyncExchangerManager::EventCallback& callback : *mCallbacks) callback(nullptr);
  }
  bool isRegistered() const { return mCallbacks != nullptr; }
  const List<SyncExchangerManager::EventCallback>* mCallbacks = nullptr;
};

namespace Vexa {

// Calls the callbacks of one event with a payload made from a value on the queuing thread.
class SyncExchangerRaiseEventCommand : public SyncExchangerCommand {
 public:
  using CallbackListItems = List<::SyncExchangerManager::EventCallback>;
  // The payload is converted from value (its descriptor's set) into a new instance of
  // payloadType; a value that does not convert leaves the instance as the conversion left it.
  SyncExchangerRaiseEventCommand(CallbackListItems* callbacks, const Descriptor* payloadType, const Instance& value);
  ~SyncExchangerRaiseEventCommand() override;
  // "RT SyncExchangerRaiseEventCommand".
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  // The callbacks in the list when it runs, each with the payload (null without payload type).
  void execute() override;

  const Descriptor* mPayloadType;
  CallbackListItems* mCallbacks;
  void* mPayload = nullptr;
};

}  // namespace Vexa

// The names of the system's events.
namespace SimEvents {
struct ModelPaused_t {
  static const char* const key;  // "ModelPaused": no payload
};
struct ModelResumed_t {
  static const char* const key;  // "ModelResumed": unsigned long long, the time given
};
struct TimeStepChanged_t {
  static const char* const key;  // "TimeStepChanged": StepTimings
};
struct StepOverrun_t {
  static const char* const key;  // "StepOverrun": OverrunStats
};
}  // namespace SimEvents

// The descriptor an event of payload type T registers: null for void.
template <class T>
const Descriptor* eventPayloadDescriptor() {
  if constexpr (std::is_void_v<T>) return nullptr;
  else return DescriptorHelper<T>::getDescriptor();
}

template <class T, class C>
Status SyncExchangerManager::registerCallback(const String& name, C* object, void (C::*method)(T*), short priority) {
  return addCallback(name, eventPayloadDescriptor<T>(), EventCallback::make<T, C>(object, method, priority));
}

template <class T>
Status SyncExchangerManager::registerEventRTRaiser(EventRTRaiser<T>& raiser, const String& name) {
  Vexa::SharedPtr<CallbackList> event = registerEvent(name, eventPayloadDescriptor<T>());
  if (!event) return STATUS_FAILURE;
  raiser.mCallbacks = &event->mCallbacks;
  return STATUS_SUCCESS;
}

template <class T>
Status SyncExchangerManager::raiseEventEx(const String& name, const T& value) {
  return raiseEventInstance(name, Instance(const_cast<T*>(&value), DescriptorHelper<T>::getDescriptor()));
}
