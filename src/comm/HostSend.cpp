#include "comm/HostSend.h"

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "comm/SystemSlots.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"

namespace {

// The acknowledgement wait looks at the connection flags this often.
constexpr int kAckStepMs = 100;
// The start-up's wait for the data connection looks whether waiting is still worth it this often.
constexpr int kConnectSliceMs = 100;

using namespace vexa_link;


struct TcpSend {
  char address[33] = "0.0.0.0";
  char port[33] = "0";
  bool listening = false;
  std::atomic<bool> connected{false};  // also read by the start-up and the step loop
  int listenSocket = -1;
  int socket = -1;
  uint32_t requestGeneration = 0;  // the request connection this data connection goes with
  int error = 0;
  char errorText[1025] = "";
  SendRecvConn* conn = nullptr;
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  bool acknowledge = false;
};

struct ClientFile {
  FILE* file = nullptr;
  std::string path;
  uint32_t value = 0;
  bool failed = false;  // since the last open: the open, a write or the close failed
};

struct OpenedFile {
  std::string path;
  char letter;
  uint32_t value;
};

struct HostSendIf {
  int32_t location[2] = {0, 0};
  int32_t sendType = 1;
  TcpSend tcp;
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> stopped{1};
  SendRecvConn* conn = nullptr;
  uint16_t* dataPort = nullptr;
  std::vector<uint8_t> localBuffer;
  bool hostReady = false, fileReady = false;
  ClientFile files[kVexaClients];
  std::vector<OpenedFile> opened;
  pthread_t thread{};
  bool threadStarted = false;
};

HostSendIf* hsi = nullptr;

void setError(TcpSend& t, int code, const char* format, int value) {
  t.error = code;
  std::snprintf(t.errorText, sizeof t.errorText, format, value);
}

void publish(TcpSend& t) { vexa_link::publish(t.conn->sendConnected, t.conn->sendChanged, t.connected); }

void closeConnection(TcpSend& t) {
  closeSocket(t.socket);
  t.connected = false;
  publish(t);
}

// A failed transmission drops the data connection and asks the receive side to close the
// request connection, so that the host sees the link go down and connects both again.
void dropAfterError(TcpSend& t) {
  closeConnection(t);
  t.conn->dropRequest.store(t.requestGeneration, std::memory_order_release);
}

void acceptConnection(TcpSend& t) {
  if (t.connected) {
    setError(t, 14, "Internal error: cannot connect when already connected", 0);
    return;
  }
  if (!t.listening) {
    setError(t, 14, "Internal error: cannot connect when not listening", 0);
    return;
  }
  if (!t.conn->sendMustAccept.exchange(0, std::memory_order_acq_rel)) return;
  const int64_t end = nowMs() + t.conn->sendAcceptWaitMs.load();
  for (;;) {
    int64_t left = end - nowMs();
    if (left < 0) left = 0;
    if (ReceiveAvail(t.listenSocket, static_cast<int>(left)) <= 0) return;
    int s = VexaAcceptNC(t.listenSocket, 0);
    if (s <= 0) {
      setError(t, 5, "Error accepting connection.", 0);
      return;
    }
    char peer[64];
    if (VexaHostLink_PeerAllowed(s, peer, sizeof peer)) {
      // The acknowledgement wait is a blocking receive that gives up after one 100 ms step:
      // one call per step instead of a readiness poll, a pending-length query and the read.
      timeval step{0, kAckStepMs * 1000};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
      t.socket = s;
      t.requestGeneration = t.conn->recvGeneration.load(std::memory_order_acquire);
      t.connected = true;
      t.error = 0;
      t.errorText[0] = '\0';
      publish(t);
      return;
    }
    ::close(s);
    VEXA_WARNING("SEND: connection from %s refused: not the host controller", peer);
    if (nowMs() >= end) return;
  }
}

void sendData(TcpSend& t) {
  if (t.conn->hostClosed.load(std::memory_order_acquire) || t.error || t.count == 0) return;
  size_t done = 0;
  while (done < t.count) {
    int n = VexaSend(t.socket, static_cast<int>(t.count - done), t.bytes + done);
    if (n == -4) {
      ReceiveAvail(t.socket, 0);
      continue;
    }
    if (n <= 0) {
      if (n < 0) t.socket = -1;  // the send helper closed it
      setError(t, 5, "Error sending %d bytes of data", static_cast<int>(t.count));
      dropAfterError(t);
      return;
    }
    done += static_cast<size_t>(n);
  }
  if (!t.acknowledge) return;
  // The host acknowledges every transmission with one byte. A host that never does is
  // dropped after the time limit instead of holding the output for ever.
  const int limit = VexaHostLink_Limits().ackWaitMs;
  const int64_t end = nowMs() + limit;
  for (;;) {
    uint8_t ack;
    ssize_t n = ::recv(t.socket, &ack, 1, 0);
    if (n == 1) return;
    // Nothing within the step (or a signal): look at the flags and wait again. End of stream
    // or any other failure: the connection failed.
    const bool failed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (failed) {
      setError(t, 5, "Error sending %d bytes of data", static_cast<int>(t.count));
      dropAfterError(t);
      return;
    }
    if (t.conn->hostClosed.load(std::memory_order_acquire) || t.error) return;
    if (nowMs() >= end) {
      setError(t, 5, "No acknowledgement from host within %d ms", limit);
      VEXA_ERROR("SEND: no acknowledgement from host within %d ms; connection dropped", limit);
      dropAfterError(t);
      return;
    }
  }
}

void recvSync(TcpSend& t) {
  if (t.conn->hostClosed.load(std::memory_order_acquire) && t.connected) closeConnection(t);
  t.conn->hostClosed.store(0, std::memory_order_release);
}

// One step of the sender.
void sendStep(TcpSend& t) {
  if (t.connected) sendData(t);
  else acceptConnection(t);
  recvSync(t);
}

void afterConnectionChange() {
  SendRecvConn* c = hsi->conn;
  if (!c->sendChanged.load(std::memory_order_acquire)) return;
  bool connected = hsi->tcp.connected;
  if (connected) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) VexaSendPathNotification(cwd);
  }
  c->sendChanged.store(0, std::memory_order_release);
  VEXA_NOTICE(connected ? "SEND: connection to host established" : "SEND: connection to host closed");
}

