#pragma once
// The connection record shared by the receive side (requests from the host) and the send
// side (data to the host) of the host link. Each flag has one writer side; the other side
// only reads it (or clears the ones named so), so plain atomics with acquire/release are
// enough: no lock is ever taken on it.
#include <atomic>
#include <cstdint>

extern "C" {

struct SendRecvConn {
  std::atomic<uint8_t> recvNoWait{0};       // main-thread receive: never wait on the socket
  std::atomic<uint8_t> recvConnected{0};
  std::atomic<uint8_t> recvChanged{0};      // cleared by the receive interface once acted on
  std::atomic<uint8_t> sendByCallback{0};   // send output runs in the main thread
  std::atomic<uint8_t> sendConnected{0};
  std::atomic<uint8_t> sendChanged{0};
  std::atomic<uint8_t> resetReceived{0};
  std::atomic<uint8_t> hostClosed{0};       // set by the receive side, cleared by the send side
  std::atomic<uint8_t> sendMustAccept{0};   // set by the receive side, consumed by the sender
  std::atomic<uint32_t> recvGeneration{0}; // counts the request connections accepted
  std::atomic<uint32_t> dropRequest{0};     // set by the send side after a failed transmission to
                                            // the generation of the request connection its data
                                            // connection went with: the receive side closes it,
                                            // unless the host has connected anew since
  std::atomic<uint32_t>* sendWakeCounter{nullptr};
  std::atomic<uint8_t> wakePending{0};
  int (*sendCallback)(int, int, long, long*, void*){nullptr};
  std::atomic<int32_t> sendAcceptWaitMs{15000};
  std::atomic<int32_t> recvConnectWaitMs{60000};
  std::atomic<int32_t> recvDataWaitMs{7000};
  int references{0};
};

// Hands out the one process-wide record (created on first use) and counts its holders.
SendRecvConn* TargetComm_Init(void);
// Releases one holder; the record is freed with the last.
void TargetComm_Close(SendRecvConn* record);

// The host controller's IPv4 address (network order) that the request and data listeners
// accept connections from: the peer of the control socket, set when the start-up reports
// its ports. Before that nobody (kVexaNoHost); 0 accepts any peer (tests only).
constexpr uint32_t kVexaNoHost = 0xFFFFFFFFu;
void VexaHostLink_SetAllowedHost(uint32_t address);
uint32_t VexaHostLink_AllowedHost(void);
// True when a connection accepted on `socket` comes from the allowed host.
int VexaHostLink_PeerAllowed(int socket, char* peerText, int peerTextSize);

// Time limits of the host link in milliseconds. The defaults are the system's; tests shorten
// them to exercise the time-out paths in seconds. Zero or negative values keep the current.
struct VexaHostLinkLimits {
  int32_t silenceMs;   // a silent host is dropped after this once the loop runs (7000)
  int32_t ackWaitMs;   // a data transmission's acknowledgement (7000, 300000 extended)
  int32_t drainMs;     // shutdown drains (30000, 300000 extended)
};
void VexaHostLink_SetLimits(const VexaHostLinkLimits* limits);
VexaHostLinkLimits VexaHostLink_Limits(void);

}  // extern "C"
