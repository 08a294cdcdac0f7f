// Round trips of the host's data services through the host link: the host writes a request
// on the request connection; the step thread (both directions in main-thread mode, polled as
// the step loop polls them, without the step's wait) hands it to the service, which builds
// its reply; the reply leaves on the data connection in chunks of 1400 bytes, each answered
// by the host's one-byte acknowledgement; the host then takes the request's acknowledgement.
// Next to each, a plain TCP request/response ping-pong on loopback with the same bytes each
// way (the request frame, then the reply frame whole), and the same exchange as the host link
// has it (acknowledgements, chunks) in plain TCP code. Both sides of every loop run pinned to
// the same two CPUs, and ours and the peer alternate several times. Each row's label gives the
// CPUs the host's thread and the serving thread (the step thread, or the peer's responder) were
// seen on.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CpuSet.h"
#include "Loopback.h"
#include "PeerRatio.h"
#include "comm/HostRequest.h"
#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"

namespace {

using namespace vxbench;
using hostpeer::Bytes;

constexpr uint32_t kHeader = 39;

// The CPUs the host's thread and the serving thread of the current row were seen on.
CpusSeen hostSeen, servingSeen;
void startSeeing() {
  hostSeen.clear();
  servingSeen.clear();
}
std::string seenLabel() { return "host CPU " + hostSeen.text() + ", serving CPU " + servingSeen.text(); }

// A request frame of the request connection: client, length, payload.
Bytes requestFrame(int32_t client, const Bytes& payload) {
  Bytes f(8 + payload.size());
  const int32_t length = static_cast<int32_t>(payload.size());
  std::memcpy(f.data(), &client, 4);
  std::memcpy(f.data() + 4, &length, 4);
  std::memcpy(f.data() + 8, payload.data(), payload.size());
  return f;
}

// The target's host link with the parameters (T elements) and signals services, and the
// step thread that polls it; the host's two connections.
class ServiceLink {
 public:
  explicit ServiceLink(long total) {
    VexaHostPrint_SetEcho(false);
    setenv("VX_TMODEL_PARAMS", std::to_string(total).c_str(), 1);
    VexaInitAdress();
    VexaMaster = 1;
    name = "vx_bench_services_" + std::to_string(getpid());
    mem = VexaSysMem_Create(name.c_str(), 2005, &fd);
    VexaSysMem_Use(mem);
    VexaHostLink_SetAllowedHost(0);
    HR_Init_Struct hr{1, 0, 0, 0, 0, &loopStarted, 0};
    TR_Init_Struct tr{};
    tr.sysMem = mem;
    tr.dataPort = &dataPort;
    tr.sendType = 1;
    if (VexaHostRequest_Init(&hr) != 0 || VexaTargetRequest_Init(&tr) != 0) return;
    request = connectLoopback(VexaGetHostRequestPort());
    data = connectLoopback(dataPort);
    if (request < 0 || data < 0) return;
    // The step thread finishes the link's set-up (which already sends notices and waits for
    // their acknowledgement) and then polls it; this thread is the host meanwhile.
    steps = std::thread([this] {
      pinCurrentThread(loopCpu(1));
      const bool ok = VexaHostRequest_FinishInit() == 1 && VexaTargetRequest_FinishInit() == 1 &&
                      VexaParameter_Init() == 0 && VexaSignals_Alloc() == 0;
      if (ok) VexaHostRequest_SetBuffers();
      loopStarted = 1;
      servingSeen.note();
      setUp.store(ok ? 1 : -1, std::memory_order_release);
      for (unsigned long polls = 1; ok && !stop.load(std::memory_order_relaxed); ++polls) {
        VexaHostRequest_Handle(-1, nullptr);
        VexaTargetRequest_Handle(-1, nullptr);
        if (polls % 4096 == 0) servingSeen.note();
      }
    });
    while (setUp.load(std::memory_order_acquire) == 0)
      if (pollfd p{data, POLLIN, 0}; ::poll(&p, 1, 10) == 1 && !takeTransmission()) break;
    ready = setUp.load(std::memory_order_acquire) == 1;
  }
  ~ServiceLink() {
    stop = true;
    if (steps.joinable()) steps.join();
    // The host goes first, so that the link's closing notices find no one to wait for.
    if (request >= 0) ::close(request);
    if (data >= 0) ::close(data);
    VexaParameter_Close();
    VexaSignals_Free();
    VexaTargetRequest_Close();
    VexaHostRequest_Close();
    VexaSysMem_Use(nullptr);
    VexaSysMem_Close(name.c_str(), mem, fd, 1);
    unsetenv("VX_TMODEL_PARAMS");
    VexaInitAdress();
  }
  bool ok() const { return ready; }

