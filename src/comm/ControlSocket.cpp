#include <poll.h>
#include "comm/ControlSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "comm/TargetComm.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"

namespace {

using namespace vexa_link;

int controlSocket = 0;

bool sendAll(int s, const uint8_t* b, size_t n) {
  size_t done = 0;
  while (done < n) {
    int r = VexaSend(s, static_cast<int>(n - done), b + done);
    if (r == -4) {
      ReceiveAvail(s, 10);
      continue;
    }
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Reads exactly n bytes without closing the socket on failure. The host may take long (it
// waits for every node), but a stop of this process ends the wait.
bool receiveAll(int s, uint8_t* b, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd f{s, POLLIN, 0};
    const int ready = ::poll(&f, 1, 100);
    if (ready <= 0) {
      if ((ready < 0 && errno != EINTR) || startupAbandoned()) return false;
      continue;
    }
    ssize_t r = ::recv(s, b + done, n - done, 0);
    if (r > 0) done += static_cast<size_t>(r);
    else if (r < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

// Checks that `count` records of (u16 size, u16 node, u16 word, data) lie inside `length`.
bool recordsFit(const uint8_t* p, uint32_t length) {
  if (length < 2) return false;
  uint32_t count = get16(p);
  uint32_t at = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 6 > length) return false;
    uint32_t size = get16(p + at);
    if (at + 6 + size > length) return false;
    at += 6 + size;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t VexaAutoRunMode = 0;

namespace {
constexpr int kControlAttemptSeconds = 15;
int controlAttemptSeconds = kControlAttemptSeconds;
}  // namespace

void VexaControlSocket_SetAttemptLimit(int seconds) {
  controlAttemptSeconds = seconds > 0 ? seconds : kControlAttemptSeconds;
}

int SendPidPorts(int pid, int second, int third, uint16_t* requestPort, uint16_t* dataPort, const char* address) {
  if (VexaAutoRunMode) return controlSocket;
  if (VexaStartup() != 0) {
    VEXA_ERROR("Cannot initialize IP layer.");
    VexaSetErrorStatus(27, "SendPidPorts");
    return controlSocket;
  }
  // 15 s of attempts, a second at a time, so that a stop ends them.
  int s = -2;
  for (int second = 0; second < controlAttemptSeconds && s == -2 && !startupAbandoned(); ++second)
    s = VexaInitializeSend(address, 1);
  if (s <= 0) {
    VEXA_ERROR("Cannot connect to address %s for initialization exchanges.", address ? address : "(null)");
    VexaSetErrorStatus(27, "SendPidPorts");
    VexaCleanup();
    controlSocket = 0;
    return 0;
  }
  // The request and data listeners accept only the host controller, as this connection
  // sees it.
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0) VexaHostLink_SetAllowedHost(peer.sin_addr.s_addr);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    uint16_t rp = requestPort ? __atomic_load_n(requestPort, __ATOMIC_ACQUIRE) : 0;
    uint16_t dp = dataPort ? __atomic_load_n(dataPort, __ATOMIC_ACQUIRE) : 0;
    if (rp && dp) break;
    if (startupAbandoned()) {
      ::close(s);
      return 0;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= 60) {
      VEXA_ERROR("Timeout (%d sec) waiting for ports from RECV_Proc and SEND_Proc", 60);
      VexaSetErrorStatus(7, "SendPidPorts");
      ::close(s);
      return 0;
    }
    timespec nap{0, 5000000};
    nanosleep(&nap, nullptr);
  }
  uint8_t m[25] = {};
  put32(m, 25);
  m[4] = 24;
  put16(m + 7, 0);
  put32(m + 9, static_cast<uint32_t>(pid));
  put32(m + 13, static_cast<uint32_t>(third));
  put32(m + 17, static_cast<uint32_t>(second));
  put16(m + 21, *requestPort);
  put16(m + 23, *dataPort);
  // Bytes 7-8 carry the logical node: the caller's record sets it.
  extern uint16_t VexaLogicalNode;
  put16(m + 7, VexaLogicalNode);
  if (!sendAll(s, m, sizeof m)) {
    VEXA_ERROR("Error sending initialization data to %s", address);
    VexaSetErrorStatus(28, "SendPidPorts");
    ::close(s);
    return 0;
  }
  controlSocket = s;
  return s;
}

int SendCommrtExtraInfoEx(uint16_t word, const void* info, void** combined, uint32_t* length) {
  if (combined) *combined = nullptr;
  if (length) *length = 0;
  if (controlSocket <= 0) return 22;
  extern uint16_t VexaLogicalNode;
  const uint8_t* rec = static_cast<const uint8_t*>(info);
  const uint16_t n = rec ? get16(rec) : 0;
  uint8_t* m = static_cast<uint8_t*>(std::malloc(13u + n));
  if (!m) {
    VexaSetErrorStatus(23, "SendCommrtExtraInfo");
    return 12;
  }
  put32(m, 13u + n);
  m[4] = 27;
  put16(m + 5, 0);
  if (rec) std::memcpy(m + 7, rec, 6u + n);
  else put16(m + 7, 0), put16(m + 9, VexaLogicalNode);
  put16(m + 11, word);
  bool sent = sendAll(controlSocket, m, 13u + n);
  std::free(m);
  if (!sent) {
    VEXA_ERROR("Error sending initialization data");
    VexaSetErrorStatus(28, "SendCommrtExtraInfo");
    return 5;
  }
  uint8_t prefix[7];
  if (!receiveAll(controlSocket, prefix, sizeof prefix)) {
    VEXA_ERROR("Error receiving initialization data (first)");
    VexaSetErrorStatus(29, "SendCommrtExtraInfo");
    return 5;
  }
  uint32_t total;
  std::memcpy(&total, prefix, 4);
  // The host's answer must be a type 28 whose length holds at least the record count and
  // stays within what a model's nodes can exchange.
  if (prefix[4] != 28 || total < 9 || total > kVexaMaxCombinedInfo) {
    VEXA_ERROR("Error in initialization data");
    VexaSetErrorStatus(14, "SendCommrtExtraInfo");
    return 5;
  }
  uint8_t* body = static_cast<uint8_t*>(std::malloc(total - 7));
  if (!body) {
    VexaSetErrorStatus(23, "SendCommrtExtraInfo");
    return 12;
  }
  if (!receiveAll(controlSocket, body, total - 7)) {
    std::free(body);
    VEXA_ERROR("Error receiving initialization data (second)");
    VexaSetErrorStatus(29, "SendCommrtExtraInfo");
    return 5;
  }
  if (!recordsFit(body, total - 7)) {
    std::free(body);
    VEXA_ERROR("Error in initialization data");
    VexaSetErrorStatus(14, "SendCommrtExtraInfo");
    return 5;
  }
  if (combined) *combined = body;
  else std::free(body);
  if (length) *length = total - 7;
  return 0;
}

int SendCommrtExtraInfo(uint16_t word, const void* info, void** combined) {
  return SendCommrtExtraInfoEx(word, info, combined, nullptr);
}

bool VexaCombinedInfo_Record(const void* combined, uint32_t length, int index, uint16_t* node, uint16_t* word,
                             uint16_t* size, const uint8_t** data) {
  const uint8_t* p = static_cast<const uint8_t*>(combined);
  if (!p || index < 0 || !recordsFit(p, length) || index >= get16(p)) return false;
  uint32_t at = 2;
  for (int i = 0; i < index; ++i) at += 6u + get16(p + at);
  if (size) *size = get16(p + at);
  if (node) *node = get16(p + at + 2);
  if (word) *word = get16(p + at + 4);
  if (data) *data = p + at + 6;
  return true;
}

bool VexaControlSocketGone(void) {
  if (controlSocket <= 0) return false;
  pollfd f{controlSocket, POLLIN, 0};
  if (::poll(&f, 1, 0) <= 0) return false;
  // A descriptor closed under it (the host link shut everything down) counts as gone too.
  if (f.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return ::recv(controlSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void VexaCloseControlSocket(void) {
  if (controlSocket > 0) {
    ::shutdown(controlSocket, SHUT_RDWR);
    ::close(controlSocket);
  }
  controlSocket = 0;
}

}  // extern "C"
