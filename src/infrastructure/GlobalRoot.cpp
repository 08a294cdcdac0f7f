#include "infrastructure/GlobalRoot.h"

#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/core/Posix.h"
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

// ---------------------------------------------------------------- the holder

template <class R>
TypedGlobalRoot<R>::~TypedGlobalRoot() {
  shutdown();
}

template <class R>
void TypedGlobalRoot<R>::initializeRoot(Integer port, bool tryRoot) {
  mInitialized = false;
  Vexa::SharedPtr<BaseGlobalRoot> registered = getGlobalRoot();
  if (!registered) return;
  if (registered->mHandle) Log::error("Another global root is already initialized");
  registered->mHandle = &mInstance;
  if (mInstance.R::initialize(port, tryRoot) != STATUS_FAILURE)
    mInitialized = true;
  else
    registered->mHandle = nullptr;
}

template <class R>
void TypedGlobalRoot<R>::shutdown() {
  if (mInitialized && mHandle) mHandle->shutdown();
  mHandle = nullptr;
  mInitialized = false;
}

template class TypedGlobalRoot<SessionRoot>;

GlobalRoot::~GlobalRoot() { shutdown(); }

void* GlobalRoot::operator new(std::size_t size) noexcept { return createNew(size, 1, "GlobalRoot", __FILE__, __LINE__); }

void GlobalRoot::operator delete(void* memory) noexcept { Memory::release(memory); }

Vexa::SharedPtr<BaseGlobalRoot> GlobalRoot::start(Integer port, bool tryRoot) {
  GlobalRoot* made = new GlobalRoot();
  if (!made) return {};
  Vexa::SharedPtr<BaseGlobalRoot> holder(made);
  // The root's own start-up already finds it through the slot.
  setGlobalRoot(holder);
  made->initializeRoot(port, tryRoot);
  return holder;
}

Vexa::SharedPtr<BaseGlobalRoot> GlobalRoot::attach(Integer port) {
  if (Vexa::SharedPtr<BaseGlobalRoot> living = getGlobalRoot()) {
    Log::info("GlobalRoot::attach - Root already initialized");
    return living;
  }
  Vexa::SharedPtr<BaseGlobalRoot> holder = start(port, false);
  if (holder && holder->isInitialized()) return holder;
  Log::debug("to attach find global root");
  return {};
}

Vexa::SharedPtr<BaseGlobalRoot> GlobalRoot::initialize(Integer port) {
  if (Vexa::SharedPtr<BaseGlobalRoot> living = getGlobalRoot()) {
    Log::info("GlobalRoot::initialize - Root already initialized");
    const Integer served = living->getAsRoot()->getName().getOwnerHostPort();
    const Integer requested = port == 0 ? served : port;
    return requested == served ? living : Vexa::SharedPtr<BaseGlobalRoot>();
  }
  Vexa::SharedPtr<BaseGlobalRoot> holder = start(port, true);
  if (holder && holder->isInitialized()) return holder;
  Log::debug("FATAL ERROR : Unable to initialize global root");
  holder = Vexa::SharedPtr<BaseGlobalRoot>();
  Posix::quitApplication(-1);
}