void finish(TargetReq* req) {
  if (req->release) vexa_tr::releaseFrame(req->client, req->buffer, req->failed != 0);
  req->pending.store(0, std::memory_order_release);
}

int sysFileNotification(uint16_t code, const char* path, char letter, uint32_t value, const char* what) {
  VEXA_INFO_INIT("Sending %s notification request for system control (cmd %d)", what, code);
  VexaSysRecord rec{code, -1, 0, 1, letter, value, 0, 0};
  return CS_RequestSysSendData(&rec, path, path ? static_cast<int>(std::strlen(path)) : 0);
}

// The thread works on its own interface pointer: a close that gave up waiting for it
// forgets the interface but never frees it under the thread.
void* hostSendThread(void* arg) {
  HostSendIf* self = static_cast<HostSendIf*>(arg);
  VEXA_INFO_INIT("Send Thread started");
  bool ok = true;
  if (self->location[0] == 1 && VexaToHost_Init(0) != 0) ok = false;
  if (ok && self->location[1] == 1 && VexaToFile_Init() != 0) ok = false;
  std::atomic<uint32_t>* wake = vexa_tr::wakeCounter();
  if (ok && wake) {
    self->stopped.store(0, std::memory_order_release);
    // Every queued request and every wake-up request counts one on the counter, from 0: what
    // was queued before the thread ran is seen too. Each wake-up runs all that is queued.
    uint32_t own = 0;
    for (;;) {
      while (wake->load(std::memory_order_acquire) == own && !self->stopRequested.load(std::memory_order_acquire))
        sleepMs(1);
      if (self->stopRequested.load(std::memory_order_acquire)) break;
      own = wake->load(std::memory_order_acquire);
      if (self->location[0] == 1 && self->conn->wakePending.exchange(0, std::memory_order_acq_rel))
        VexaToHost_Request(0, 1, 0, nullptr, nullptr);
      while (vexa_tr::runOneQueued() && !self->stopRequested.load(std::memory_order_acquire)) {
      }
    }
    // What was queued before the stop still goes out.
    for (int n = 0; n < 2 * 10000 && vexa_tr::runOneQueued(); ++n) {
    }
    if (self->location[0] == 1 && self->tcp.connected) {
      self->conn->hostClosed.store(1, std::memory_order_release);
      sendStep(self->tcp);
    }
  }
  self->stopped.store(1, std::memory_order_release);
  return nullptr;
}

}  // namespace

