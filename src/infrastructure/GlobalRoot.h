#pragma once
// The process-wide slot through which any code of the process, plug-ins included, finds the
// root: a weak reference to the root's holder, registered in Globals under "GlobalRoot". The
// slot never keeps the holder alive; whoever owns the holder decides how long the root lives.
#include <cstddef>

#include "infrastructure/SessionRoot.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"
#include "system/core/Types.h"

class BaseGlobalRoot : public Vexa::RefCounted {
 public:
  ~BaseGlobalRoot() override;

  virtual Root* getAsRoot() = 0;
  virtual bool isInitialized() const = 0;

  // A strong reference to the registered holder, empty when none lives. Safe from any thread.
  static Vexa::SharedPtr<BaseGlobalRoot> getGlobalRoot();
  // Registers holder in the slot (an empty pointer empties it). The slot keeps only a weak
  // reference. Safe from any thread.
  static void setGlobalRoot(const Vexa::SharedPtr<BaseGlobalRoot>& holder);

  // The root being initialised or initialised through the holder; not owned.
  BaseMasterRoot* mHandle = nullptr;

 protected:
  BaseGlobalRoot() = default;
};

using GlobalRootSlot = Global<Vexa::WeakPtr<BaseGlobalRoot>>;
// The slot itself. A weak pointer is one object for every thread: lock it only through
// getGlobalRoot and GlobalRoot::get, which serialise their use of it.
GlobalRootSlot& globalRoot();

// The holder that creates, owns, initialises and finally shuts down the process root.
template <class R>
class TypedGlobalRoot : public BaseGlobalRoot {
 public:
  // Runs shutdown(), then the root goes with the holder.
  ~TypedGlobalRoot() override;

  Root* getAsRoot() override { return &mInstance; }
  bool isInitialized() const override { return mInitialized; }

  // Initialises the held root (tryRoot: it may found the node root); the outcome is
  // isInitialized(). The holder must already be in the slot.
  void initializeRoot(Integer port, bool tryRoot);
  // Shuts the root down when it was initialised; once.
  void shutdown();

  R mInstance;
  bool mInitialized = false;
};

// The holder of the process root. Its construction, initialisation and registration come
// with the root itself; what every part of the process uses is get().
class GlobalRoot : public TypedGlobalRoot<SessionRoot> {
 public:
  ~GlobalRoot() override;

  // Holders come from the tracked allocator, labelled "GlobalRoot"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // The living root's holder, or a new one whose root joins the node root as a session;
  // empty when it cannot join.
  static Vexa::SharedPtr<BaseGlobalRoot> attach(Integer port);
  // The same, but a new root may found the node root; a living root is returned only when
  // it serves port (0 always matches). A new root that cannot start ends the process.
  static Vexa::SharedPtr<BaseGlobalRoot> initialize(Integer port);
  // The living root, or null after logging "Global root not initialized". The pointer stays
  // valid only while the holder's long-lived owner keeps it.
  static Root* get();

 private:
  // A new holder, registered in the slot, its root initialised (or not: isInitialized()).
  static Vexa::SharedPtr<BaseGlobalRoot> start(Integer port, bool tryRoot);
};
