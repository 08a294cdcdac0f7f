#pragma once
// The machine's public IPv4 addresses: interfaces that are up, not loop-back, in interface
// order. VX_PUBLIC_IPS (a comma list) replaces the enumeration, so that tests and
// single-machine runs keep every name on loop-back; with nothing found the list is
// "127.0.0.1", so that names always have an owner address.
#include "system/containers/List.h"
#include "system/threads/Lock.h"
#include "system/text/String.h"

class NetworkInterfaceManager {
 public:
  static NetworkInterfaceManager& edit();

  void initialize();
  void cleanup();
  List<String> getPublicIpList();
  // The first address of the list; refresh enumerates again first.
  String getFirstPublicIp(bool refresh);

 private:
  Mutex mutex;
  bool enumerated = false;
  List<String> addresses;
  void enumerate();
};
