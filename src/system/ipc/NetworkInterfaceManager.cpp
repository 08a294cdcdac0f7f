#include "system/ipc/NetworkInterfaceManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>

NetworkInterfaceManager& NetworkInterfaceManager::edit() {
  static NetworkInterfaceManager manager;
  return manager;
}

void NetworkInterfaceManager::enumerate() {
  addresses.setEmpty();
  if (const char* fixed = std::getenv("VX_PUBLIC_IPS")) {
    String text(fixed);
    int start = 0;
    for (int i = 0; i <= text.getCount(); ++i) {
      if (i < text.getCount() && text.get()[i] != ',') continue;
      if (i > start) addresses.pushBackItem(text.getSubString(start, i - start));
      start = i + 1;
    }
  } else {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
          addresses.pushBackItem(String(text));
      }
      freeifaddrs(list);
    }
  }
  if (addresses.isEmpty()) addresses.pushBackItem(String("127.0.0.1"));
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

String NetworkInterfaceManager::getFirstPublicIp(bool refresh) {
  TScopedLock<Mutex> hold(mutex);
  if (refresh || !enumerated) enumerate();
  return addresses[0];
}
