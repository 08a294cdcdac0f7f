// A snapshot of the test model with a 3.2 MB work area: the time from the take until its
// file is complete (the image copied on the step thread, written by the send thread's file
// output while the step thread keeps handling target requests), next to a plain write and
// fsync of as many bytes. Counters: the take's own time on the step thread and the longest
// single handling of target requests while the file is written: the step's share of it.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaSnapshot.h"
#include "rt/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rt/RodiZoMain.h"
#include "tmodel_1_sm_master.h"

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string folder() {
  char tmpl[] = "/tmp/vx_bench_snap_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

void BM_SnapshotTakeUntilFileComplete(benchmark::State& state) {
  VexaHostPrint_SetEcho(false);
  const std::string dir = folder();
  const std::string name = "vx_bench_snap_" + std::to_string(getpid());
  int fd = -1;
  uint8_t* mem = VexaSysMem_Create(name.c_str(), 2005, &fd);
  VexaSysMem_Use(mem);
  uint16_t dataPort = 0;
  TR_Init_Struct tr{};
  tr.sysMem = mem;
  tr.dataPort = &dataPort;
  tr.sendType = 1;
  tr.hostInThread = 1;  // the send thread, as a model runs by default
  tr.fileInThread = 1;
  tr.priority = 10;
  tr.alreadyConnected = 1;
  const int trInit = VexaTargetRequest_Init(&tr);
  setenv("VX_TMODEL_WORK", std::to_string(TMODEL_MAX_WORK).c_str(), 1);
  snapshotEnabled = 1;
  std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", "tmodel_1_sm_master");
  std::snprintf(originalModelPath, sizeof originalModelPath, "%s", dir.c_str());
  SimStruct* model = tmodel_1_sm_master();
  MdlStart();
  const int snapInit = VexaSnapshot_Init(model);
  if (trInit != 0 || snapInit != 1) {
    std::fprintf(stderr, "set-up: target requests %d, snapshots %d\n", trInit, snapInit);
    state.SkipWithError("snapshot service not set up");
  }
  std::vector<uint8_t> request(kVexaSnapRequestBytes, 0);
  request[2] = 52;  // a restore request names the file without a number
  const std::string file = dir + "/bench.snap";
  std::memcpy(&request[8], file.c_str(), file.size());
  VexaSnapshot_Recv(nullptr, request.data(), static_cast<int32_t>(request.size()));
  double takeUs = 0, handleUs = 0;
  for (auto _ : state) {
    if (VexaSnapshot_Capacity() == 0) break;
    statusSnapshot = 5;
    const auto t0 = Clock::now();
    VexaSnapshot_Take(model, 1, 0);
    takeUs = std::max(takeUs, us(Clock::now() - t0));
    while (VexaSnapshot_IsDone() == 0) {
      const auto h0 = Clock::now();
      VexaTargetRequest_Handle(-1, nullptr);
      handleUs = std::max(handleUs, us(Clock::now() - h0));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * VexaSnapshot_Capacity());
  state.counters["take_us"] = takeUs;
  state.counters["longest_handling_us"] = handleUs;
  VexaSnapshot_Close();
  VexaTargetRequest_Close();
  MdlTerminate();
  unsetenv("VX_TMODEL_WORK");
  VexaSysMem_Use(nullptr);
  VexaSysMem_Close(name.c_str(), mem, fd, 1);
  std::system(("rm -rf " + dir).c_str());
}

// The same number of bytes written at once and synchronised.
void BM_WriteAndFsync(benchmark::State& state) {
  const std::string dir = folder();
  const size_t bytes = offsetof(DW_tmodel_T, Work) + 8 * static_cast<size_t>(TMODEL_MAX_WORK) + 4096;
  std::vector<uint8_t> data(bytes, 0x5a);
  const std::string file = dir + "/plain.snap";
  for (auto _ : state) {
    const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(f, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(f);
    ::close(f);
    benchmark::DoNotOptimize(done);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  std::system(("rm -rf " + dir).c_str());
}

BENCHMARK(BM_SnapshotTakeUntilFileComplete)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndFsync)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VX_PEER("BM_SnapshotTakeUntilFileComplete/real_time", "BM_WriteAndFsync/real_time");
