#include "comm/HostRequest.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "comm/VexaSnapshot.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/TargetComm.h"
#include "comm/HostLinkUtil.h"
#include "comm/VexaAcq.h"
#include "comm/VexaProbe.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"

// Pending requests: the receiver stores a pointer to each complete request (its header in
// the data ring) at the write position; the dispatcher clears the slot once handled. One
// writer, one reader, no lock: a slot is free when it holds no pointer.
struct HostReqIf {
  std::atomic<uint8_t*>* slots = nullptr;
  std::atomic<uint32_t> readPos{0};
  uint32_t writePos = 0;
  uint32_t capacity = kVexaRequestSlots;
};

namespace {

using namespace vexa_link;

constexpr int kSlice = 100;  // a receive thread waits in slices so that a stop is seen soon

// One per process: it outlives a receive thread that did not stop in time.
HostReqIf hostReqIf;

struct TcpRecv {
  uint8_t ring[kVexaRequestRing];
  char address[33] = "0.0.0.0";
  char port[33] = "0";
  int32_t remaining = 0;
  uint32_t writePos = 0;
  int budget = 0;
  int tested = 0;
  bool requestComplete = true;
  bool headerReceived = false;
  bool listening = false;
  std::atomic<bool> connected{false};
  bool stop = false;
  int listenSocket = -1;
  int socket = -1;
  uint32_t generation = 0;  // of the current connection
  bool silenceDisabled = false;
  bool silenceArmed = false;
  int32_t* loopStarted = nullptr;
  int64_t lastArrivalMs = 0;
  int error = 0;
  bool errorReported = false;
  char errorText[1025] = "";
  uint8_t header[kVexaRequestHeader];
  int headerHave = 0;           // header bytes read so far: a header may arrive in pieces
  bool waitingForRoom = false;  // a request waits for the dispatcher to free ring space
  bool placed = false;
  uint32_t requestStart = 0;
  int32_t dataLength = 0;
  bool pendingConnection = false;
  HostReqIf* requests = nullptr;
  SendRecvConn* conn = nullptr;
};

struct HostRecvIf {
  int32_t recvType = 1;
  HostReqIf* requests = nullptr;
  TcpRecv tcp;
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> stopped{1};
  int32_t* loopStarted = nullptr;
  SendRecvConn* conn = nullptr;
  pthread_t thread{};
  bool threadStarted = false;
};

struct Handler {
  VexaHostRequestHandler handler = nullptr;
  void* buffer = nullptr;
};

struct HostRequestState {
  bool timeoutExt = false;
  bool alreadyConnected = false;
  int threadLocation = 1;
  HostRecvIf* recv = nullptr;
  Handler handlers[kVexaRequestClients];
};

HostRequestState* hr = nullptr;
HostRecvIf* hri = nullptr;
int32_t loopNotStarted = 0;

void setError(TcpRecv& t, int code, const char* format, long value) {
  t.error = code;
  t.errorReported = false;
  std::snprintf(t.errorText, sizeof t.errorText, format, value);
}

void publish(TcpRecv& t) { vexa_link::publish(t.conn->recvConnected, t.conn->recvChanged, t.connected); }

// The host closed, was silent or was dropped: the send side drops its connection too.
void closeConnection(TcpRecv& t) {
  closeSocket(t.socket);
  t.connected = false;
  t.silenceArmed = false;
  t.conn->dropRequest.store(0, std::memory_order_release);  // served: this connection is gone
  if (t.placed) t.writePos = t.requestStart;  // the unfinished request gives its room back
  t.requestComplete = true;
  t.placed = false;
  t.headerHave = 0;
  t.waitingForRoom = false;
  if (t.conn->sendConnected.load(std::memory_order_acquire)) t.conn->hostClosed.store(1, std::memory_order_release);
}

// The step loop sets the flag while the receive thread runs.
bool loopStarted(const TcpRecv& t) {
  return t.loopStarted && std::atomic_ref<int32_t>(*t.loopStarted).load(std::memory_order_acquire) != 0;
}

bool threadMode() { return hri && !hri->conn->recvNoWait.load(std::memory_order_relaxed); }

void testSocket(TcpRecv& t) {
  if (t.error && t.connected) {
    closeConnection(t);
    publish(t);
  }
  if (!t.connected) {
    int wait = t.conn->recvConnectWaitMs.load();
    if (threadMode() && wait > kSlice) wait = kSlice;
    t.pendingConnection = ReceiveAvail(t.listenSocket, wait) > 0;
  } else {
    const uint32_t drop = t.conn->dropRequest.exchange(0, std::memory_order_acq_rel);
    if (drop != 0 && drop == t.generation) {
      VEXA_NOTICE("RECV: dropping the connection to host after a failed transmission");
      closeConnection(t);
    } else {
      const bool noWait = t.conn->recvNoWait.load(std::memory_order_relaxed);
      int n;
      if (t.waitingForRoom) {
        // Bytes wait in the socket until the step loop frees room in the ring. The socket stays
        // readable meanwhile, so waiting on it would spin: give the step loop a moment instead.
        if (!noWait) sleepMs(1);
        n = VexaRecvAvailLen(t.socket);
        if (n > 0) t.lastArrivalMs = nowMs();  // the host is not silent: we are behind
      } else if (noWait) {
        n = VexaRecvAvailLen(t.socket);
      } else {
        n = VexaRecvAvailLenWait(t.socket, kSlice < t.conn->recvDataWaitMs ? kSlice : t.conn->recvDataWaitMs.load());
      }
      // Every readable byte is read in this step (or waits for room), so readable bytes are new
      // arrivals; the arrival time itself is taken where bytes are read.
      t.tested = n > 0 ? n : 0;
      if (n > 0) {
        if (!t.silenceDisabled && loopStarted(t)) t.silenceArmed = true;
      } else if (n < 0) {
        closeConnection(t);
      } else if (t.silenceArmed && nowMs() - t.lastArrivalMs > VexaHostLink_Limits().silenceMs) {
        closeConnection(t);
      }
    }
  }
  publish(t);
}

void acceptConnection(TcpRecv& t) {
  if (!t.pendingConnection) return;
  t.pendingConnection = false;
  int s = VexaAcceptNC(t.listenSocket, 0);
  if (s <= 0) {
    setError(t, 5, "Error accepting connection.", 0);
    return;
  }
  char peer[64];
  if (!VexaHostLink_PeerAllowed(s, peer, sizeof peer)) {
    ::close(s);
    VEXA_WARNING("RECV: connection from %s refused: not the host controller", peer);
    return;
  }
  t.socket = s;
  t.generation = t.conn->recvGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  t.connected = true;
  t.error = 0;
  t.errorText[0] = '\0';
  t.requestComplete = true;
  t.placed = false;
  t.headerHave = 0;
  t.waitingForRoom = false;
  t.lastArrivalMs = nowMs();
  publish(t);
}

// Finds contiguous room for the whole request (header and data) in the data ring.
bool placeRequest(TcpRecv& t) {
  const uint32_t need = kVexaRequestHeader + static_cast<uint32_t>(t.dataLength);
  HostReqIf& q = *t.requests;
  // The oldest pending request. The dispatcher moves the read position past a request before
  // it clears its slot, so a cleared slot here means it moved on: look again. An oldest that
  // is already handled only leaves less room, never too much.
  uint8_t* oldest = nullptr;
  for (;;) {
    const uint32_t r = q.readPos.load(std::memory_order_acquire) % q.capacity;
    if (r == q.writePos) break;  // nothing pending
    oldest = q.slots[r].load(std::memory_order_acquire);
    if (oldest) break;
  }
  uint32_t at;
  if (!oldest) {
    at = 0;  // nothing pending: the ring is empty
  } else {
    const uint32_t o = static_cast<uint32_t>(oldest - t.ring);
    if (t.writePos > o) {
      if (t.writePos + need <= static_cast<uint32_t>(kVexaRequestRing)) at = t.writePos;
      else if (need < o) at = 0;
      else return false;
    } else {
      if (t.writePos + need < o) at = t.writePos;
      else return false;
    }
  }
  t.requestStart = at;
  std::memcpy(t.ring + at, t.header, kVexaRequestHeader);
  t.writePos = at + kVexaRequestHeader;
  t.placed = true;
  return true;
}

void completeRequest(TcpRecv& t, int lastRead) {
  t.requestComplete = true;
  t.placed = false;
  const uint8_t ack = static_cast<uint8_t>(lastRead & 0xFF);
  const int sent = VexaSend(t.socket, 1, &ack);
  if (sent != 1) {
    if (sent != -4) t.socket = -1;  // the send helper closed it
    setError(t, 5, "Error sending ack (%d)", errno);
  }
  int32_t client;
  std::memcpy(&client, t.header, 4);
  const uint8_t* data = t.ring + t.requestStart + kVexaRequestHeader;
  if (client == 0 && t.dataLength > 4) {
    if (data[4] == 13) {
      t.stop = true;
      t.conn->resetReceived.store(1, std::memory_order_release);
    } else if (data[4] == 14) {
      closeConnection(t);
      t.conn->hostClosed.store(1, std::memory_order_release);
      publish(t);
    }
  }
  HostReqIf& q = *t.requests;
  std::atomic<uint8_t*>& slot = q.slots[q.writePos % q.capacity];
  if (slot.load(std::memory_order_acquire)) {
    setError(t, 14, "Internal error: request list full. Request dropped.", 0);
    t.writePos = t.requestStart;
    return;
  }
  slot.store(t.ring + t.requestStart, std::memory_order_release);
  q.writePos = (q.writePos + 1) % q.capacity;
}

void receiveData(TcpRecv& t) {
  if (t.error) return;
  t.waitingForRoom = !t.placed && !placeRequest(t);
  if (t.waitingForRoom) return;  // waits for requests to be handled
  if (t.remaining == 0) {
    completeRequest(t, 0);
    return;
  }
  int amount = t.remaining < t.budget ? t.remaining : t.budget;
  if (amount <= 0) return;
  if (VexaReceive(t.socket, amount, t.ring + t.writePos) != amount) {
    t.socket = -1;  // the receive helper closed it
    t.connected = false;
    setError(t, 5, "Error receiving %d bytes of data", amount);
    closeConnection(t);
    publish(t);
    return;
  }
  t.lastArrivalMs = nowMs();
  t.remaining -= amount;
  t.budget -= amount;
  t.writePos += static_cast<uint32_t>(amount);
  if (t.remaining == 0) completeRequest(t, amount);
}

// Takes the header bytes that have arrived, up to the whole header. Waiting for all eight
// before reading any would leave a host that stopped mid-header (or bytes the kernel holds
// back until the window opens) unread for ever, and its close or silence unnoticed.
void receiveHeader(TcpRecv& t) {
  t.headerReceived = false;
  if (t.error || t.budget <= 0) return;
  const int want = kVexaRequestHeader - t.headerHave;
  const int take = t.budget < want ? t.budget : want;
  if (VexaReceive(t.socket, take, t.header + t.headerHave) != take) {
    t.socket = -1;
    t.connected = false;
    setError(t, 5, "Error receiving %d bytes of data", take);
    closeConnection(t);
    publish(t);
    return;
  }
  t.lastArrivalMs = nowMs();
  t.budget -= take;
  t.headerHave += take;
  if (t.headerHave < kVexaRequestHeader) return;
  t.headerHave = 0;
  std::memcpy(&t.dataLength, t.header + 4, 4);
  // A negative length, or one the ring can never hold, would wait for ever or run past the
  // ring: the request is refused and the connection dropped.
  if (t.dataLength < 0 || t.dataLength > kVexaRequestRing - kVexaRequestHeader) {
    setError(t, 5, "Invalid request length %ld", t.dataLength);
    return;
  }
  t.remaining = t.dataLength;
  t.requestComplete = false;
  t.headerReceived = true;
  t.placed = false;
}

// One step of the receiver: test the socket, accept, or read one header and one data part.
int getTcpRequest(TcpRecv& t) {
  if (t.stop) return 0;
  if (!t.listening) {
    setError(t, 14, "Internal error: cannot test socket when listen not done yet", 0);
    return t.error;
  }
  testSocket(t);
  if (!t.connected) {
    acceptConnection(t);
    return t.error;
  }
  t.budget = t.tested;
  if (t.requestComplete) {
    receiveHeader(t);
    if (t.headerReceived) receiveData(t);
  } else {
    receiveData(t);
  }
  return t.error;
}

void wakeSendSide(SendRecvConn* c) {
  if (c->sendByCallback.load(std::memory_order_acquire)) {
    if (c->sendCallback) c->sendCallback(0, 0, -1, nullptr, nullptr);
  } else {
    c->wakePending.store(1, std::memory_order_release);
    if (c->sendWakeCounter) c->sendWakeCounter->fetch_add(1, std::memory_order_acq_rel);
  }
}

void* hostRecvThread(void* arg) {
  HostRecvIf* self = static_cast<HostRecvIf*>(arg);
  VEXA_INFO_INIT("Recv Thread started");
  self->stopped.store(0, std::memory_order_release);
  while (!self->stopRequested.load(std::memory_order_acquire) &&
         !self->conn->resetReceived.load(std::memory_order_acquire)) {
    // A reception error drops the connection (at the next step) but never ends reception:
    // the host must be able to come back.
    if (VexaFromHost_Request() != 0) sleepMs(10);
  }
  self->stopped.store(1, std::memory_order_release);
  return nullptr;
}

}  // namespace

