// Acquisition: the capture cost of one step for 10, 100 and 1000 signals at decimation 1,
// next to a memcpy of the same 8 x signals bytes (the least any capture must do); frames
// delivered to a host that acknowledges every transmission and says it is ready for the
// next frame, next to the same bytes sent raw over loopback TCP with the same one-byte
// acknowledgements (a floor: prebuilt transmissions, no framing nor status to keep, as in the
// data-link benchmark). Allocations made inside
// VexaAcq_Data are counted (CountingMalloc): the figure must stay 0. The frame rows' labels
// give the CPUs the sending and the host thread were seen on.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CountingMalloc.h"
#include "CpuSet.h"
#include "Loopback.h"
#include "PeerRatio.h"
#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "tmodel_1_sm_master.h"

namespace {

using namespace vxbench;

// A host on the data connection: reads transmissions, acknowledges each, counts the frames
// of acquisition group 0 (their last chunks) and, when `ready` is set, tells the group it may
// send the next one (as a host-ready request would, through the merged status).
struct Host {
  int socket = -1;
  std::thread reader;
  std::atomic<long> frames{0};
  std::atomic<long> bytes{0};
  CpusSeen seen;
  void start(int s) {
    socket = s;
    reader = std::thread([this] {
      pinCurrentThread(loopCpu(1));
      std::vector<uint8_t> b(1 << 16);
      for (;;) {
        if (!readAll(socket, b.data(), 39)) return;
        uint32_t length;
        std::memcpy(&length, b.data() + 35, 4);
        if (length < 39 || length > b.size() || !readAll(socket, b.data() + 39, length - 39)) return;
        seen.note();
        uint16_t client;
        std::memcpy(&client, b.data() + 2, 2);
        bytes.fetch_add(length, std::memory_order_relaxed);
        uint8_t one = 1;
        if (::write(socket, &one, 1) != 1) return;
        if (client == kAcqFirstClient && b[8]) frames.fetch_add(1, std::memory_order_release);
      }
    });
  }
  void stop() {
    ::shutdown(socket, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    ::close(socket);
  }
};

// One subsystem with its target requests, a host, and group 0 of `signals` signals sized for
// `samples` samples per signal.
struct Rig {
  std::string name = "vx_bench_acq_" + std::to_string(getpid());
  int fd = -1;
  uint8_t* mem = nullptr;
  Host host;
  SimStruct* model = nullptr;
  std::vector<double> values;
  std::vector<double*> pointers;

  Rig(int signals, int samples, int lowWater) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    mem = VexaSysMem_Create(name.c_str(), 2005, &fd);
    VexaSysMem_Use(mem);
    uint16_t dataPort = 0;
    TR_Init_Struct tr{};
    tr.sysMem = mem;
    tr.dataPort = &dataPort;
    tr.sendType = 1;
    VexaTargetRequest_Init(&tr);
    host.start(connectLoopback(dataPort));
    VexaTargetRequest_FinishInit();
    VexaMaster = 1;
    nbSubSys = 1;
    FWrate = 1;
    model = tmodel_1_sm_master();
    values.assign(static_cast<size_t>(signals), 1.0);
    for (auto& v : values) pointers.push_back(&v);
    AcqParam* params = nullptr;
    VexaAcq_Init(&params);
    VexaAcq_Register(pointers.data(), signals, 0);
    VexaAcq_FinishRegister();
    setenv("AcquisitionMemory", ("0," + std::to_string(samples)).c_str(), 1);
    VexaAcq_MemInit(nullptr);
    unsetenv("AcquisitionMemory");
    AcqParam& p = AcqLocal.param[0];
    p.samples = samples;
    p.lowWater = lowWater;
    p.continuous = 1;
    p.armRequest = 2;
    p.updateState = 1;
  }
  ~Rig() {
    VexaAcq_CloseAll();
    VexaTargetRequest_Close();
    host.stop();
    VexaSysMem_Use(nullptr);
    VexaSysMem_Close(name.c_str(), mem, fd, 1);
  }
  void step() {
    for (auto& v : values) v += 1.0;
    VexaAcq_Data(model, 1);
  }
};

void BM_CaptureStep(benchmark::State& state) {
  const int signals = static_cast<int>(state.range(0));
  Rig rig(signals, 100, 100);  // the host is never ready: frames are captured, never sent
  rig.step();                  // settings applied, frame started
  const long before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) rig.step();
  state.counters["allocations"] = static_cast<double>(allocations.load(std::memory_order_relaxed) - before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * signals);
}

void BM_MemcpyRow(benchmark::State& state) {
  const size_t signals = static_cast<size_t>(state.range(0));
  std::vector<double> from(signals, 1.0), ring(signals * 100);
  size_t row = 0;
  for (auto _ : state) {
    for (auto& v : from) v += 1.0;
    std::memcpy(ring.data() + row * signals, from.data(), 8 * signals);
    row = (row + 1) % 100;
    benchmark::DoNotOptimize(ring.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 8 * signals));
}

// Frames of 3 signals x 100 samples (2426 + 7 bytes in two transmissions) until the host has
// each; the group is told the host is ready as soon as a frame arrived.
constexpr int kFrameSignals = 3, kFrameSamples = 100;
constexpr size_t kFrameData = 7 + 26 + 8 * kFrameSignals * kFrameSamples;

void BM_FramesToHost(benchmark::State& state) {
  SenderPinned pinned;
  Rig rig(kFrameSignals, kFrameSamples, kFrameSamples);
  VexaAcqSetBits(&StatusLocal, 0, ACQ_BIT_HOST_READY);
  long seen = 0;
  CpusSeen sender;
  for (auto _ : state) {
    sender.note();
    while (rig.host.frames.load(std::memory_order_acquire) == seen) {
      rig.step();
      VexaTargetRequest_Handle(-1, nullptr);
    }
    ++seen;
    VexaAcqSetBits(&StatusLocal, 0, ACQ_BIT_HOST_READY);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameData));
  state.SetLabel("sender CPU " + sender.text() + ", host CPU " + rig.host.seen.text());
}

// The same bytes as raw TCP: transmissions of at most 1400 data bytes after a 39-byte
// header, each acknowledged with one byte.
void BM_RawFrameBytes(benchmark::State& state) {
  SenderPinned pinned;
  uint16_t port = 0;
  int l = listenLoopback(port);
  int target = connectLoopback(port);
  Host host;
  host.start(::accept(l, nullptr, nullptr));
  std::vector<uint8_t> t(39 + 1400, 0x42);
  const uint16_t client = kAcqFirstClient;
  std::memcpy(t.data() + 2, &client, 2);
  CpusSeen sender;
  for (auto _ : state) {
    sender.note();
    for (size_t done = 0; done < kFrameData;) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1400, kFrameData - done));
      const uint32_t length = 39 + n;
      std::memcpy(t.data() + 35, &length, 4);
      t[8] = done + n == kFrameData;
      if (!writeAll(target, t.data(), length)) break;
      uint8_t b;
      if (::read(target, &b, 1) != 1) break;
      done += n;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameData));
  ::shutdown(target, SHUT_RDWR);
  host.stop();
  ::close(target);
  ::close(l);
  state.SetLabel("sender CPU " + sender.text() + ", host CPU " + host.seen.text());
}

BENCHMARK(BM_CaptureStep)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MemcpyRow)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_FramesToHost)->UseRealTime();
BENCHMARK(BM_RawFrameBytes)->UseRealTime();

}  // namespace

VX_FLOOR("BM_CaptureStep", "BM_MemcpyRow");
VX_FLOOR("BM_FramesToHost/real_time", "BM_RawFrameBytes/real_time");
