#include "exchange/SyncExchangerEvents.h"

#include "exchange/SyncExchangerConfig.h"
#include "framework/serialization/Serializer.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/text/Name.h"

const char* const SimEvents::ModelPaused_t::key = "ModelPaused";
const char* const SimEvents::ModelResumed_t::key = "ModelResumed";
const char* const SimEvents::TimeStepChanged_t::key = "TimeStepChanged";
const char* const SimEvents::StepOverrun_t::key = "StepOverrun";

using EventCallback = SyncExchangerManager::EventCallback;
using CallbackItems = List<EventCallback>;

void* SyncExchangerManager::CallbackList::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "CallbackList", __FILE__, __LINE__);
}
void SyncExchangerManager::CallbackList::operator delete(void* memory) noexcept { Memory::release(memory); }

void SyncExchangerManager::CallbackList::insertByPriority(CallbackItems& callbacks, const EventCallback& callback) {
  if (callback.priority != -1) {
    for (Integer i = 0; i < callbacks.getCount(); ++i) {
      if (callbacks[i].priority <= callback.priority) {
        callbacks.insertItemAt(i, callback);
        return;
      }
    }
  }
  callbacks.pushBackItem(callback);
}

namespace Vexa {

SyncExchangerRaiseEventCommand::SyncExchangerRaiseEventCommand(CallbackListItems* callbacks,
                                                               const Descriptor* payloadType, const Instance& value)
    : mPayloadType(payloadType), mCallbacks(callbacks) {
  if (!mPayloadType) return;
  mPayload = mPayloadType->createInstance();
  // A value that does not convert leaves the payload as the conversion left it.
  if (mPayload) mPayloadType->set(Instance(mPayload, mPayloadType), value);
}

SyncExchangerRaiseEventCommand::~SyncExchangerRaiseEventCommand() {
  if (mPayload) mPayloadType->deleteInstance(mPayload);
}

void* SyncExchangerRaiseEventCommand::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "RT SyncExchangerRaiseEventCommand", __FILE__, __LINE__);
}
void SyncExchangerRaiseEventCommand::operator delete(void* memory) noexcept { Memory::release(memory); }

void SyncExchangerRaiseEventCommand::execute() {
  for (const ::SyncExchangerManager::EventCallback& callback : *mCallbacks) callback(mPayload);
}

}  // namespace Vexa

namespace {
String shortTypeName(const Descriptor* type) {
  if (!type) return "void";
  return Name(type->getTypeName()).getShortName();
}
}  // namespace

Vexa::SharedPtr<SyncExchangerManager::CallbackList> SyncExchangerManager::registerEvent(const String& name,
                                                                                      const Descriptor* payloadType) {
  // Raises look events up under the same lock, from any thread.
  ScopedLock hold(mRTCommandLock);
  auto found = mEvents.findItem(name);
  if (found == mEvents.getEnd()) {
    Vexa::SharedPtr<CallbackList> event(new CallbackList(payloadType));
    if (event) mEvents.insertItem(name, event);
    return event;
  }
  if (found->value->mPayloadType == payloadType) return found->value;
  Log::error("SyncExchanger callback registration failed for %0, \n\t %1 is forced payload type, %2 is incompatible",
             name, shortTypeName(found->value->mPayloadType), shortTypeName(payloadType));
  return Vexa::SharedPtr<CallbackList>();
}

Status SyncExchangerManager::addCallback(const String& name, const Descriptor* payloadType,
                                         const EventCallback& callback) {
  ScopedLock hold(mRTCommandLock);
  Vexa::SharedPtr<CallbackList> event = registerEvent(name, payloadType);
  if (!event) return STATUS_FAILURE;
  CallbackItems prepared(event->mPrepared);
  CallbackList::insertByPriority(prepared, callback);
  CallbackItems installed(prepared);
  auto* command = new Vexa::SyncExchangerListSwapCommand<EventCallback>(installed, &event->mCallbacks);
  if (!command) return STATUS_FAILURE;
  event->mPrepared.swap(prepared);
  queueRTCommand(command);
  return STATUS_SUCCESS;
}

