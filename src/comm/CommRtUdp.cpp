// The UDP medium: step data in numbered datagrams between hosts. One unbound send socket and
// one receive socket per process; a receive thread sorts arriving datagrams into three slots
// per source node, the step asks the sender to repeat a packet that did not come, drops old
// packets and keeps early ones; the sender keeps its last three packets for those requests.
//
// Datagrams come from the network: only those from the peer's host address (node map), with a
// known node and code and the connection's length, are used; the others are counted and
// warned about once, and never end the thread.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/CommRt.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/Clock.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"
#include "rtbase/VexaUtils.h"

namespace {

using vexa_link::get16;
using vexa_link::get32;
using vexa_link::put16;
using vexa_link::put32;

constexpr size_t kHeader = 16, kOverhead = 19;
constexpr uint16_t kCodeData = 0, kCodeRepeat = 1, kCodeStop = 2;
constexpr int kSlots = 3;
constexpr int kMaxRequests = 10;  // more than this many requests in one call end the step

struct Slot {
  unsigned char* buffer = nullptr;
  sem_t full, empty;
};

// One connection. Receive records: the step owns readIndex/first/expected, the receive thread
// storeIndex/lastStored; the slots' semaphores hand each buffer between them. Send records:
// the history lock guards the three history buffers against the thread's repeats.
struct UdpLink {
  std::atomic<uint16_t> readIndex{0};
  uint16_t storeIndex = 0;
  Slot slots[kSlots];
  sem_t arrival;
  std::atomic<uint32_t> stored{0};  // packets stored so far: tells a fresh arrival from an old post
  uint32_t size = 0;
  sockaddr_in address{};            // the peer's host; its port is `port`
  std::atomic<uint16_t> port{0};     // the peer's receive port (network order), set by the handshake
  uint16_t first = 1;
  uint16_t node = 0;
  std::atomic<uint32_t> packet{0};  // send: last sent; receive: expected next
  uint32_t lastStored = 0;
  sem_t historyLock;
  uint8_t monitored = 0;
  int64_t periodMs = 0;  // receive: the connection's period, below which a packet is not yet late
  uint64_t* start = nullptr;
  uint64_t* end = nullptr;
  bool semaphores = false;
};

std::vector<std::unique_ptr<UdpLink>> sends, recvs;
bool udpInitDone = false;
std::atomic<int> udpSig{0};
int sendSock = -1;
std::atomic<int> recvSock{0};
std::atomic<uint16_t> recvPort{0};
unsigned char* pSendBuf = nullptr;
size_t udpMaxSendSize = 0;
unsigned char* pRecvBuf = nullptr;
size_t udpMaxRecvSize = 0;
pthread_t recvThread;
bool threadStarted = false;
bool verbose = false;

// Datagrams the thread did not use, by reason; each reason is warned about once.
enum Ignored { kForeign, kUnknownNode, kUnknownCode, kBadLength, kIgnoredKinds };
std::atomic<uint64_t> ignored[kIgnoredKinds];
std::atomic<bool> warned[kIgnoredKinds];

bool stopRequested() { return GBLbuf[0] != 0; }

int initFailure(int status) {
  VexaSetErrorStatus(status, "CommRtInitUdp");
  return 5;
}

void writeHeader(unsigned char* d, uint16_t code, uint32_t length, uint32_t packet) {
  std::memset(d, 0, kHeader);
  put16(d + 2, VexaLogicalNode);
  put16(d + 4, code);
  put32(d + 8, length);
  put32(d + 12, packet);
}

uint32_t packetOf(const unsigned char* datagram) { return get32(datagram + 12); }

// Sends a datagram to the record's peer; the port may come from the handshake at any time.
ssize_t sendToPeer(const UdpLink* l, const void* d, size_t n) {
  sockaddr_in to = l->address;
  to.sin_port = l->port.load(std::memory_order_relaxed);
  return sendto(sendSock, d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The peer's address from the node map: dotted text, else a host name.
bool peerAddress(int node, sockaddr_in& a) {
  char ip[65];
  if (!GetIpAddrFromLogNode(node, ip, 64)) {
    VEXA_ERROR("CommRtInitUdp: cannot get IP address of logical node %d.", node);
    return false;
  }
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip, &a.sin_addr) == 1) return true;
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(ip, nullptr, &hints, &found) == 0 && found) {
    a.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  }
  VEXA_ERROR("CommRtInitUdp: could not resolve IP address %s", ip);
  return false;
}