namespace vexa_tr {

int execute(int location, TargetReq* request) {
  if (!request) return 0;
  return request->destination == 0 ? VexaToHost_Request(0, location, 0, nullptr, request)
                                   : VexaToFile_Request(0, location, 0, nullptr, request);
}

int recordedFileCount() { return hsi ? static_cast<int>(hsi->opened.size()) : 0; }

bool resendRecordedFile(int index) {
  if (!hsi || index < 0 || index >= static_cast<int>(hsi->opened.size())) return false;
  const OpenedFile& f = hsi->opened[static_cast<size_t>(index)];
  return VexaSendFileName(f.path.c_str(), f.letter, f.value) == 0;
}

void setClientFilePath(int client, const char* path, uint32_t value) {
  if (!hsi || client < 0 || client >= kVexaClients) return;
  hsi->files[client].path = path ? path : "";
  hsi->files[client].value = value;
}

bool clientFileOpen(int client) { return hsi && client >= 0 && client < kVexaClients && hsi->files[client].file; }

}  // namespace vexa_tr

extern "C" {

int VexaHostSend_Init(const HSI_Init_Struct* init) {
  if (hsi || !init || !init->locations) return 0;
  hsi = new (std::nothrow) HostSendIf();
  if (!hsi) {
    VEXA_ERROR("VexaHostSend_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(HostSendIf)));
    return 0;
  }
  hsi->conn = TargetComm_Init();
  if (!hsi->conn) {
    VEXA_ERROR("VexaHostSend_Init: error initializing target comm send");
    VexaHostSend_Close();
    return 0;
  }
  hsi->location[0] = init->locations[0];
  hsi->location[1] = init->locations[1];
  hsi->sendType = init->sendType;
  hsi->dataPort = init->dataPort;
  hsi->tcp.conn = hsi->conn;
  if (hsi->location[0] == 0) {
    hsi->conn->sendByCallback = 1;
    hsi->conn->sendCallback = [](int procs, int loc, long x, long* out, void* req) {
      return VexaToHost_Request(procs, loc, x, out, static_cast<TargetReq*>(req));
    };
  } else {
    hsi->conn->sendByCallback = 0;
    hsi->conn->sendWakeCounter = vexa_tr::wakeCounter();
  }
  hsi->conn->sendAcceptWaitMs = init->timeoutExt ? 300000 : 15000;
  hsi->localBuffer.resize(1440);
  if ((hsi->location[0] == 0 && VexaToHost_Init(0) != 0) || (hsi->location[1] == 0 && VexaToFile_Init() != 0)) {
    VexaHostSend_Close();
    return 0;
  }
  return 1;
}

void VexaHostSend_Close(void) {
  if (!hsi) return;
  if (hsi->location[0] == 0 || hsi->stopped.load()) VexaToHost_Close();
  if (hsi->location[1] == 0 || hsi->stopped.load()) VexaToFile_Close();
  if (hsi->conn) {
    hsi->conn->sendCallback = nullptr;
    hsi->conn->sendWakeCounter = nullptr;
    TargetComm_Close(hsi->conn);
  }
  // A send thread that did not stop keeps its interface: it must not be freed under it.
  if (hsi->threadStarted) {
    hsi = nullptr;
    return;
  }
  delete hsi;
  hsi = nullptr;
}

int VexaToHost_Init(int) {
  if (!hsi || !hsi->conn) return 22;
  if (hsi->sendType != 1) {
    VEXA_ERROR("VexaToHost_Init: Protocol type %d not supported.", hsi->sendType);
    return 3;
  }
  TcpSend& t = hsi->tcp;
  hsi->conn->sendConnected = 0;
  hsi->conn->sendChanged = 0;
  int s = VexaListen(t.address, t.port, sizeof t.port);
  if (s < 0) {
    setError(t, 5, "Initialize socket failed.", 0);
    return 5;
  }
  t.listenSocket = s;
  t.listening = true;
  // The start-up waits for the port on another thread when the send thread listens.
  if (hsi->dataPort) __atomic_store_n(hsi->dataPort, static_cast<uint16_t>(std::atoi(t.port)), __ATOMIC_RELEASE);
  hsi->hostReady = true;
  return 0;
}

int VexaToHost_Connect(void) {
  if (!hsi) return 0;
  if (hsi->tcp.connected) return 1;
  hsi->conn->sendMustAccept.store(1, std::memory_order_release);
  if (hsi->location[0] == 0) {
    // Main thread: the sender's step itself waits on the listening socket, a slice at a time,
    // so that a stop or a host that went away ends the wait within one.
    std::atomic<int32_t>& wait = hsi->conn->sendAcceptWaitMs;
    const int32_t full = wait.load();
    const int64_t end = nowMs() + full;
    for (int64_t left = full; left > 0 && !startupAbandoned(); left = end - nowMs()) {
      hsi->conn->sendMustAccept.store(1, std::memory_order_release);
      wait = static_cast<int32_t>(left < kConnectSliceMs ? left : kConnectSliceMs);
      const int error = VexaToHost_Request(0, 0, 0, nullptr, nullptr);
      wait = full;
      if (hsi->tcp.connected || error) break;
    }
  } else {
    hsi->conn->wakePending.store(1, std::memory_order_release);
    if (auto* w = vexa_tr::wakeCounter()) w->fetch_add(1, std::memory_order_acq_rel);
    const int64_t end = nowMs() + hsi->conn->sendAcceptWaitMs.load();
    while (!hsi->tcp.connected && nowMs() < end && !startupAbandoned()) sleepMs(100);
  }
  return hsi->tcp.connected ? 1 : 0;
}

int VexaToHost_Connected(void) { return hsi && hsi->tcp.connected ? 1 : 0; }

int VexaToHost_Request(int, int, long, long* out, TargetReq* req) {
  if (out) *out = -1;
  if (!hsi) return 2;
  if (hsi->sendType != 1) return 3;
  TcpSend& t = hsi->tcp;
  int result = 0;
  if (!req) {
    t.count = 0;
    sendStep(t);
    // A connection dropped by this step may be followed at once by the new one.
    if (!t.connected && t.conn->sendMustAccept.load(std::memory_order_acquire)) sendStep(t);
    result = t.error;
  } else if (req->pending.load(std::memory_order_acquire)) {
    if (hsi->localBuffer.size() < req->length) hsi->localBuffer.resize(req->length);
    if (req->hasFrame && req->frame) {
      std::memcpy(req->frame + 4, &req->chunkIndex, 4);
      req->frame[8] = req->last;
      std::memcpy(req->frame + 35, &req->length, 4);
    }
    if (req->segments == 0) {
      t.bytes = req->frame;
      t.count = req->headerLength;
    } else {
      uint8_t* b = hsi->localBuffer.data();
      size_t n = 0;
      std::memcpy(b, req->frame, req->headerLength);
      n += req->headerLength;
      for (int i = 0; i < req->segments && i < 3; ++i) {
        if (n + req->segment[i].length > hsi->localBuffer.size()) break;
        std::memcpy(b + n, req->segment[i].data, req->segment[i].length);
        n += req->segment[i].length;
      }
      t.bytes = b;
      t.count = n;
    }
    t.acknowledge = true;
    // Without a connection the frame is consumed unsent.
    if (t.connected) sendStep(t);
    else recvSync(t);
    t.acknowledge = false;
    t.count = 0;
    result = t.error;
    finish(req);
  }
  afterConnectionChange();
  return result;
}

int VexaToHost_GetTcpPort(void) { return hsi && hsi->tcp.listening ? std::atoi(hsi->tcp.port) : -1; }

int VexaToHost_LastErr(char* text) {
  if (!hsi) return 0;
  if (text) std::strcpy(text, hsi->tcp.errorText);
  return hsi->tcp.error;
}

void VexaToHost_Close(void) {
  if (!hsi || !hsi->hostReady) return;
  TcpSend& t = hsi->tcp;
  if (t.socket > 0) ::close(t.socket);
  t.socket = -1;
  t.connected = false;
  if (t.listenSocket > 0) ::close(t.listenSocket);
  t.listenSocket = -1;
  t.listening = false;
  hsi->hostReady = false;
}

int VexaToFile_Init(void) {
  if (!hsi) return 12;
  hsi->fileReady = true;
  return 0;
}

int VexaToFile_Request(int, int, long, long* out, TargetReq* req) {
  if (out) *out = -1;
  if (!hsi || !req) return 2;
  if (!req->pending.load(std::memory_order_acquire)) return 0;
  const int c = req->client < kVexaClients ? req->client : 0;
  ClientFile& f = hsi->files[c];
  if (c == 0) {
    // The system log's name and value are those of the system-control memory.
    if (uint8_t* mem = VexaSysMem_Current()) {
      char name[261];
      std::memcpy(name, mem + vexa_sys::kLogName, 260);
      name[260] = '\0';
      f.path = name;
      std::memcpy(&f.value, mem + vexa_sys::kLogValue, 4);
    }
  }
  switch (req->fileOperation) {
    case 0: {
      if (c != 0 && req->segments == 2 && req->segment[0].data && req->segment[1].length == 4) {
        // A client names its file in its control area: a path that fills the field without
        // a terminator is refused, never cut into another file's name.
        const char* text = reinterpret_cast<const char*>(req->segment[0].data);
        const size_t n = strnlen(text, req->segment[0].length);
        f.path = n < req->segment[0].length ? std::string(text, n) : std::string();
        std::memcpy(&f.value, req->segment[1].data, 4);
      }
      char letter = 'b';
      const char* mode = nullptr;
      if (req->openMode == 0) mode = "wb";
      else if (req->openMode == 1) mode = "a+", letter = 'a';
      if (mode) {
        if (f.file) std::fclose(f.file);
        f.file = f.path.empty() ? nullptr : std::fopen(f.path.c_str(), mode);
        f.failed = f.file == nullptr;
        if (f.failed && f.path.empty() && c != 0) VEXA_ERROR("Cannot open file: no valid file name");
        else if (f.failed && !f.path.empty()) VEXA_ERROR("Cannot open file (%s): %s", f.path.c_str(), std::strerror(errno));
      }
      if (f.file) {
        ::chmod(f.path.c_str(), 0666);
        hsi->opened.push_back({f.path, letter, f.value});
        VexaSendFileName(f.path.c_str(), letter, f.value);
        if (req->printLevel >= global_print_level) VEXA_NOTICE("Open file done (%s)", f.path.c_str());
      }
      req->failed = f.failed ? 1 : 0;
      break;
    }
    case 1:
      for (int i = 0; f.file && i < req->segments && i < 3; ++i)
        if (std::fwrite(req->segment[i].data, 1, req->segment[i].length, f.file) != req->segment[i].length && !f.failed) {
          f.failed = true;
          VEXA_ERROR("Cannot write file (%s): %s", f.path.c_str(), std::strerror(errno));
        }
      req->failed = f.failed ? 1 : 0;
      break;
    case 2:
      if (f.file) std::fseek(f.file, static_cast<long>(req->seekOffset), req->seekOrigin);
      break;
    case 3:
      // A full disk shows at the latest here for what was written since the last flush.
      if (f.file && std::fflush(f.file) != 0 && !f.failed) {
        f.failed = true;
        VEXA_ERROR("Cannot write file (%s): %s", f.path.c_str(), std::strerror(errno));
      }
      req->failed = f.failed ? 1 : 0;
      break;
    case 4:
      if (f.file) {
        // Buffered bytes reach the disk at the close: a full disk may show only here.
        if (std::fclose(f.file) != 0 && !f.failed) {
          f.failed = true;
          VEXA_ERROR("Cannot write file (%s): %s", f.path.c_str(), std::strerror(errno));
        }
        f.file = nullptr;
        if (req->printLevel >= global_print_level) VEXA_NOTICE("Close file done (%s)", f.path.c_str());
        VexaSendClosedFileName(f.path.c_str());
      }
      req->failed = f.failed ? 1 : 0;
      break;
    default:
      break;
  }
  finish(req);
  return 0;
}

void VexaToFile_Close(void) {
  if (!hsi) return;
  for (auto& f : hsi->files)
    if (f.file) {
      std::fclose(f.file);
      f.file = nullptr;
    }
  hsi->opened.clear();
  hsi->fileReady = false;
}

long SendThread_Start(int priority) {
  if (!hsi) return -1;
  int rc = startThread(&hsi->thread, priority, hostSendThread, hsi, "Send Thread");
  if (rc != 0) {
    VEXA_ERROR("SendThread_Start failed in creating thread (errno %d)", rc);
    return -1;
  }
  hsi->threadStarted = true;
  return 1;
}

int SendThread_Stop(int seconds) {
  if (!hsi || !hsi->threadStarted) return 1;
  hsi->stopRequested.store(1, std::memory_order_release);
  if (auto* w = vexa_tr::wakeCounter()) w->fetch_add(1, std::memory_order_acq_rel);
  const bool joined = joinWithin(hsi->thread, hsi->stopped, seconds);
  if (joined) {
    hsi->threadStarted = false;
    if (hsi->location[0] == 1) VexaToHost_Close();
    if (hsi->location[1] == 1) VexaToFile_Close();
  }
  return joined ? 1 : 0;
}

int VexaSendFileName(const char* path, char letter, uint32_t value) {
  return sysFileNotification(30, path, letter, value, "file name");
}

int VexaSendClosedFileName(const char* path) { return sysFileNotification(33, path, 0, 0, "file name"); }

int VexaSendPathNotification(const char* path) { return sysFileNotification(29, path, 0, 0, "path"); }

}  // extern "C"

namespace vexa_tr {
void wakeSendThread() {
  if (auto* w = wakeCounter()) w->fetch_add(1, std::memory_order_acq_rel);
}
}  // namespace vexa_tr
