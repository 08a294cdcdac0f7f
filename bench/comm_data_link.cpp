// Data-connection throughput: transmissions of one 1400-byte chunk each, every one waiting
// for the host's one-byte acknowledgement (the target's send path, in the calling thread),
// next to raw TCP on loopback with and without that acknowledgement (one prebuilt
// transmission written again and again: a floor). Every loop is a ping-pong between two
// threads, whose time swings with where the scheduler puts them: both sides of every loop run
// pinned to the same two CPUs, and the runs with acknowledgement alternate, ours then the
// floor, several times: each figure is the median of its runs, and
// a change of load on the machine falls on both alike. Each row's label gives the CPUs the
// sending and the host thread were seen on.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include "CpuSet.h"
#include "Loopback.h"
#include "PeerRatio.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "rtbase/HostPrintPath.h"

namespace {

using namespace vxbench;

constexpr int kChunk = 1400;
constexpr int kTransmission = 39 + kChunk;

// The CPUs the sending thread and the host thread of the current row were seen on.
CpusSeen senderSeen, hostSeen;
void startSeeing() {
  senderSeen.clear();
  hostSeen.clear();
}
std::string seenLabel() { return "sender CPU " + senderSeen.text() + ", host CPU " + hostSeen.text(); }

// A host reading transmissions (header, then the rest by the length at offset 35) and
// answering each with one byte when `ack`.
std::thread hostReader(int s, bool ack) {
  return std::thread([s, ack] {
    pinCurrentThread(loopCpu(1));
    std::vector<uint8_t> b(1 << 16);
    for (;;) {
      if (!readAll(s, b.data(), 39)) return;
      hostSeen.note();
      uint32_t length;
      std::memcpy(&length, b.data() + 35, 4);
      if (length < 39 || length > b.size() || !readAll(s, b.data() + 39, length - 39)) return;
      if (ack) {
        uint8_t one = 1;
        if (::write(s, &one, 1) != 1) return;
      }
    }
  });
}

void BM_DataConnectionWithAck(benchmark::State& state) {
  SenderPinned pinned;
  startSeeing();
  VexaHostPrint_SetEcho(false);
  const std::string name = "vx_bench_link_" + std::to_string(getpid());
  int fd = -1;
  uint8_t* mem = VexaSysMem_Create(name.c_str(), 2005, &fd);
  VexaSysMem_Use(mem);
  VexaHostLink_SetAllowedHost(0);
  uint16_t dataPort = 0;
  TR_Init_Struct tr{};
  tr.sysMem = mem;
  tr.dataPort = &dataPort;
  tr.sendType = 1;
  VexaTargetRequest_Init(&tr);
  int host = connectLoopback(dataPort);
  std::thread reader = hostReader(host, true);
  VexaTargetRequest_FinishInit();
  CS_Connection c{};
  c.client = 3;
  c.bufferSize = 5 * kTransmission;
  c.buffersCount = 1;
  CS_Register(0, 0, &c, 1);
  std::vector<uint8_t> frame(kTransmission, 0x42);
  uint32_t length = kTransmission;
  std::memcpy(frame.data() + 35, &length, 4);
  for (auto _ : state) {
    senderSeen.note();
    CS_RequestSendData(frame.data(), &c);
    while (VexaTargetRequest_Handle(-1, nullptr) != 3) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransmission);
  VexaTargetRequest_Close();
  ::shutdown(host, SHUT_RDWR);
  reader.join();
  ::close(host);
  VexaSysMem_Use(nullptr);
  VexaSysMem_Close(name.c_str(), mem, fd, 1);
  state.SetLabel(seenLabel());
}

// Raw TCP on loopback, same transmissions: `ack` 1 waits for one byte after each.
void BM_RawTcpLoopback(benchmark::State& state) {
  const bool ack = state.range(0) != 0;
  SenderPinned pinned;
  startSeeing();
  uint16_t port = 0;
  int l = listenLoopback(port);
  int target = connectLoopback(port);
  int host = ::accept(l, nullptr, nullptr);
  std::thread reader = hostReader(host, ack);
  std::vector<uint8_t> frame(kTransmission, 0x42);
  uint32_t length = kTransmission;
  std::memcpy(frame.data() + 35, &length, 4);
  for (auto _ : state) {
    senderSeen.note();
    size_t done = 0;
    while (done < frame.size()) done += static_cast<size_t>(::write(target, frame.data() + done, frame.size() - done));
    if (ack) {
      uint8_t b;
      if (::read(target, &b, 1) != 1) break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransmission);
  ::shutdown(target, SHUT_RDWR);
  reader.join();
  ::close(target);
  ::close(host);
  ::close(l);
  state.SetLabel(seenLabel());
}

constexpr int kAlternations = 7;
[[maybe_unused]] const bool registered = [] {
  for (int k = 0; k < kAlternations; ++k) {
    benchmark::RegisterBenchmark("BM_DataConnectionWithAck", BM_DataConnectionWithAck)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RawTcpLoopback", BM_RawTcpLoopback)->Arg(1)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_RawTcpLoopback", BM_RawTcpLoopback)->Arg(0)->UseRealTime();
  return true;
}();

}  // namespace

VX_FLOOR("BM_DataConnectionWithAck/real_time", "BM_RawTcpLoopback/1/real_time");