int fillRecords(const CommRtXferList* list, bool send, std::vector<std::unique_ptr<UdpLink>>& table) {
  for (uint16_t i = 0; list && i < list->count; ++i) {
    const CommRtConn* c = list->conns[i];
    auto l = std::make_unique<UdpLink>();
    l->size = c->dataDescr ? c->dataDescr->totalSize : 0;
    l->node = c->node;
    l->monitored = c->monitored;
    l->periodMs = static_cast<int64_t>((c->period >= 1e-6 ? c->period : subSysSampleTime) * 1000.0 + 0.5);
    l->start = const_cast<uint64_t*>(&c->waitStart);
    l->end = const_cast<uint64_t*>(&c->waitEnd);
    if (!peerAddress(c->node, l->address)) return initFailure(14);
    if (l->size > kCommRtUdpMaxData) {
      VEXA_ERROR(send ? "CommRtInitUdp: size of packet sent to logical node %d (%lu bytes) is bigger than max size "
                        "allowed by UDP (%lu bytes).\n\tReduce number of signals or use another communication medium.\n"
                      : "CommRtInitUdp: size of packet received from logical node %hu (%lu bytes) is bigger than max "
                        "size allowed by UDP (%lu bytes).\n\tReduce number of signals or use another communication "
                        "medium.\n",
                 send ? static_cast<int>(l->node) : l->node, static_cast<unsigned long>(l->size),
                 static_cast<unsigned long>(kCommRtUdpMaxData));
      return initFailure(10);
    }
    for (Slot& s : l->slots) {
      s.buffer = static_cast<unsigned char*>(std::calloc(1, l->size + kOverhead));
      if (!s.buffer) return initFailure(23);
      sem_init(&s.full, 0, 0);
      sem_init(&s.empty, 0, 1);
    }
    sem_init(&l->arrival, 0, 1);
    sem_init(&l->historyLock, 0, 1);
    l->semaphores = true;
    table.push_back(std::move(l));
  }
  return 0;
}

void freeRecords(std::vector<std::unique_ptr<UdpLink>>& table) {
  for (auto& l : table) {
    for (Slot& s : l->slots) {
      std::free(s.buffer);
      if (l->semaphores) sem_destroy(&s.full), sem_destroy(&s.empty);
    }
    if (l->semaphores) sem_destroy(&l->arrival), sem_destroy(&l->historyLock);
  }
  table.clear();
}

UdpLink* findRecord(std::vector<std::unique_ptr<UdpLink>>& table, int node) {
  for (auto& l : table)
    if (l->node == node) return l.get();
  return nullptr;
}

void ignore(Ignored why, const char* format, ...) {
  ignored[why].fetch_add(1, std::memory_order_relaxed);
  if (warned[why].exchange(true)) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  VEXA_WARNING("%s", text);
}

