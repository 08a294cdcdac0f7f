// A snapshot of the test model with a 3.2 MB work area: the time from the take until its
// file is complete (the image copied on the step thread, written by the send thread's file
// output while the step thread keeps handling target requests), next to a plain write of as
// many bytes. The snapshot's file output never calls fsync, so neither does its peer: both
// rows say so in their label. Counters: the take's own time on the step thread and the
// longest single handling of target requests while the file is written: the step's share.
// Then the model executable itself, 1 ms steps, run by the host stand-in: the longest step
// of a run during which the host takes a snapshot, next to the longest step of a run of the
// same length without one (each the model's own step-compute report at its close).
#include <benchmark/benchmark.h>
#include "BinDir.h"
#include "PeerRatio.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaSnapshot.h"
#include "hostpeer/HostPeer.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "tmodel_1_sm_master.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both sides of the file comparison write without synchronising the file to the disk.
constexpr const char* kNoFsync = "no fsync";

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
  state.SetLabel(kNoFsync);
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
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The same number of bytes written at once into a new file, left to the page cache as the
// snapshot's file is.
void BM_WriteSameBytes(benchmark::State& state) {
  const std::string dir = folder();
  const size_t bytes = offsetof(DW_tmodel_T, Work) + 8 * static_cast<size_t>(TMODEL_MAX_WORK) + 4096;
  std::vector<uint8_t> data(bytes, 0x5a);
  const std::string file = dir + "/plain.snap";
  state.SetLabel(kNoFsync);
  for (auto _ : state) {
    const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(f, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(f);
    benchmark::DoNotOptimize(done);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_SnapshotTakeUntilFileComplete)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the running model's steps during a take ----

constexpr int kWaitMs = 30000;
constexpr int kRunSteps = 3000;  // 3 s of 1 ms steps; the take starts after a third of them

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test model's master subsystem alone, with the 3.2 MB work area, started by the host
// stand-in in a fresh folder under a node segment of its own. Whatever it made goes when this
// ends, after a failure too: the process, its shared memories, the node segment, the folder.
class ModelProcess {
 public:
  ModelProcess() {
    char tmpl[] = "/tmp/vx_bench_steps_XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no folder";
      return;
    }
    dir = tmpl;
    hostpeer::PeerConfig cfg;
    cfg.echo = false;
    out = std::fopen((dir + "/host.txt").c_str(), "w");
    if (out) cfg.out = out;
    cfg.acceptWaitMs = kWaitMs;
    peer = std::make_unique<hostpeer::HostPeer>(cfg);
    if (!peer->listen(error)) return;
    static int runs = 0;
    node = "RODIZO_bench_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    noded = benchBinDir() + "/vx_noded";
    if (std::system((noded + " create --name " + node + " >/dev/null").c_str()) != 0) {
      error = "node segment not created";
      node.clear();
      return;
    }
    hostpeer::LaunchOptions o;
    o.environment = {{"DISPLAY_PRINTF", "ON"},
                     {"VX_RODIZO_NAME", node},
                     {"DEBUG_MAIN_PROC", "ON"},
                     {"WATCHDOG", "OFF"},
                     {"VX_TMODEL_WORK", std::to_string(TMODEL_MAX_WORK)}};
    o.workingDirectory = dir;
    o.outputFile = dir + "/console.txt";
    pid = peer->launchRaw(benchBinDir() + "/tmodel_1_sm_master", {"0.001", "1", "1", "0", "1", "2", "{host}"}, o, error);
    if (pid <= 0) return;
    std::string e;
    if (!peer->acceptNodes(1, e) || !peer->connectAll(e) || !peer->waitForSystem(hostpeer::kLoopStarted, -1, 0, kWaitMs))
      error = "model not started: " + e;
  }
  ~ModelProcess() {
    if (peer) peer->shutdown(10000);
    peer.reset();
    if (out) std::fclose(out);
    // Names "<anything>_<pid>" are the model's own; one still there was left by a model
    // that did not close.
    if (pid > 0)
      if (DIR* d = opendir("/dev/shm")) {
        char text[24];
        std::snprintf(text, sizeof text, "_%d", static_cast<int>(pid));
        const std::string tag = text;
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name.size() > tag.size() && name.compare(name.size() - tag.size(), tag.size(), tag) == 0) {
            std::fprintf(stderr, "model %d left /dev/shm/%s\n", static_cast<int>(pid), name.c_str());
            shm_unlink(("/" + name).c_str());
          }
        }
        closedir(d);
      }
    if (!node.empty()) std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  bool ok() const { return error.empty(); }

  std::size_t command(std::uint8_t code, hostpeer::SystemCommandArgs args = {}) {
    const std::size_t m = peer->mark();
    std::string e;
    if (peer->sendSystem(code, args, e) < 0) error = "command " + std::to_string(code) + ": " + e;
    return m;
  }
  // The model's step, asked by a reply request; 0 when it does not answer.
  std::uint32_t step() {
    auto reply = peer->waitForSystem(hostpeer::kCmdReplyRequest, 0, command(hostpeer::kCmdReplyRequest), kWaitMs);
    return reply ? reply->frame.step : 0;
  }

  std::string dir, error;
  std::unique_ptr<hostpeer::HostPeer> peer;
  pid_t pid = -1;

 private:
  std::string node, noded;
  std::FILE* out = nullptr;
};