extern "C" {

int VexaFromHost_Init(int mainThread, int, char ext, int32_t* loop) {
  if (!hri) return 2;
  SendRecvConn* c = hri->conn;
  c->recvNoWait = mainThread ? 1 : 0;
  c->recvConnectWaitMs = 60000;
  c->recvDataWaitMs = 7000;
  if (hri->recvType != 1) {
    VEXA_ERROR("VexaFromHost_Init: Protocol type %d not supported.", hri->recvType);
    return 3;
  }
  TcpRecv& t = hri->tcp;
  HostReqIf& q = *hri->requests;
  t.requests = &q;
  t.conn = c;
  t.silenceDisabled = ext != 0;
  t.loopStarted = loop ? loop : hri->loopStarted;
  t.requestComplete = true;
  delete[] q.slots;
  q.slots = new (std::nothrow) std::atomic<uint8_t*>[kVexaRequestSlots];
  if (!q.slots) {
    setError(t, 12, "Could not allocate %lu bytes of memory.", static_cast<long>(kVexaRequestSlots * sizeof(void*)));
    return 12;
  }
  for (int i = 0; i < kVexaRequestSlots; ++i) q.slots[i].store(nullptr, std::memory_order_relaxed);
  q.readPos.store(0, std::memory_order_relaxed);
  q.writePos = 0;
  c->recvConnected = 0;
  c->recvChanged = 0;
  c->resetReceived = 0;
  c->hostClosed = 0;
  int s = VexaListen(t.address, t.port, sizeof t.port);
  if (s < 0) {
    setError(t, 5, "Initialize socket failed.", 0);
    return 5;
  }
  t.listenSocket = s;
  t.listening = true;
  return 0;
}

int VexaHostRecv_Init(HRI_Init_Struct* init) {
  if (hri || !init || !init->requests) return 0;
  hri = new (std::nothrow) HostRecvIf();
  if (!hri) {
    VEXA_ERROR("VexaHostRecv_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(HostRecvIf)));
    return 0;
  }
  hri->recvType = init->recvType;
  hri->requests = init->requests;
  hri->loopStarted = init->loopStarted ? init->loopStarted : &loopNotStarted;
  hri->conn = TargetComm_Init();
  if (!hri->conn) {
    VEXA_ERROR("VexaHostRecv_Init: error initializing target comm recv");
    delete hri;
    hri = nullptr;
    return 0;
  }
  return 1;
}

void VexaHostRecv_Close(void) {
  if (!hri) return;
  if (hri->threadStarted) return;  // a receive thread that did not stop keeps its interface
  if (hri->conn) TargetComm_Close(hri->conn);
  delete hri;
  hri = nullptr;
}

int RecvThread_Start(int priority, int cpuMhz, char ext, int32_t* loop) {
  if (!hri) return -1;
  // The port is known before the thread exists.
  if (VexaFromHost_Init(0, cpuMhz, ext, loop) != 0) return -1;
  int rc = startThread(&hri->thread, priority, hostRecvThread, hri, "Recv Thread");
  if (rc != 0) {
    VEXA_ERROR("RecvThread_Start failed in creating thread (errno %d)", rc);
    return -1;
  }
  hri->threadStarted = true;
  return 0;
}

int VexaHostRequest_Init(const HR_Init_Struct* init) {
  if (hr) VexaHostRequest_Close();
  hr = new (std::nothrow) HostRequestState();
  if (!hr) {
    VEXA_ERROR("Error allocating %d bytes of memory", static_cast<int>(sizeof(HostRequestState)));
    return 12;
  }
  if (!init || init->threadLocation > 1 || init->threadLocation < 0) {
    VEXA_ERROR("host request: invalid thread location");
    VexaHostRequest_Close();
    return 22;
  }
  HRI_Init_Struct recvInit{init->recvType, &hostReqIf, init->loopStarted};
  if (!VexaHostRecv_Init(&recvInit)) {
    VEXA_ERROR("host request: error initializing the receive interface");
    VexaHostRequest_Close();
    return 32;
  }
  hr->recv = hri;
  hr->timeoutExt = init->timeoutExt != 0;
  hr->alreadyConnected = init->alreadyConnected != 0;
  hr->threadLocation = init->threadLocation;
  VEXA_INFO_INIT("Requests from host will be received from %s", init->threadLocation ? "thread" : "main");
  const int mhz = static_cast<int>(init->cpuSpeedMhz);
  const char ext = hr->timeoutExt ? 1 : 0;
  if (init->threadLocation == 0) {
    if (int r = VexaFromHost_Init(1, mhz, ext, hri->loopStarted); r != 0) {
      VexaHostRequest_Close();
      return r;
    }
  } else {
    if (RecvThread_Start(init->priority, mhz, ext, hri->loopStarted) < 0) {
      VEXA_ERROR("Error starting Recv Thread");
      VexaHostRequest_Close();
      return 10;
    }
    if (VexaFromHost_Port() == 0) {
      VEXA_ERROR("Timed out waiting for Recv Host Port.");
      VexaHostRequest_Close();
      return 4;
    }
  }
  return 0;
}

int VexaHostRequest_SetHandler(int client, VexaHostRequestHandler handler, void* buffer) {
  if (!hr || client < 0 || client >= kVexaRequestClients) return 22;
  hr->handlers[client] = {handler, buffer};
  return 0;
}

void VexaHostRequest_SetBuffers(void) {
  VexaHostRequest_SetHandler(1, VexaParameter_Recv, pVexaRecvParameterData);
  VexaHostRequest_SetHandler(4, VexaReturnSignals_Recv, &VexaRecvSimulinkData);
  VexaHostRequest_SetHandler(5, VexaBlobs_Recv, pVexaRecvBlobsData);
  VexaHostRequest_SetHandler(2, VexaSnapshot_Recv, nullptr);
  VexaHostRequest_SetHandler(3, VexaProbeCtrl_RecvRequest, probeCtrlParam);
}

uint16_t VexaGetHostRequestPort(void) {
  int p = VexaFromHost_Port();
  return p > 0 ? static_cast<uint16_t>(p) : 0;
}

int VexaFromHost_Port(void) {
  if (!hri) return -1;
  if (hri->recvType != 1) {
    VEXA_ERROR("VexaFromHost_Port: Protocol type %d not supported.", hri->recvType);
    return -1;
  }
  return std::atoi(hri->tcp.port);
}

int VexaFromHost_Connected(void) { return hri && hri->tcp.connected.load() ? 1 : 0; }

int VexaFromHost_HostGone(void) {
  if (!hri) return 0;
  SendRecvConn* c = hri->conn;
  if (c->recvGeneration.load(std::memory_order_acquire) == 0) return 0;
  if (threadMode()) return c->recvConnected.load(std::memory_order_acquire) ? 0 : 1;
  // Main-thread reception reads the socket in the step only: the close is looked for without
  // taking anything the step would read.
  TcpRecv& t = hri->tcp;
  if (!t.connected.load() || t.socket < 0) return 1;
  pollfd f{t.socket, POLLIN, 0};
  if (::poll(&f, 1, 0) <= 0) return 0;
  if (f.revents & (POLLHUP | POLLERR | POLLNVAL)) return 1;
  char c0;
  return ::recv(t.socket, &c0, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 1 : 0;
}

int VexaFromHost_Request(void) {
  if (!hri) return 14;
  TcpRecv& t = hri->tcp;
  int r = getTcpRequest(t);
  // Connection changes are passed on even after a reception error: the connection it drops
  // must reach the send side, or the host could not come back.
  SendRecvConn* c = hri->conn;
  if (c->recvChanged.exchange(0, std::memory_order_acq_rel)) {
    const bool recv = c->recvConnected.load(std::memory_order_acquire);
    const bool send = c->sendConnected.load(std::memory_order_acquire);
    const bool closed = c->hostClosed.load(std::memory_order_acquire);
    // A host that closed and came back within one step still leaves the old data connection
    // to be dropped (host closed) before the new one is accepted.
    if ((!recv && send && closed) || (recv && loopStarted(t) && (!send || closed))) {
      c->sendMustAccept.store(recv ? 1 : 0, std::memory_order_release);
      wakeSendSide(c);
    }
    VEXA_NOTICE(recv ? "RECV: connection to host established" : "RECV: connection to host closed");
  }
  if (r != 0 && !t.errorReported) {
    t.errorReported = true;
    VEXA_NOTICE(" *--* Received request error %s", t.errorText);
  }
  return r;
}

int VexaFromHost_Connect(void) {
  if (!hri) return 0;
  if (hri->tcp.connected) return 1;
  // The wait goes in slices, so that a stop or a host that went away ends it within one.
  std::atomic<int32_t>& wait = hri->conn->recvConnectWaitMs;
  const int32_t full = wait.load();
  const int64_t end = nowMs() + full;
  for (;;) {
    if (startupAbandoned()) break;
    const int64_t left = end - nowMs();
    if (left <= 0) break;
    if (hri->conn->recvNoWait.load()) {
      // Main thread: the receive step itself waits on the listening socket.
      wait = static_cast<int32_t>(left < kSlice ? left : kSlice);
      VexaFromHost_Request();
      wait = full;
    } else {
      sleepMs(left < kSlice ? left : kSlice);
    }
    if (hri->tcp.connected) break;
  }
  return hri->tcp.connected ? 1 : 0;
}

void VexaFromHost_TimeoutReset(void) {
  if (hri && hri->conn->recvNoWait.load()) hri->conn->recvConnectWaitMs = 0;
}

int VexaHostRequest_FinishInit(void) {
  if (!hr) return 0;
  if (hr->alreadyConnected) {
    VexaFromHost_TimeoutReset();
    return 1;
  }
  int connected = VexaFromHost_Connect();
  VexaFromHost_TimeoutReset();
  return connected;
}

int VexaFromHost_LastErr(char* text) {
  if (!hri) return 0;
  if (text) std::strcpy(text, hri->tcp.errorText);
  return hri->tcp.error;
}

int VexaHostRequest_IsPending(void) {
  const HostReqIf& q = hostReqIf;
  if (!q.slots) return 0;
  return q.slots[q.readPos.load(std::memory_order_acquire) % q.capacity].load(std::memory_order_acquire) ? 1 : 0;
}

int VexaHostRequest_Handle(long, void*) {
  if (!hr || !hri || !hri->requests->slots) return 14;
  int kept = 0;
  if (hr->threadLocation == 0) kept = VexaFromHost_Request();
  HostReqIf& q = *hri->requests;
  const uint32_t at = q.readPos.load(std::memory_order_relaxed) % q.capacity;
  uint8_t* request = q.slots[at].load(std::memory_order_acquire);
  if (!request) return 11;
  int32_t client, length;
  std::memcpy(&client, request, 4);
  std::memcpy(&length, request + 4, 4);
  int result = kept;
  // A request nobody can handle is reported and removed, so that it does not hold up the
  // requests behind it.
  if (client < 0 || client >= kVexaRequestClients) {
    VEXA_ERROR("handleReq: received invalid client id %d.", client);
    result = 22;
  } else if (!hr->handlers[client].handler) {
    VEXA_ERROR("handleReq: client %d handler not initialized. Please report error.", client);
    result = 4;
  } else if (hr->handlers[client].handler(hr->handlers[client].buffer, request + kVexaRequestHeader, length) != 0) {
    VEXA_INFO_RUN("handleReq: client %d : interpreting function failed.", client);
  }
  // Past the request first, then free its slot: the receiver judges the free room in the
  // data ring from the slot at the read position.
  q.readPos.store((at + 1) % q.capacity, std::memory_order_release);
  q.slots[at].store(nullptr, std::memory_order_release);
  return result;
}

int RecvThread_Stop(int seconds) {
  if (!hri || !hri->threadStarted) return 1;
  hri->stopRequested.store(1, std::memory_order_release);
  const bool joined = joinWithin(hri->thread, hri->stopped, seconds);
  if (joined) hri->threadStarted = false;
  return joined ? 1 : 0;
}

void VexaFromHost_Close(void) {
  if (!hri || hri->threadStarted) return;
  TcpRecv& t = hri->tcp;
  if (t.socket > 0) ::close(t.socket);
  t.socket = -1;
  t.connected = false;
  if (t.listenSocket > 0) ::close(t.listenSocket);
  t.listenSocket = -1;
  t.listening = false;
  // The pending requests go with the receiver that held their data.
  if (hri->requests) {
    delete[] hri->requests->slots;
    hri->requests->slots = nullptr;
  }
}

void VexaHostRequest_Close(void) {
  if (!hr) return;
  if (hri && hri->threadStarted) RecvThread_Stop(hr->timeoutExt ? 300 : 10);
  VexaFromHost_Close();
  VexaHostRecv_Close();
  delete hr;
  hr = nullptr;
}

}  // extern "C"