void SyncExchangerManager::unregisterCallbacks(const void* object) {
  bool queued = false;
  {
    ScopedLock hold(mRTCommandLock);
    for (auto& entry : mEvents) {
      CallbackList& event = *entry.value;
      CallbackItems prepared;
      for (const EventCallback& callback : event.mPrepared)
        if (callback.getObject() != object) prepared.pushBackItem(callback);
      if (prepared.getCount() == event.mPrepared.getCount()) continue;
      CallbackItems installed(prepared);
      auto* command = new Vexa::SyncExchangerListSwapCommand<EventCallback>(installed, &event.mCallbacks);
      // Without memory for the command the callbacks cannot be withdrawn safely: keep waiting
      // for some rather than let the step thread call a destroyed object.
      while (!command) {
        Log::error("I/O Manager: no memory to withdraw the callbacks of a destroyed exchanger, retrying");
        Thread::sleepMicro(1000);
        CallbackItems again(prepared);
        command = new Vexa::SyncExchangerListSwapCommand<EventCallback>(again, &event.mCallbacks);
      }
      event.mPrepared.swap(prepared);
      queueRTCommand(command);
      queued = true;
    }
  }
  // The object may be deleted once this returns: no raise may still reach it. With nothing
  // left to withdraw, the call that withdrew it has waited already; an exchanger withdrawing
  // again from its deletion may be in a clean-up on the step thread, which must not wait.
  if (queued) waitForRTCommandsExecuted();
}

Status SyncExchangerManager::raiseEvent(const String& name, const String& value) {
  const CallInProgress counted(mCallsInProgress);
  return raiseEventEx(name, value);
}

Status SyncExchangerManager::raiseEventInstance(const String& name, const Instance& value) {
  ScopedLock hold(mRTCommandLock);
  auto found = mEvents.findItem(name);
  if (found != mEvents.getEnd()) {
    CallbackList& event = *found->value;
    auto* command = new Vexa::SyncExchangerRaiseEventCommand(&event.mCallbacks, event.mPayloadType, value);
    if (command) {
      queueRTCommand(command);
    } else {
      Log::error("I/O Manager: no memory to raise %0", name);
    }
  }
  for (Sim::Slave* slave : mSlaves) {
    if (SyncExchangerManager* inner = getManagerForSlave(slave)) inner->raiseEventInstance(name, value);
  }
  return STATUS_SUCCESS;
}

void SyncExchangerManager::registerRTHandler(RT_EVENT event, void (*function)(void*), void* data) {
  if (event < 0 || event >= RT_EVENT_COUNT) return;
  mRTHandlers[event].pushBackItem(RTHandler(function, data));
}

void SyncExchangerManager::setStepTime(unsigned int ns) { setStepTime(ns, ns); }

void SyncExchangerManager::setStepTime(unsigned int stepTime, unsigned int simulationTime) {
  std::atomic_ref<U32>(mStepTime).store(stepTime, std::memory_order_relaxed);
  std::atomic_ref<U32>(mSimulationTime).store(simulationTime, std::memory_order_relaxed);
  raiseEventTimeStepChanged();
}

StepTimings SyncExchangerManager::getStepTimings() const {
  StepTimings timings;
  timings.stepTime = std::atomic_ref<U32>(const_cast<U32&>(mStepTime)).load(std::memory_order_relaxed);
  timings.simulationTime = std::atomic_ref<U32>(const_cast<U32&>(mSimulationTime)).load(std::memory_order_relaxed);
  return timings;
}

void SyncExchangerManager::raiseEventTimeStepChanged() {
  StepTimings timings = getStepTimings();
  String text;
  instanceToString(Instance(&timings, StepTimings::getClassDescriptor()), text);
  // While the model does not run, the raise serves the queue: the callbacks have run on return.
  raiseEventEx(String(SimEvents::TimeStepChanged_t::key), text);
}
