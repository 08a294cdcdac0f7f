#pragma once
// Turns a name with a host part (host:port/resources/root/...) into a pointer to an object of
// the process serving that port: the REMOTE search of ObjectPtrsManager. One communication
// per host:port, shared by every pointer to that host and held only through them, so that it
// goes (and the next look-up connects again) once the last pointer is released.
//
// One manager per process, kept in Globals under "RemoteObjectsManager" so that plug-ins share
// it. Look-ups are serialized by one CommLock, network round trips included; the connect and
// the first name request of a new communication are bounded by the connect wait (and by the
// calling thread's PeerWaitBound), so that an unreachable host delays the others by that much
// at most; the caller's queue is handed off meanwhile.
#include "framework/object/ObjectPtr.h"
#include "network/CommLock.h"
#include "network/RemoteCommunication.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"

class RemoteObjectsManager {
 public:
  // How long a new communication may take to connect and to answer its first name request.
  static constexpr int CONNECT_WAIT_MS = 10000;

  // Registers remotePointerSearch for REMOTE unless a REMOTE search is registered already.
  static void registerSearch();
  // The process-wide manager's getRemotePtr.
  static bool remotePointerSearch(const Name& name, ObjectPtr& pointer);

  // True with pointer set to a new remote pointer; false with pointer unchanged: no host part,
  // a port below 1, a host that cannot be reached or does not know the object, or a name a
  // peer sent that names a host outside the allowed peers.
  bool getRemotePtr(const Name& name, ObjectPtr& pointer);

  // For tests: a shorter connect wait.
  void setConnectWait(int ms) { connectWaitMs = ms; }

  // One entry per host:port ever resolved; entries are never removed.
  ListMap<String, Vexa::WeakPtr<RemoteCommunication>, LessThan<String> > clients;
  CommLock mLock;

 private:
  // Asks the server for the full name of the object at path: the reply, or -1.
  static Status requestName(RemoteCommunication& communication, const String& path, String& reply);
  // The connect wait, or what the calling thread's peer-wait bound leaves of it; 0 once that
  // is spent.
  int waitLeftMs() const;
  int connectWaitMs = CONNECT_WAIT_MS;
};

// The process-wide manager, made and registered on first use.
Global<RemoteObjectsManager>& remoteObjectsManager();
