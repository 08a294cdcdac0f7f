#include "network/shm/SharedMemoryObjectsManager.h"

void SharedMemoryObjectsManager::registerSearch(const String&, DeferredDelegates*) {}
