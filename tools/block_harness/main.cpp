// block_harness: runs chosen children of the first model and writes what it observes.
//   block_harness qev --carrier HZ --duty A,B,C [--dead-time S] [--steps N] --csv FILE
//       [--print-step K] [--modulate AMPLITUDE,HZ]
//   block_harness async --steps N --exe PATH   (SIGTERM or SIGINT ends the steps in order)
#include <sys/mman.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_harness/BlockHarness.h"
#include "blocks/QEV_Signal.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/qev_svpwm.h"
#include "rtbase/VexaPrint.h"
#include "system/core/CommandLine.h"

namespace {

const char* const kUsage =
    "usage: block_harness qev --carrier HZ --duty A,B,C [--dead-time S] [--steps N] --csv FILE "
    "[--print-step K] [--modulate AMPLITUDE,HZ]\n"
    "       block_harness async --steps N --exe PATH\n";

int usage(const char* what, const char* arg = "") {
  return Vexa::commandLineError(kUsage, "block_harness: %s%s", what, arg);
}

bool parseList(const char* text, double* out, int n) {
  char* end = nullptr;
  for (int i = 0; i < n; ++i) {
    out[i] = std::strtod(text, &end);
    if (end == text) return false;
    text = end;
    if (i + 1 < n) {
      if (*text != ',') return false;
      ++text;
    }
  }
  return *text == '\0';
}

int runQev(int argc, char** argv) {
  double carrier = 0, duties[3] = {0.5, 0.5, 0.5}, deadTime = 0, modulation[2] = {0, 0};
  bool modulate = false;
  long steps = 0, printStep = -1;
  const char* csv = nullptr;
  if (argc % 2) return usage("an option without its value: ", argv[argc - 1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    const char* v = argv[i + 1];
    if (o == "--carrier") carrier = std::atof(v);
    else if (o == "--duty" && parseList(v, duties, 3)) continue;
    else if (o == "--dead-time") deadTime = std::atof(v);
    else if (o == "--steps") steps = std::atol(v);
    else if (o == "--csv") csv = v;
    else if (o == "--print-step") printStep = std::atol(v);
    else if (o == "--modulate" && parseList(v, modulation, 2)) modulate = true;
    else return usage("unknown option or bad value: ", argv[i]);
  }
  if (!csv || carrier <= 0 || steps < 1) return usage("qev needs --csv, a positive --carrier and --steps");
  blockharness::QevPair pair;
  FILE* out = std::fopen(csv, "w");
  if (!out) {
    std::perror(csv);
    return 1;
  }
  pair.setCarrier(carrier);
  auto duty = [&](double t, double* d) {
    for (int p = 0; p < 3; ++p)
      d[p] = modulate ? duties[p] + modulation[0] * std::sin(2 * M_PI * modulation[1] * t - p * 2 * M_PI / 3) : duties[p];
  };
  double d[3];
  duty(0, d);
  pair.setDuties(d);
  if (pair.start() != -1) {
    std::fprintf(stderr, "start failed: %s\n", pair.host.errorStatus() ? pair.host.errorStatus() : "");
    return 1;
  }
  // The model's modulator has no dead time; a trial one applies from the first edges on.
  if (deadTime > 0) static_cast<SvpwmData*>(ssGetPWork(pair.svpwm())[0])->s.deadTime = deadTime;
  std::fprintf(out, "step,t,gate_a,gate_b,gate_c,comp_a,comp_b,comp_c\n");
  for (long k = 0; k < steps; ++k) {
    const double t = pair.time();
    duty(t, d);
    pair.setDuties(d);
    const auto* rec = static_cast<SvpwmData*>(ssGetPWork(pair.svpwm())[0]);
    const double oldAngle = rec ? rec->s.angle : 0;
    pair.step();
    const double* g = pair.gates();
    std::fprintf(out, "%ld,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", k, t, g[0], g[1], g[2], g[3], g[4], g[5]);
    if (k == printStep && rec) {
      std::printf("step %ld t=%.9g carrier %.9f -> %.9f degrees, %.6g s/degree\n", k, t, oldAngle, rec->s.angle,
                  rec->s.secondsPerDegree);
      for (int port = 0; port < 2; ++port)
        for (int p = 0; p < 3; ++p) {
          const auto* s = static_cast<const QEVSignal*>(QEV_ElementRecord(pair.host.output(0, port) + p));
          for (int e = 0; e < s->count; ++e) {
            // The event's carrier angle and pass: time = (angle + 360k - old) * s/degree.
            const double passed = s->times[e] / rec->s.secondsPerDegree + oldAngle;
            const int k = static_cast<int>(std::floor(passed / 360.0));
            std::printf("  %s %c: state %d at (%.6f + 360*%d - %.6f) * %.6g = %.12g s\n", port ? "comp" : "main",
                        'a' + p, s->states[e], passed - 360.0 * k, k, oldAngle, rec->s.secondsPerDegree, s->times[e]);
          }
        }
    }
  }
  std::fclose(out);
  return 0;
}

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

int runAsync(int argc, char** argv) {
  long steps = 0;
  std::string exe;
  if (argc % 2) return usage("an option without its value: ", argv[argc - 1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    if (o == "--steps") steps = std::atol(argv[i + 1]);
    else if (o == "--exe") exe = argv[i + 1];
    else return usage("unknown option: ", argv[i]);
  }
  if (steps < 1 || exe.empty()) return usage("async needs --steps and --exe");
  // A stop ends the steps and terminates the blocks, which end the process and remove the
  // memory they made for it (a process killed by the signal would leave both).
  std::signal(SIGTERM, onStop);
  std::signal(SIGINT, onStop);
  blockharness::AsyncTrio trio("karvel_1_sm");
  trio.addModelChildren(exe);
  if (trio.start() != -1) {
    std::fprintf(stderr, "start failed\n");
    return 1;
  }
  auto* ctrl = static_cast<GenAsyncCtrlData*>(ssGetPWork(trio.host.child(2))[0]);
  if (ctrl) std::printf("memory %s %d\n", ctrl->shmName, ctrl->shmSize);
  std::fflush(stdout);
  if (!ctrl || ctrl->pid <= 0) {
    // Nothing was started that could hold the memory: the block keeps it for a process that
    // may still be alive, so the harness, which knows there is none, removes it.
    const std::string name = ctrl ? std::string("/") + ctrl->shmName : std::string();
    trio.terminate();
    if (name.size() > 1) shm_unlink(name.c_str());
    std::fprintf(stderr, "block_harness: the asynchronous process %s was not started\n", exe.c_str());
    return 1;
  }
  double* trigger = trio.host.input(1, 0);
  double* data = trio.host.input(1, 1);
  trigger[0] = 1.0;
  std::vector<double> previous(6, 0.0);
  long mismatches = 0;
  long k = 0;
  for (; k < steps && !stopRequested; ++k) {
    for (int i = 0; i < 6; ++i) data[i] = static_cast<double>(k) * 10.0 + i + 0.25;
    trio.step();
    const double* got = trio.host.output(0, 2);
    if (k > 0)
      for (int i = 0; i < 6; ++i) mismatches += got[i] != previous[i];
    for (int i = 0; i < 6; ++i) previous[i] = data[i];
  }
  if (stopRequested) {
    std::fprintf(stderr, "block_harness: stopped by a signal after %ld of %ld steps\n", k, steps);
    trio.terminate();
    return 1;
  }
  std::printf("echo check: %ld steps, %ld mismatches\n", steps, mismatches);
  std::fflush(stdout);
  trio.terminate();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return usage("no mode given");
  const std::string mode = argv[1];
  if (mode == "qev") return runQev(argc, argv);
  if (mode == "async") return runAsync(argc, argv);
  return usage("unknown mode: ", argv[1]);
}
