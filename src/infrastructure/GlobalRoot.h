#pragma once
// The process-wide slot through which any code of the process, plug-ins included, finds the
// root: a weak reference to the root's holder, registered in Globals under "GlobalRoot". The
// slot never keeps the holder alive; whoever owns the holder decides how long the root lives.
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"

class Root;
class BaseMasterRoot;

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

// The holder of the process root. Its construction, initialisation and registration come
// with the root itself; what every part of the process uses is get().
class GlobalRoot : public BaseGlobalRoot {
 public:
  // The living root, or null after logging "Global root not initialized". The pointer stays
  // valid only while the holder's long-lived owner keeps it.
  static Root* get();
};
