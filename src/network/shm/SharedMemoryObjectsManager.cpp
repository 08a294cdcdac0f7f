#include "network/shm/SharedMemoryObjectsManager.h"

#include "framework/reflection/Descriptors.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "network/shm/ObjectPtrSharedMemory.h"
#include "system/io/Stream.h"

namespace Vexa {
const Guid SHARED_TOPOLOGY_NAME(String("VEXA_TOPOLOGY_V1"));
}

namespace {
// "get <object> name" on the peer: the reply, or -1 when the command fails there or here.
Status requestName(SharedMemoryCommunication& communication, const String& object, String& reply) {
  reply.clear();
  List<String> words;
  words.pushBackItem(String("get"));
  words.pushBackItem(object);
  words.pushBackItem(String("name"));
  return communication.getSharedMemoryClient().callCommand(words, reply);
}
}  // namespace

Global<SharedMemoryObjectsManager>& sharedMemoryObjectsManager() {
  static Global<SharedMemoryObjectsManager> handle("SharedMemoryObjectsManager");
  return handle;
}

void SharedMemoryObjectsManager::registerSearch(const String& serverName, DeferredDelegates* delegates) {
  if (ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY)) return;
  SharedMemoryObjectsManager* manager = sharedMemoryObjectsManager().get();
  if (!manager) return;
  manager->initialize(serverName, delegates);
  ObjectPtrsManager::registerSearchCallback(
      ObjectPtrsManager::SearchCallback(&SharedMemoryObjectsManager::sharedMemoryPointerSearch),
      ObjectPtrsManager::Protocol::MEMORY);
}

bool SharedMemoryObjectsManager::sharedMemoryPointerSearch(const Name& name, ObjectPtr& pointer) {
  SharedMemoryObjectsManager* manager = sharedMemoryObjectsManager().get();
  return manager && manager->getSharedMemoryPtr(name, pointer);
}

void SharedMemoryObjectsManager::initialize(const String& serverName, DeferredDelegates* delegates) {
  mServerName = serverName;
  mDelegates = delegates;
}

bool SharedMemoryObjectsManager::getSharedMemoryPtr(const Name& name, ObjectPtr& pointer) {
  if (!mLock.acquire()) return false;
  struct Release {
    CommLock& lock;
    ~Release() { lock.release(); }
  } release{mLock};

  // A manager never initialized has no queue to give a communication.
  if (!mDelegates) return false;
  const String host = name.getOwnerHost();
  const int port = name.getOwnerHostPort();
  // Shared memory reaches this machine only.
  if (host != mServerName && host != "127.0.0.1") return false;

  const String key = name.getOwnerName();
  Vexa::SharedPtr<SharedMemoryCommunication> communication;
  auto found = clients.findItem(key);
  if (found != clients.getEnd()) communication = found->value.lock();
  if (communication) {
    // A placeholder: the peer could not be reached once and is not tried again.
    if (!communication->canCommunicate()) return false;
  } else {
    Vexa::SharedPtr<SharedMemoryCommunication> made(new SharedMemoryCommunication(*mDelegates));
    if (made->connect(port) == STATUS_FAILURE) {
      Vexa::SharedPtr<SharedMemoryCommunication> placeholder(new InvalidSharedMemoryCommunication(*mDelegates));
      invalidClients.pushBackItem(placeholder);
      clients[key] = placeholder;
      return false;
    }
    String rootReply;
    // The peer's tree answers under this machine's name whatever the name said.
    if (requestName(*made, String::format("%0:%1/resources/root", mServerName, port), rootReply) == STATUS_FAILURE)
      return false;
    clients[key] = made;
    communication = made;
  }

  String reply;
  if (requestName(*communication, String::format("%0:%1%2", mServerName, port, name.getObjectPath()), reply) ==
      STATUS_FAILURE)
    return false;
  if (reply.contains("object not found: ")) return false;
  String fullName;
  StringStream stream(&reply, 1024);
  if (SingleValueLoader::load<JsonDecoder, String, StreamProvider*>(&stream, fullName) == STATUS_FAILURE) return false;
  pointer = ObjectPtr(static_cast<ObjectPtr::Interface*>(new ObjectPtrSharedMemory(communication, Name(fullName))));
  return true;
}