const char* dotted(in_addr a, char (&text)[INET_ADDRSTRLEN]) {
  text[0] = '\0';
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// ---- receive thread ----

// The record of the datagram's node in `table`, when the datagram came from that node's host;
// otherwise the datagram is counted and null returned.
UdpLink* knownSender(std::vector<std::unique_ptr<UdpLink>>& table, const unsigned char* d, in_addr from,
                     const char* unknownNode) {
  const uint16_t node = get16(d + 2);
  UdpLink* l = findRecord(table, node);
  if (!l) {
    ignore(kUnknownNode, unknownNode, node);
    return nullptr;
  }
  if (from.s_addr != l->address.sin_addr.s_addr) {
    char text[INET_ADDRSTRLEN];
    ignore(kForeign, "CommRtRecvUdpThread: ignoring datagrams from %s for logical node %hu (not its address)",
           dotted(from, text), node);
    return nullptr;
  }
  return l;
}

void answerRepeat(const unsigned char* d, in_addr from) {
  UdpLink* l = knownSender(sends, d, from,
                           "CommRtRecvUdpThread: got request to repeat last transmission to unknown logical node %hu "
                           "(further unknown requests are only counted)");
  if (!l) return;
  const uint32_t asked = packetOf(d);
  sem_wait(&l->historyLock);
  int found = -1;
  for (int i = 0; i < kSlots && found < 0; ++i)
    if (packetOf(l->slots[i].buffer) == asked && asked != 0) found = i;
  if (found >= 0) {
    sendToPeer(l, l->slots[found].buffer, l->size + kOverhead);
    VEXA_TRACE("CommRtRecvUdpThread: repeated transmission %lu to logical node %hu as requested",
               static_cast<unsigned long>(asked), l->node);
  } else {
    VEXA_TRACE("CommRtRecvUdpThread: repeat requested but data not available (requested = %lu, stored = %lu, %lu)",
               static_cast<unsigned long>(asked), static_cast<unsigned long>(packetOf(l->slots[0].buffer)),
               static_cast<unsigned long>(packetOf(l->slots[1].buffer)));
  }
  sem_post(&l->historyLock);
}

void storeData(const unsigned char* d, size_t got, in_addr from) {
  UdpLink* l = knownSender(recvs, d, from,
                           "CommRtRecvUdpThread: received packet from unknown logical node %hu (further ones are only "
                           "counted)");
  if (!l) return;
  const uint16_t node = l->node;
  const uint32_t n = get32(d + 8), number = packetOf(d);
  if (n != l->size || kHeader + n > got) {
    ignore(kBadLength, "CommRtRecvUdpThread: dropping packet of %lu data bytes from logical node %hu (wrong length)",
           static_cast<unsigned long>(n), node);
    return;
  }
  if (verbose)
    VEXA_TRACE(
        "CommRtRecvUdpThread: received packet #%lu, expected packet #%lu, curr read buf %hu, curr store buf %hu, log "
        "node %hu",
        static_cast<unsigned long>(number), static_cast<unsigned long>(l->packet.load(std::memory_order_relaxed)),
        l->readIndex.load(std::memory_order_relaxed), l->storeIndex, node);
  if (number != l->lastStored + 1)
    VEXA_TRACE("CommRtRecvUdpThread: out of sequence packet, expecting %lu, got %lu from logical node %hu",
               static_cast<unsigned long>(l->lastStored + 1), static_cast<unsigned long>(number), node);
  if (number > l->lastStored) l->lastStored = number;
  int slot = -1;
  for (int round = 0; round <= 20 && slot < 0; ++round) {
    for (int k = 0; k < kSlots && slot < 0; ++k) {
      int i = (l->storeIndex + k) % kSlots;
      if (sem_trywait(&l->slots[i].empty) == 0) slot = i;
      else if (verbose) VEXA_TRACE("CommRtRecvUdpThread: buffer %d occupied", i);
    }
    if (slot >= 0) break;
    if (round == 0 && verbose)
      VEXA_TRACE("CommRtRecvUdpThread: all bufs occupied, waiting for buf %d", static_cast<int>(l->storeIndex));
    if (round < 20) vexa_link::sleepMs(1);
  }
  if (slot < 0) {
    VEXA_TRACE("RecvUdpThread got %lu bytes from node %hu, timedout because buffer not ready, packet %lu",
               static_cast<unsigned long>(n), node, static_cast<unsigned long>(number));
    return;
  }
  if (slot != l->storeIndex && verbose)
    VEXA_TRACE("CommRtRecvUdpThread: curr store buf %hu occupied, storing in %d instead, recvd from logical node %hu",
               l->storeIndex, slot, node);
  while (sem_trywait(&l->slots[slot].empty) == 0) {
  }
  std::memcpy(l->slots[slot].buffer, d, n + kOverhead);
  l->storeIndex = static_cast<uint16_t>((slot + 1) % kSlots);
  l->stored.fetch_add(1, std::memory_order_release);
  sem_post(&l->slots[slot].full);
  sem_post(&l->arrival);
  if (verbose)
    VEXA_TRACE("CommRtRecvUdpThread: stored packet %lu in buf %d (curr store now %hu)",
               static_cast<unsigned long>(number), slot, l->storeIndex);
}

void* CommRtRecvUdpThread(void*) {
  VexaStartup();
  uint16_t port = 0;
  int s = VexaOpenUdpSock("0.0.0.0", &port);
  if (s < 0) {
    VEXA_ERROR("CommRtRecvUdpThread: couldn't create UDP socket");
    VexaSetErrorStatus(10, "CommRtRecvUdpThread");
    udpSig = 1;
    return nullptr;
  }
  recvSock = s;
  recvPort = port;
  VEXA_INFO_INIT("CommRtRecvUdpThread receiving on port %d", static_cast<int>(port));
  // Polled in slices, so that a set stop flag ends the thread even when nothing arrives.
  while (!udpSig) {
    pollfd p{s, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = r < 0 ? -1
                        : recvfrom(s, pRecvBuf, udpMaxRecvSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
      if (errno == EINTR) {
        VEXA_INFO_INIT("CommRtRecvUdpThread killed: errno = %d", errno);
      } else {
        VEXA_ERROR("CommRtRecvUdpThread : receive error, errno = %d", errno);
      }
      udpSig = 1;
      break;
    }
    if (static_cast<size_t>(got) < kHeader || from.sin_family != AF_INET) {
      ignore(kBadLength, "CommRtRecvUdpThread: dropping datagram of %lu bytes (shorter than its header)",
             static_cast<unsigned long>(got));
      continue;
    }
    const uint16_t code = get16(pRecvBuf + 4);
    if (code == kCodeStop) {
      // Only the own close stops the thread: from this machine, with this node's number.
      if (from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && get16(pRecvBuf + 2) == VexaLogicalNode && udpSig) {
        VEXA_INFO_INIT("CommRtRecvUdpThread: done");
        break;
      }
      char text[INET_ADDRSTRLEN];
      ignore(kForeign, "CommRtRecvUdpThread: ignoring stop datagram from %s (node %hu)", dotted(from.sin_addr, text),
             get16(pRecvBuf + 2));
    } else if (code == kCodeRepeat) {
      answerRepeat(pRecvBuf, from.sin_addr);
    } else if (code == kCodeData) {
      storeData(pRecvBuf, static_cast<size_t>(got), from.sin_addr);
    } else {
      ignore(kUnknownCode,
             "CommRtRecvUdpThread: unknown packet code %hu received from logical node %hu (further ones are only "
             "counted)",
             code, get16(pRecvBuf + 2));
    }
  }
  VEXA_INFO_INIT("CommRtRecvUdpThread : exit (normal)");
  return nullptr;
}

// ---- step side ----

// Waits up to waitMs for a post of the arrival semaphore, in slices: 0 posted, 1 the time passed
// without one, 2 the stop flag is set, 3 interrupted by a signal during a reset.
int waitArrival(void* link, int64_t waitMs) {
  auto* l = static_cast<UdpLink*>(link);
  const int64_t until = vexa_link::nowMs() + waitMs;
  for (;;) {
    if (stopRequested()) return 2;
    int64_t now = vexa_link::nowMs();
    if (now >= until) return 1;
    int64_t slice = until - now < 50 ? until - now : 50;
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_nsec += static_cast<long>(slice) * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    if (sem_timedwait(&l->arrival, &t) == 0) return 0;
    // An interrupted wait is retried, except while the model resets: then the call ends.
    if (errno == EINTR && VexaExecState == VEXA_STATE_RESET) return 3;
  }
}

void copyOut(const CommRtBlockList* b, const unsigned char* data) {
  for (uint16_t i = 0; b && i < b->count; ++i) {
    std::memcpy(b->blocks[i].address, data, b->blocks[i].size);
    data += b->blocks[i].size;
  }
}

// Looks through the slots from the read index; true when the expected packet was taken.
bool takeExpected(UdpLink* l, const CommRtBlockList* blocks, int* futures) {
  *futures = 0;
  const uint16_t from = l->readIndex.load(std::memory_order_relaxed);
  const uint32_t expected = l->packet.load(std::memory_order_relaxed);
  for (int k = 0; k < kSlots; ++k) {
    const int i = (from + k) % kSlots;
    Slot& s = l->slots[i];
    if (sem_trywait(&s.full) != 0) continue;
    const uint32_t number = packetOf(s.buffer);
    if (number == expected) {
      copyOut(blocks, s.buffer + kHeader);
      sem_post(&s.empty);
      l->packet.store(expected + 1, std::memory_order_relaxed);
      l->first = 0;
      l->readIndex.store(static_cast<uint16_t>((i + 1) % kSlots), std::memory_order_relaxed);
      return true;
    }
    if (number > expected) {
      ++*futures;
      sem_post(&s.full);
      if (verbose)
        VEXA_TRACE(
            "CommRtRecvUdp: received out of sequence packet (future) from logical node %hu: saving packet for later "
            "(expecting %lu  got %lu)",
            l->node, static_cast<unsigned long>(expected), static_cast<unsigned long>(number));
    } else {
      sem_post(&s.empty);
      if (verbose)
        VEXA_TRACE(
            "CommRtRecvUdp: received out of sequence packet (past) from logical node %hu: dropping packet (expecting "
            "%lu  got %lu)",
            l->node, static_cast<unsigned long>(expected), static_cast<unsigned long>(number));
    }
  }
  return false;
}

// All three slots hold later packets: the highest one goes, to make room for the expected.
// Only slots held (their full semaphore taken) are read: a free one may be being filled.
void freeHighest(UdpLink* l) {
  bool held[kSlots];
  int h = -1;
  for (int i = 0; i < kSlots; ++i) {
    held[i] = sem_trywait(&l->slots[i].full) == 0;
    if (held[i] && (h < 0 || packetOf(l->slots[i].buffer) > packetOf(l->slots[h].buffer))) h = i;
  }
  for (int i = 0; i < kSlots; ++i)
    if (held[i] && i != h) sem_post(&l->slots[i].full);
  if (h < 0) return;
  const uint32_t number = packetOf(l->slots[h].buffer);
  sem_post(&l->slots[h].empty);
  VEXA_TRACE("CommRtRecvUdp: freeing buffer %d, had packet %lu, currently at buf %hu", h,
             static_cast<unsigned long>(number), l->readIndex.load(std::memory_order_relaxed));
}

void requestRepeat(UdpLink* l) {
  unsigned char d[kOverhead] = {};
  const uint32_t expected = l->packet.load(std::memory_order_relaxed);
  writeHeader(d, kCodeRepeat, 0, expected);
  sendToPeer(l, d, sizeof d);
  char text[INET_ADDRSTRLEN];
  VEXA_TRACE("CommRtRecvUdp: timeout waiting for packet %lu from logical node %hu, sending retry request to %s:%hu",
             static_cast<unsigned long>(expected), l->node, dotted(l->address.sin_addr, text),
             ntohs(l->port.load(std::memory_order_relaxed)));
}

}  // namespace

extern "C" {

int32_t VexaUdpRepeatWaitMs = 0;
CommRtUdpTiming VexaUdpTiming = {vexa_link::nowMs, waitArrival};

int CommRtInitUdp(CommRtXferList* sendList, CommRtXferList* recvList, uint16_t* portOut) {
  if (udpInitDone || (!sendList && !recvList)) return 0;
  const char* v = std::getenv("COMMRT_UDP_VERBOSE");
  verbose = v && std::strcmp(v, "ON") == 0;
  VexaStartup();
  for (auto& i : ignored) i = 0;
  for (auto& w : warned) w = false;
  sendSock = VexaOpenUdpSock(nullptr, nullptr);
  if (sendSock < 0) {
    VEXA_ERROR("CommRtInitUdp: error opening UDP socket");
    return initFailure(10);
  }
  if (int rc = fillRecords(sendList, true, sends)) return rc;
  size_t largest = 0;
  for (auto& l : sends) largest = l->size + 20 > largest ? l->size + 20 : largest;
  udpMaxSendSize = largest;
  if (recvList && recvList->count && udpMaxSendSize < kOverhead) udpMaxSendSize = kOverhead;
  if (udpMaxSendSize && !(pSendBuf = static_cast<unsigned char*>(std::calloc(1, udpMaxSendSize))))
    return initFailure(23);
  if (int rc = fillRecords(recvList, false, recvs)) return rc;
  largest = 0;
  for (auto& l : recvs) largest = l->size + 20 > largest ? l->size + 20 : largest;
  udpMaxRecvSize = largest;
  udpSig = 0;
  recvPort = 0;
  if (!recvs.empty()) {
    if (!(pRecvBuf = static_cast<unsigned char*>(std::calloc(1, udpMaxRecvSize)))) return initFailure(23);
    sched_param own{};
    int policy = 0;
    int old = pthread_getschedparam(pthread_self(), &policy, &own) == 0 ? own.sched_priority : 10;
    int priority = old + 1;
    if (priority > sched_get_priority_max(SCHED_RR)) priority = sched_get_priority_max(SCHED_RR);
    VEXA_INFO_INIT("CommRtUdpThread  priority set %d -> %d", old, priority);
    int rc = vexa_link::startThread(&recvThread, priority, CommRtRecvUdpThread, nullptr, "CommRtRecvUdpThread");
    if (rc != 0) {
      VEXA_ERROR("CommRtInitUdp: Error starting thread CommRtRecvUdpThread (%s)", std::strerror(rc));
      return initFailure(26);
    }
    threadStarted = true;
    // The thread publishes its port, or sets the stop word when it has no socket.
    while (!(recvSock && recvPort) && !udpSig) vexa_link::sleepMs(50);
    if (!(recvSock && recvPort)) return 5;
  }
  udpInitDone = true;
  if (portOut) *portOut = recvPort;
  return 0;
}

int CommRtUdpSetNodeAddresses(const void* addresses) {
  // Receive records need the port too: their repeat requests go to the sender's receive port.
  if ((sends.empty() && recvs.empty()) || !addresses) return 0;
  auto* p = static_cast<const unsigned char*>(addresses);
  const uint16_t count = get16(p);
  for (uint16_t e = 0; e < count; ++e) {
    const unsigned char* entry = p + 2 + 10 * e;
    const uint16_t node = get16(entry), port = get16(entry + 2);
    for (auto& l : sends)
      if (l->node == node) {
        l->port = htons(port);
        VEXA_TRACE("CommRtUdpSetNodeAddresses: send to node %hu will use port %d", node, static_cast<int>(port));
      }
    for (auto& l : recvs)
      if (l->node == node) l->port = htons(port);
  }
  return 0;
}

static int prepUdp(bool send, int node, void** link, CommRtXferFn* xfer) {
  const char* who = send ? "CommRtSendPrepUdp" : "CommRtRecvPrepUdp";
  UdpLink* l = findRecord(send ? sends : recvs, node);
  if (!l) {
    VEXA_ERROR("%s : cannot find logical node %d.", who, node);
    VexaSetErrorStatus(14, who);
    return 22;
  }
  l->packet = send ? 0 : 1;
  *link = l;
  *xfer = send ? CommRtSendUdp : CommRtRecvUdp;
  return 0;
}

int CommRtRecvPrepUdp(int node, void** link, CommRtXferFn* xfer) { return prepUdp(false, node, link, xfer); }
int CommRtSendPrepUdp(int node, void** link, CommRtXferFn* xfer) { return prepUdp(true, node, link, xfer); }

int CommRtBufPrepUdp(void* link, CommRtBlockList* blocks, int, void** buffer1, void** buffer2) {
  auto* l = static_cast<UdpLink*>(link);
  const unsigned long need = blocks ? blocks->totalSize : 0;
  if (l->size < need) return CommRtBufferTooSmall("CommRtBufPrepUdp", need, l->size);
  *buffer1 = blocks;
  *buffer2 = nullptr;
  return 0;
}

int CommRtSendUdp(void* link, void* blockList, void*) {
  auto* l = static_cast<UdpLink*>(link);
  auto* b = static_cast<const CommRtBlockList*>(blockList);
  unsigned char* d = pSendBuf;
  unsigned char* at = d + kHeader;
  for (uint16_t i = 0; b && i < b->count; ++i) {
    std::memcpy(at, b->blocks[i].address, b->blocks[i].size);
    at += b->blocks[i].size;
  }
  const uint32_t number = l->packet.load(std::memory_order_relaxed) + 1;
  l->packet.store(number, std::memory_order_relaxed);
  writeHeader(d, kCodeData, l->size, number);
  const size_t length = l->size + kOverhead;
  sem_wait(&l->historyLock);
  std::memcpy(l->slots[l->storeIndex].buffer, d, length);
  l->storeIndex = static_cast<uint16_t>((l->storeIndex + 1) % kSlots);
  sem_post(&l->historyLock);
  for (int attempt = 0;; ++attempt) {
    ssize_t sent = sendToPeer(l, d, length);
    if (sent == static_cast<ssize_t>(length)) {
      if (attempt >= 2) VEXA_INFO_RUN("CommRtSendUdp: took %d tries to send to logical node %d", attempt, l->node);
      return 0;
    }
    const int error = sent < 0 ? errno : 0;
    // No room in the network stack for now: tried again, at first at once, later every 1 ms.
    const bool full = sent >= 0 || error == ENOSPC || error == ENOBUFS;
    if (!full || attempt + 1 >= 2500) {
      VEXA_ERROR("Couldn't send message to logical node %d\nData length = %lu", l->node,
                 static_cast<unsigned long>(length));
      VexaSetErrorStatus(22, "CommRtSendUdp");
      return full ? 5 : error;
    }
    if (attempt + 1 == 50)
      VexaPrintClass(VEXA_PRINT_DEBUG_RUN, VEXA_PREFIX_WARNING, __FILE__,
                     "Over 50 tries sending message to logical node %d", l->node);
    if (attempt + 1 >= 50) vexa_link::sleepMs(1);
  }
}

int CommRtRecvUdp(void* link, void* blockList, void*) {
  auto* l = static_cast<UdpLink*>(link);
  auto* blocks = static_cast<const CommRtBlockList*>(blockList);
  int requests = 0, futures = 0;
  // A gap (a later packet came first) is asked about at once; after that, requests go out when
  // the wait for the packet ran out, each wait twice the last. Arrivals of duplicates and past
  // packets never ask: on a lossy path they would turn every answer into further requests.
  int64_t firstWait = VexaUdpRepeatWaitMs > 0 ? VexaUdpRepeatWaitMs : 10;
  if (firstWait < 2 * l->periodMs) firstWait = 2 * l->periodMs;
  int64_t waitMs = firstWait;
  int64_t due = VexaUdpTiming.nowMs() + waitMs;
  // The wait stamps span the whole call: from its start to the end of its last wait.
  if (l->monitored && l->start && l->end) *l->start = *l->end = ClockCycles();
  // A packet kept early by an earlier call is taken without waiting for a new arrival.
  uint32_t seen = l->stored.load(std::memory_order_acquire);
  if (takeExpected(l, blocks, &futures)) {
    if (l->monitored && l->start && l->end) *l->end = ClockCycles();
    return 0;
  }
  for (;;) {
    const int w = VexaUdpTiming.waitArrival(l, due - VexaUdpTiming.nowMs());
    if (l->monitored && l->start && l->end) *l->end = ClockCycles();
    if (w == 2 && GBLbuf[0] == 1) {
      udpSig = 1;
      VEXA_TRACE("CommRtRecvUdp returns EINTR");
      return 4;
    }
    if (w >= 2) {
      if (VexaExecState == VEXA_STATE_RESET) {
        VEXA_INFO_RUN("CommRtRecvUdp: was blocked on MultiReceive (from logical node %hu) during Reset command",
                      l->node);
        return 5;
      }
      VEXA_ERROR("CommRtRecvUdp: error waiting for packet from logical node %hu", l->node);
      VexaSetErrorStatus(17, "CommRtRecvUdp");
      return 5;
    }
    // A post for a packet that an earlier look already took is no news: wait again.
    const uint32_t now = l->stored.load(std::memory_order_acquire);
    if (w == 0 && now == seen) continue;
    seen = now;
    if (takeExpected(l, blocks, &futures)) return 0;
    if (l->first || !(w == 1 || (futures > 0 && requests == 0))) {
      if (w == 1) due = VexaUdpTiming.nowMs() + waitMs;
      continue;
    }
    if (requests > kMaxRequests) {
      VEXA_ERROR("CommRtRecvUdp: timeout waiting for packet from logical node %hu expired, Stopping.", l->node);
      VexaSetErrorStatus(31, "CommRtRecvUdp");
      return 11;
    }
    if (futures >= kSlots) freeHighest(l);
    requestRepeat(l);
    ++requests;
    if (waitMs < 64 * firstWait) waitMs *= 2;
    due = VexaUdpTiming.nowMs() + waitMs;
  }
}

void CommRtCloseUdp(void) {
  if (udpInitDone || threadStarted) {
    udpSig = 1;
    if (recvSock && sendSock >= 0) {
      unsigned char d[kOverhead] = {};
      writeHeader(d, kCodeStop, 0, 0);
      sockaddr_in self{};
      self.sin_family = AF_INET;
      self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      self.sin_port = htons(recvPort);
      sendto(sendSock, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    }
    // The thread looks at the stop word at least every 100 ms: it is waited for, not killed.
    if (threadStarted) pthread_join(recvThread, nullptr);
    threadStarted = false;
    uint64_t total = 0;
    for (auto& i : ignored) total += i;
    if (total)
      VEXA_WARNING("CommRtCloseUdp: %lu datagrams were ignored (foreign source, unknown node or code, wrong length)",
                   static_cast<unsigned long>(total));
  }
  if (recvSock) VexaCloseUdpSock(recvSock);
  if (sendSock >= 0) VexaCloseUdpSock(sendSock);
  recvSock = 0;
  recvPort = 0;
  sendSock = -1;
  freeRecords(sends);
  freeRecords(recvs);
  std::free(pSendBuf);
  std::free(pRecvBuf);
  pSendBuf = pRecvBuf = nullptr;
  udpMaxSendSize = udpMaxRecvSize = 0;
  if (udpInitDone) VexaCleanup();
  udpInitDone = false;
}

uint64_t CommRtUdpIgnoredCount(void) {
  uint64_t total = 0;
  for (auto& i : ignored) total += i.load(std::memory_order_relaxed);
  return total;
}

}  // extern "C"