// The model's figures of one run.
struct RunFigures {
  double longestUs = 0, p99Us = 0, takeMs = 0;
  unsigned long long steps = 0;
  int overruns = 0;
};

// Runs kRunSteps steps and resets the model; with `take`, the host asks for a snapshot once a
// third of the steps are done, and the file must be complete before the run's end. The
// figures come from the model's close report on its console.
std::optional<RunFigures> stepRun(bool take, std::string& error) {
  ModelProcess model;
  RunFigures f;
  auto failed = [&](const std::string& what) {
    error = what + (model.error.empty() ? "" : ": " + model.error);
    return std::nullopt;
  };
  if (!model.ok()) return failed("set-up");
  hostpeer::SystemCommandArgs go;
  go.pauseTime = kRunSteps * 0.001;
  const std::size_t started = model.command(hostpeer::kCmdExecute, go);
  if (take) {
    for (int i = 0; i < 2000 && model.step() < kRunSteps / 3; ++i) usleep(2000);
    const std::size_t mark = model.peer->messageMark();
    const auto t0 = Clock::now();
    std::string e;
    if (!model.peer->sendRequest(2, hostpeer::buildSnapshotRequest(51, model.dir + "/take"), e)) return failed(e);
    auto m = model.peer->waitForMessage(
        [](const hostpeer::ClientMessage& c) { return c.client == 3 && hostpeer::messageCode(c) == 51; }, mark, kWaitMs);
    f.takeMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    hostpeer::ServiceFeedback feedback;
    if (!m || !hostpeer::decodeServiceFeedback(*m, 40, feedback, e) || feedback.status != 0)
      return failed("no successful take " + e);
    if (m->step >= static_cast<std::uint32_t>(kRunSteps)) return failed("the take ended after the run");
  }
  if (!model.peer->waitForSystem(hostpeer::kPaused, -1, started, 120000)) return failed("no pause");
  model.command(hostpeer::kCmdReset);
  auto status = model.peer->waitChildExit(kWaitMs);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return failed("model did not end cleanly");
  const std::string console = readFile(model.dir + "/console.txt");
  const auto at = console.rfind("Step compute (us): ");
  double p50 = 0;
  if (at == std::string::npos ||
      std::sscanf(console.c_str() + at, "Step compute (us): p50 %lf, p99 %lf, max %lf over %llu steps", &p50, &f.p99Us,
                  &f.longestUs, &f.steps) != 4)
    return failed("no step-compute report");
  const auto overruns = console.rfind("Total of ");
  if (overruns != std::string::npos) f.overruns = std::atoi(console.c_str() + overruns + 9);
  return f;
}

// The time of the single iteration is the run's longest step, so that the pair's ratio is
// the longest step with a take over the longest step without.
void longestStep(benchmark::State& state, bool take) {
  std::string error;
  std::optional<RunFigures> f;
  for (auto _ : state) {
    f = stepRun(take, error);
    if (!f) break;
    state.SetIterationTime(f->longestUs / 1e6);
  }
  if (!f) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters[take ? "longest_step_us_with_take" : "longest_step_us_without"] = f->longestUs;
  state.counters["p99_step_us"] = f->p99Us;
  state.counters["steps"] = static_cast<double>(f->steps);
  state.counters["overruns"] = f->overruns;
  if (take) state.counters["take_until_feedback_ms"] = f->takeMs;
}

void BM_LongestStepWithTake(benchmark::State& state) { longestStep(state, true); }
void BM_LongestStepWithoutTake(benchmark::State& state) { longestStep(state, false); }

BENCHMARK(BM_LongestStepWithTake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongestStepWithoutTake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

VX_PEER("BM_SnapshotTakeUntilFileComplete/real_time", "BM_WriteSameBytes/real_time");
VX_FLOOR("BM_LongestStepWithTake/iterations:1/manual_time", "BM_LongestStepWithoutTake/iterations:1/manual_time");
