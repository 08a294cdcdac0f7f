#pragma once
// Turns the name of an object of another process on this machine (host:port/resources/root/
// ...) into a pointer whose operations travel over shared memory: the MEMORY search of
// ObjectPtrsManager. Only names of this machine are served: the host this process publishes
// its tree under, or "127.0.0.1". One communication per owner (host:port as the name gives
// it), held only by the pointers and push connections made over it, so that it goes (and the
// next search connects again) once the last of them is released. A peer that could not be
// connected once stays unreachable.
//
// One manager per process, kept in Globals under "SharedMemoryObjectsManager" so that
// plug-ins share it. Searches are serialized by one CommLock, held across the commands they
// send: the connect itself asks the peer over HTTP, which a plain Lock would forbid.
#include "framework/object/ObjectPtr.h"
#include "network/CommLock.h"
#include "network/shm/SharedMemoryCommunication.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"
#include "system/text/Guid.h"
#include "system/text/String.h"

class DeferredDelegates;

class SharedMemoryObjectsManager {
 public:
  // Unless a MEMORY search is registered already: initializes the process-wide manager with
  // serverName and delegates and registers sharedMemoryPointerSearch for MEMORY.
  static void registerSearch(const String& serverName, DeferredDelegates* delegates);
  // The process-wide manager's getSharedMemoryPtr.
  static bool sharedMemoryPointerSearch(const Name& name, ObjectPtr& pointer);

  // serverName: the owner host of this process's root name; delegates: the root's queue,
  // given to every communication made here (not owned).
  void initialize(const String& serverName, DeferredDelegates* delegates);
  // True with pointer set to a new shared-memory pointer; false with pointer unchanged: a
  // host not of this machine, a peer unreachable now or at an earlier search, a peer whose
  // root does not answer, or an object the peer does not know.
  bool getSharedMemoryPtr(const Name& name, ObjectPtr& pointer);

  // The communication last made for each peer (owner part of the name); entries never go.
  ListMap<String, Vexa::WeakPtr<SharedMemoryCommunication>, LessThan<String> > clients;
  String mServerName;
  DeferredDelegates* mDelegates = nullptr;
  // Keeps the placeholders of unreachable peers, so that their entries never expire.
  List<Vexa::SharedPtr<SharedMemoryCommunication> > invalidClients;
  CommLock mLock;
};

namespace Vexa {
// A well-known name, "VEXA_TOPOLOGY_V1"; nothing of the transport reads it.
extern const Guid SHARED_TOPOLOGY_NAME;
}

// The process-wide manager, made and registered on first use.
Global<SharedMemoryObjectsManager>& sharedMemoryObjectsManager();
