#include "comm/TargetComm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

namespace {
std::mutex recordMutex;  // set-up and close only, never on a step path
SendRecvConn* record = nullptr;
// Nobody until the start-up knows the host controller's address.
std::atomic<uint32_t> allowedHost{kVexaNoHost};
std::atomic<int32_t> silenceMs{7000}, ackWaitMs{7000}, drainMs{30000};
}  // namespace

extern "C" {

SendRecvConn* TargetComm_Init(void) {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (!record) record = new (std::nothrow) SendRecvConn();
  if (record) ++record->references;
  return record;
}

void TargetComm_Close(SendRecvConn* r) {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (!r || r != record) return;
  if (--record->references <= 0) {
    delete record;
    record = nullptr;
  }
}

void VexaHostLink_SetAllowedHost(uint32_t address) { allowedHost.store(address, std::memory_order_release); }
uint32_t VexaHostLink_AllowedHost(void) { return allowedHost.load(std::memory_order_acquire); }

int VexaHostLink_PeerAllowed(int socket, char* peerText, int peerTextSize) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) {
    if (peerText && peerTextSize > 0) std::snprintf(peerText, static_cast<size_t>(peerTextSize), "?");
    return 0;
  }
  if (peerText && peerTextSize > 0) inet_ntop(AF_INET, &peer.sin_addr, peerText, static_cast<socklen_t>(peerTextSize));
  uint32_t allowed = VexaHostLink_AllowedHost();
  return allowed == 0 || (allowed != kVexaNoHost && peer.sin_addr.s_addr == allowed);
}

void VexaHostLink_SetLimits(const VexaHostLinkLimits* l) {
  if (!l) return;
  if (l->silenceMs > 0) silenceMs = l->silenceMs;
  if (l->ackWaitMs > 0) ackWaitMs = l->ackWaitMs;
  if (l->drainMs > 0) drainMs = l->drainMs;
}

VexaHostLinkLimits VexaHostLink_Limits(void) { return {silenceMs.load(), ackWaitMs.load(), drainMs.load()}; }

}  // extern "C"
