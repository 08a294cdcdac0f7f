#pragma once
// The manager's named events and the command that raises one.
#include "exchange/RTCommands.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/reflection/Instance.h"

namespace Vexa {
namespace SimEvents {
struct ModelPaused_t {
  static constexpr const char* key = "ModelPaused";
};
struct ModelResumed_t {
  static constexpr const char* key = "ModelResumed";
};
}  // namespace SimEvents
}  // namespace Vexa

struct SyncExchangerManager::EventCallback {
  Delegate<void(void*)> callback;
  short priority = 0;
};

class SyncExchangerManager::CallbackList : public Vexa::RefCounted {
 public:
  List<EventCallback> mCallbacks;
  const Descriptor* mPayloadType = nullptr;
};

namespace Vexa {
class SyncExchangerRaiseEventCommand : public SyncExchangerCommand {
 public:
  SyncExchangerRaiseEventCommand(List<::SyncExchangerManager::EventCallback>* callbacks, const Descriptor*,
                                 const Instance&)
      : mCallbacks(callbacks) {}
  void execute() override {
    for (auto& c : *mCallbacks) c.callback(nullptr);
  }
  List<::SyncExchangerManager::EventCallback>* mCallbacks;
};
}  // namespace Vexa

template <class T>
Status SyncExchangerManager::raiseEventEx(const String&, const T&) {
  return STATUS_SUCCESS;
}
