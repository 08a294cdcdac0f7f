#include "network/RemoteObjectsManager.h"

#include <algorithm>

#include "framework/serialization/InstanceLoader.h"
#include "framework/object/PeerWait.h"
#include "framework/serialization/JsonDecoder.h"
#include "network/HttpServer.h"
#include "network/ObjectPtrRemote.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

Global<RemoteObjectsManager>& remoteObjectsManager() {
  static Global<RemoteObjectsManager> handle("RemoteObjectsManager");
  return handle;
}

void RemoteObjectsManager::registerSearch() {
  if (ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE)) return;
  ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&RemoteObjectsManager::remotePointerSearch),
                                            ObjectPtrsManager::Protocol::REMOTE);
}

bool RemoteObjectsManager::remotePointerSearch(const Name& name, ObjectPtr& pointer) {
  RemoteObjectsManager* manager = remoteObjectsManager().get();
  return manager && manager->getRemotePtr(name, pointer);
}

int RemoteObjectsManager::waitLeftMs() const { return PeerWaitBound::limit(connectWaitMs); }

Status RemoteObjectsManager::requestName(RemoteCommunication& communication, const String& path, String& reply) {
  reply.clear();
  return communication.getHttpClient().sendCommand("GET", path + "&name", reply);
}

bool RemoteObjectsManager::getRemotePtr(const Name& name, ObjectPtr& pointer) {
  if (!mLock.acquire()) return false;
  struct Release {
    CommLock& lock;
    ~Release() { lock.release(); }
  } release{mLock};

  const String owner = name.getOwnerName();
  if (owner.isEmpty()) return false;
  const String host = name.getOwnerHost();
  // A peer's name may not make this process connect wherever the peer likes.
  if (ObjectPtrsManager::isResolvingPeerNames() && !HttpServer::isAllowedAddress(host)) {
    Log::debug("RemoteObjectsManager: %0 is not an allowed peer", host);
    return false;
  }
  const String path = name.getObjectPath();
  String reply;

  Vexa::SharedPtr<RemoteCommunication> communication;
  auto found = clients.findItem(owner);
  if (found != clients.getEnd()) communication = found->value.lock();
  // Pointers made earlier keep a communication that fails here; the map moves on to a new one.
  if (communication && requestName(*communication, path, reply) != STATUS_SUCCESS)
    communication = Vexa::SharedPtr<RemoteCommunication>();

  if (!communication) {
    const int port = name.getOwnerHostPort();
    if (host.isEmpty() || port < 1) return false;
    const int waitMs = waitLeftMs();
    if (waitMs <= 0) {
      Log::debug("RemoteObjectsManager: %0 not asked: the wait for peers is over", owner);
      return false;
    }
    // The host may not answer for the whole wait: the caller's queue is served meanwhile.
    QueueHandOff handOff;
    communication = new RemoteCommunication();
    communication->setServer(host, port);
    HttpClient& client = communication->getHttpClient();
    // Bounded while nobody else holds the communication; afterwards it waits as every client does.
    client.setConnectTimeOut(waitMs);
    client.setCommandTimeOut(waitMs);
    int result = client.connectWithResult(host, port);
    if (result != HttpClient::ConnectionResult::CONNECTED) {
      Log::debug("Failed to connect to %0:%1 (status = %2)", host, port, result);
      return false;
    }
    Vexa::WeakPtr<RemoteCommunication>& entry = clients[owner];
    entry = communication;
    // What the connect left of the wait.
    client.setCommandTimeOut(std::max(1, waitLeftMs()));
    Status named = requestName(*communication, path, reply);
    client.setConnectTimeOut(-1);
    client.setCommandTimeOut(-1);
    if (named != STATUS_SUCCESS) {
      entry.clear();
      return false;
    }
  }

  Name fullName;
  StringStream stream(&reply, 1024);
  if (SingleValueLoader::load<JsonDecoder, Name, StreamProvider*>(&stream, fullName) != STATUS_SUCCESS) return false;
  pointer = ObjectPtr(static_cast<ObjectPtr::Interface*>(new ObjectPtrRemote(communication, path, fullName)));
  return true;
}
