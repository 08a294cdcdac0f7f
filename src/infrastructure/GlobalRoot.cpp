#include "infrastructure/GlobalRoot.h"

#include "system/core/Log.h"
#include "system/threads/Lock.h"

namespace {
// Locking a weak pointer may reset it, so its users take turns. One copy in the process:
// plug-ins link this library rather than carrying their own.
Mutex& slotLock() {
  static Mutex lock;
  return lock;
}
}  // namespace

BaseGlobalRoot::~BaseGlobalRoot() = default;

GlobalRootSlot& globalRoot() {
  static GlobalRootSlot slot("GlobalRoot");
  return slot;
}

Vexa::SharedPtr<BaseGlobalRoot> BaseGlobalRoot::getGlobalRoot() {
  Vexa::WeakPtr<BaseGlobalRoot>* weak = globalRoot().get();
  if (!weak) return {};
  TScopedLock<Mutex> hold(slotLock());
  return weak->lock();
}

void BaseGlobalRoot::setGlobalRoot(const Vexa::SharedPtr<BaseGlobalRoot>& holder) {
  Vexa::WeakPtr<BaseGlobalRoot>* weak = globalRoot().get();
  if (!weak) return;
  TScopedLock<Mutex> hold(slotLock());
  *weak = holder;
}

Root* GlobalRoot::get() {
  Vexa::SharedPtr<BaseGlobalRoot> holder = getGlobalRoot();
  if (!holder) {
    Log::error("Global root not initialized");
    return nullptr;
  }
  return holder->getAsRoot();
}
