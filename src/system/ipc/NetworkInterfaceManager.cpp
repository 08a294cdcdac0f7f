#include "system/ipc/NetworkInterfaceManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>

#include "system/ipc/IpChangeWatcher.h"

NetworkInterfaceManager& NetworkInterfaceManager::edit() {
  static NetworkInterfaceManager manager;
  return manager;
}

namespace {
// Up IPv4 interfaces; loop-back ones only when asked.
void listInterfaces(List<String>& out, bool withLoopback) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    if (!withLoopback && (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
      out.pushBackItem(String(text));
  }
  freeifaddrs(list);
}

bool sameList(const List<String>& a, const List<String>& b) {
  if (a.getCount() != b.getCount()) return false;
  for (Integer i = 0; i < a.getCount(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
}  // namespace

void NetworkInterfaceManager::enumerate() {
  addresses.setEmpty();
  if (!simulated.isEmpty()) {
    addresses = simulated;
  } else if (const char* fixed = std::getenv("VX_PUBLIC_IPS")) {
    String text(fixed);
    int start = 0;
    for (int i = 0; i <= text.getCount(); ++i) {
      if (i < text.getCount() && text.get()[i] != ',') continue;
      if (i > start) addresses.pushBackItem(text.getSubString(start, i - start));
      start = i + 1;
    }
  } else {
    listInterfaces(addresses, false);
  }
  if (addresses.isEmpty()) addresses.pushBackItem(String("127.0.0.1"));
  if (!previous.isEmpty() && !sameList(previous, addresses)) ++changes;
  previous = addresses;
  enumerated = true;
}

void NetworkInterfaceManager::initialize() {
  TScopedLock<Mutex> hold(mutex);
  enumerate();
}

void NetworkInterfaceManager::cleanup() {
  TScopedLock<Mutex> hold(mutex);
  addresses.clear();
  enumerated = false;
}

List<String> NetworkInterfaceManager::getPublicIpList() {
  TScopedLock<Mutex> hold(mutex);
  if (!enumerated) enumerate();
  return addresses;
}

bool NetworkInterfaceManager::isThisMachine(const String& address) {
  // Only this machine sends from the loop-back address (the kernel drops it coming from a
  // wire): no listing of the interfaces, a netlink dump, for every local peer.
  if (address == "127.0.0.1") return true;
  for (const String& ip : getLocalIpList())
    if (ip == address) return true;
  for (const String& ip : getPublicIpList())
    if (ip == address) return true;
  return false;
}

String NetworkInterfaceManager::getFirstPublicIp(bool refresh) {
  TScopedLock<Mutex> hold(mutex);
  if (refresh || !enumerated) enumerate();
  return addresses[0];
}

List<String> NetworkInterfaceManager::getLocalIpList() {
  List<String> local;
  listInterfaces(local, true);
  TScopedLock<Mutex> hold(mutex);
  for (const String& a : simulated) local.pushBackItem(a);
  return local;
}

void NetworkInterfaceManager::simulateInterfaceChange(const List<String>& list) {
  {
    TScopedLock<Mutex> hold(mutex);
    simulated = list;
    ++changes;
    // The next query sees the change; the simulated change itself is already counted.
    enumerated = false;
    previous.setEmpty();
  }
  IpChangeWatcher::fire();
}

void NetworkInterfaceManager::simulateChange() { IpChangeWatcher::fire(); }

int NetworkInterfaceManager::getChangeCount() {
  TScopedLock<Mutex> hold(mutex);
  return changes;
}
