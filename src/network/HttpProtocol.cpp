#include "network/HttpProtocol.h"

#include "system/core/Global.h"

std::atomic<bool> HttpProtocol::gSkipProtocolCheck{false};

HttpProtocol::ProtocolVersion& HttpProtocol::gClientProtocolVersion() {
  static Global<ProtocolVersion> global("RemoteCommunicationUsedProtocol");
  ProtocolVersion* value = global.get();
  // Without a registry (never in a running process) the value is this library's own.
  static ProtocolVersion local;
  return value ? *value : local;
}

HttpProtocol::Version HttpProtocol::getClientVersion() {
  return gClientProtocolVersion().version.load(std::memory_order_acquire);
}

void HttpProtocol::forceClientVersion(Version version) {
  gClientProtocolVersion().version.store(version, std::memory_order_release);
}

void HttpProtocol::setSkipProtocolCheck(bool state) { gSkipProtocolCheck.store(state); }

bool HttpProtocol::getSkipProtocolCheck() { return gSkipProtocolCheck.load(); }