  // One round trip: the request out, every transmission of the reply in and acknowledged
  // (prints and other clients' frames too), then the request's acknowledgement; the reply's
  // data bytes, 0 on a broken link.
  size_t roundTrip(const Bytes& frame, uint16_t replyClient) {
    if (!writeAll(request, frame.data(), frame.size())) return 0;
    size_t bytes = 0;
    for (;;) {
      const size_t n = takeTransmission();
      if (n == 0) return 0;
      uint16_t client;
      std::memcpy(&client, buffer.data() + 2, 2);
      if (client != replyClient) continue;
      bytes += n - kHeader;
      if (buffer[8]) break;  // the last chunk
    }
    uint8_t ack;
    return readAll(request, &ack, 1) ? bytes : 0;
  }

 private:
  // Reads one transmission into the buffer and acknowledges it; its length, 0 on a broken link.
  size_t takeTransmission() {
    if (!readAll(data, buffer.data(), kHeader)) return 0;
    uint32_t length;
    std::memcpy(&length, buffer.data() + 35, 4);
    if (length < kHeader || length > buffer.size() || !readAll(data, buffer.data() + kHeader, length - kHeader)) return 0;
    const uint8_t one = 1;
    return ::write(data, &one, 1) == 1 ? length : 0;
  }

  std::string name;
  int fd = -1;
  uint8_t* mem = nullptr;
  int32_t loopStarted = 0;
  uint16_t dataPort = 0;
  int request = -1, data = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> setUp{0};  // 1 once the step thread set the link up, -1 when it failed
  std::thread steps;
  bool ready = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 17);
};

