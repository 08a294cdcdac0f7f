#pragma once
// The machine's public IPv4 addresses: interfaces that are up, not loop-back, in interface
// order. VX_PUBLIC_IPS (a comma list) replaces the enumeration, so that tests and
// single-machine runs keep every name on loop-back; with nothing found the list is
// "127.0.0.1", so that names always have an owner address.
#include <atomic>

#include "system/containers/List.h"
#include "system/threads/Lock.h"
#include "system/text/String.h"

class NetworkInterfaceManager {
 public:
  static NetworkInterfaceManager& edit();

  // Enumerates the interfaces again / forgets the enumeration (the next query enumerates).
  void initialize();
  void cleanup();
  List<String> getPublicIpList();
  // The first address of the list; refresh enumerates again first.
  String getFirstPublicIp(bool refresh);
  // Every IPv4 address of this machine's interfaces that are up, loop-back included.
  List<String> getLocalIpList();
  // Whether address is one of this machine's: an interface's (loop-back included) or a
  // public address of the list above.
  bool isThisMachine(const String& address);

  // Test hook standing for a change of the host's interfaces: from now on the enumeration
  // gives these addresses (before VX_PUBLIC_IPS and the interfaces) and the change count
  // grows; an empty list ends the simulation.
  // The armed interface-change events are signalled as by a real change.
  void simulateInterfaceChange(const List<String>& addresses);
  // Test hook: signals the armed interface-change events (Event::createIpChangedEvent)
  // as a real change of the host's addresses would, without changing the enumeration.
  void simulateChange();
  // Changes seen so far (simulated ones, and enumerations whose result differed).
  int getChangeCount();
  // Set by the root once a "Web/Server" service exists; nothing reads it.
  void SetHttpServerServiceInitialized() { httpServerServiceInitialized.store(true); }
  bool isHttpServerServiceInitialized() const { return httpServerServiceInitialized.load(); }

 private:
  Mutex mutex;
  bool enumerated = false;
  List<String> addresses;
  List<String> simulated;
  List<String> previous;
  int changes = 0;
  std::atomic<bool> httpServerServiceInitialized{false};
  void enumerate();
};
