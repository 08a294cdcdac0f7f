#include "network/shm/SharedMemoryObjectsManager.h"

Global<SharedMemoryObjectsManager>& sharedMemoryObjectsManager() {
  static Global<SharedMemoryObjectsManager> handle("SharedMemoryObjectsManager");
  return handle;
}

void SharedMemoryObjectsManager::registerSearch(const String&, DeferredDelegates*) {}

bool SharedMemoryObjectsManager::sharedMemoryPointerSearch(const Name& name, ObjectPtr& pointer) {
  SharedMemoryObjectsManager* manager = sharedMemoryObjectsManager().get();
  return manager && manager->getSharedMemoryPtr(name, pointer);
}

void SharedMemoryObjectsManager::initialize(const String& serverName, DeferredDelegates* delegates) {
  mServerName = serverName;
  mDelegates = delegates;
}

bool SharedMemoryObjectsManager::getSharedMemoryPtr(const Name&, ObjectPtr&) { return false; }