void roundTrips(benchmark::State& state, long total, const Bytes& frame, uint16_t replyClient) {
  SenderPinned pinned;
  startSeeing();
  ServiceLink link(total);
  if (!link.ok()) {
    state.SkipWithError("host link not set up");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    hostSeen.note();
    const size_t n = link.roundTrip(frame, replyClient);
    if (n == 0) {
      state.SkipWithError("host link broke");
      return;
    }
    bytes += n;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(seenLabel());
}

// A page of T parameter values (T = the argument, 4060 a full page), reply on client 2.
void BM_ParameterPageRead(benchmark::State& state) {
  roundTrips(state, static_cast<long>(state.range(0)), requestFrame(1, hostpeer::buildParameterRead(1, 0)), 2);
}

// Three signals by address (the test model's outputs), reply on client 4.
void BM_SignalRead(benchmark::State& state) {
  roundTrips(state, 100, requestFrame(4, hostpeer::buildSignalPairs(57, {{0, 0}, {1, 0}, {2, 0}})), 4);
}

// A loopback connection whose far end a responder thread serves (pinned to the loop's
// second CPU) until the near end shuts down.
class LoopbackPeer {
 public:
  template <class Serve>
  explicit LoopbackPeer(Serve serve) {
    uint16_t port = 0;
    listener = listenLoopback(port);
    client = connectLoopback(port);
    server = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    responder = std::thread([serve, s = server] {
      pinCurrentThread(loopCpu(1));
      servingSeen.note();
      serve(s);
      servingSeen.note();
    });
  }
  ~LoopbackPeer() {
    ::shutdown(client, SHUT_RDWR);
    responder.join();
    ::close(client);
    ::close(server);
    ::close(listener);
  }
  int client = -1;

 private:
  int listener = -1, server = -1;
  std::thread responder;
};

// Plain TCP on loopback: `request` bytes one way, `reply` bytes back, one ping-pong each.
void BM_TcpPingPong(benchmark::State& state) {
  const size_t requestBytes = static_cast<size_t>(state.range(0)), replyBytes = static_cast<size_t>(state.range(1));
  SenderPinned pinned;
  startSeeing();
  LoopbackPeer peer([=](int server) {
    std::vector<uint8_t> in(requestBytes), out(replyBytes, 0x5A);
    while (readAll(server, in.data(), in.size()) && writeAll(server, out.data(), out.size())) {
    }
  });
  std::vector<uint8_t> out(requestBytes, 0xA5), in(replyBytes);
  size_t bytes = 0;
  for (auto _ : state) {
    hostSeen.note();
    if (!writeAll(peer.client, out.data(), out.size()) || !readAll(peer.client, in.data(), in.size())) {
      state.SkipWithError("loopback broke");
      break;
    }
    bytes += in.size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(seenLabel());
}

// The host link's exchange done by plain TCP code, with no service behind it: the request,
// its one-byte acknowledgement, then the reply frame in transmissions of 39 + up to 1400
// bytes, each acknowledged by one byte. Against it, ours shows what the link's and the
// services' own work cost beyond the protocol.
void BM_TcpHostExchange(benchmark::State& state) {
  const size_t requestBytes = static_cast<size_t>(state.range(0)), frameBytes = static_cast<size_t>(state.range(1));
  constexpr size_t kChunkData = 1400;
  std::vector<size_t> chunks;  // transmission sizes
  for (size_t left = frameBytes - kHeader; left > 0 || chunks.empty();) {
    const size_t n = left < kChunkData ? left : kChunkData;
    chunks.push_back(kHeader + n);
    left -= n;
  }
  SenderPinned pinned;
  startSeeing();
  LoopbackPeer peer([=](int server) {
    std::vector<uint8_t> in(requestBytes), out(kHeader + kChunkData, 0x5A);
    uint8_t ack = 1;
    while (readAll(server, in.data(), in.size()) && writeAll(server, &ack, 1)) {
      for (size_t c : chunks)
        if (!writeAll(server, out.data(), c) || !readAll(server, &ack, 1)) return;
    }
  });
  std::vector<uint8_t> out(requestBytes, 0xA5), in(kHeader + kChunkData);
  size_t bytes = 0;
  const uint8_t ack = 1;
  for (auto _ : state) {
    hostSeen.note();
    bool ok = writeAll(peer.client, out.data(), out.size());
    uint8_t requestAck;
    ok = ok && readAll(peer.client, &requestAck, 1);
    for (size_t c : chunks) {
      ok = ok && readAll(peer.client, in.data(), c) && writeAll(peer.client, &ack, 1);
      bytes += c - kHeader;
    }
    if (!ok) {
      state.SkipWithError("loopback broke");
      break;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(seenLabel());
}

// Request frames: 8 + 30 bytes for a page read, 8 + 8 + 24 for three signals. Replies: the
// page frame 16 T + 47 bytes, the signal frame 8 * 3 + 41.
constexpr int kAlternations = 5;
[[maybe_unused]] const bool registered = [] {
  for (int k = 0; k < kAlternations; ++k) {
    for (long total : {100L, 4060L}) {
      benchmark::RegisterBenchmark("BM_ParameterPageRead", BM_ParameterPageRead)->Arg(total)->UseRealTime();
      benchmark::RegisterBenchmark("BM_TcpPingPong", BM_TcpPingPong)->Args({38, 16 * total + 47})->UseRealTime();
      benchmark::RegisterBenchmark("BM_TcpHostExchange", BM_TcpHostExchange)->Args({38, 16 * total + 47})->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_SignalRead", BM_SignalRead)->UseRealTime();
    benchmark::RegisterBenchmark("BM_TcpPingPong", BM_TcpPingPong)->Args({40, 65})->UseRealTime();
    benchmark::RegisterBenchmark("BM_TcpHostExchange", BM_TcpHostExchange)->Args({40, 65})->UseRealTime();
  }
  return true;
}();

}  // namespace

VX_FLOOR("BM_ParameterPageRead/100/real_time", "BM_TcpPingPong/38/1647/real_time");
VX_FLOOR("BM_ParameterPageRead/4060/real_time", "BM_TcpPingPong/38/65007/real_time");
VX_FLOOR("BM_SignalRead/real_time", "BM_TcpPingPong/40/65/real_time");
VX_PEER("BM_ParameterPageRead/100/real_time", "BM_TcpHostExchange/38/1647/real_time");
VX_PEER("BM_ParameterPageRead/4060/real_time", "BM_TcpHostExchange/38/65007/real_time");
VX_PEER("BM_SignalRead/real_time", "BM_TcpHostExchange/40/65/real_time");
