// The watchdog beside a model process: attaches to the model's RT memory, confirms it runs
// by writing its pid, and every time-out period checks that the step loop set its heartbeat
// since the last look. A missing heartbeat is reported in the RT memory (error flag and text,
// which the model prints as it ends) and the model is asked to stop with SIGTERM.
// Test knob VX_WATCHDOG_MODE: ok (default), stall (report at the first look), die (exit
// once the pid is written, as a killed watchdog would).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "system/core/CommandLine.h"

namespace {

constexpr size_t kRtMemBytes = 36012;
constexpr size_t kLoopEnded = 11108, kHeartbeat = 11112, kPid = 11120, kErrorFlag = 19328, kErrorText = 19332;
constexpr size_t kErrorTextBytes = 256;

volatile sig_atomic_t stopRequested = 0;
void onInt(int) { stopRequested = 1; }

std::atomic<int32_t>& word(unsigned char* m, size_t at) { return *reinterpret_cast<std::atomic<int32_t>*>(m + at); }

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: watchdog RT_MEMORY_NAME TIMEOUT_MS\n"
      "The model starts it beside itself. RT_MEMORY_NAME is the model's RT memory under /dev/shm;\n"
      "a TIMEOUT_MS that is not a positive number means 5000. With no heartbeat from the model's\n"
      "step loop for TIMEOUT_MS, it reports so in the RT memory and stops the model.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc != 3) return Vexa::commandLineError(kUsage, "watchdog: a memory name and a time-out are needed");
  char* end = nullptr;
  errno = 0;
  long timeoutMs = std::strtol(argv[2], &end, 10);
  if (*end || errno || timeoutMs <= 0 || timeoutMs > INT_MAX / 2) timeoutMs = 5000;
  // The name comes from the model's command: it names one object, never a path.
  std::string name = argv[1];
  if (name.empty() || name.size() > 250 || name.find('/') != std::string::npos)
    return Vexa::commandLineError(kUsage, "watchdog: not a memory name: %s", argv[1]);
  name = "/" + name;
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kRtMemBytes) return 1;
  void* m = mmap(nullptr, kRtMemBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return 1;
  auto* mem = static_cast<unsigned char*>(m);
  struct sigaction sa{};
  sa.sa_handler = onInt;
  sigaction(SIGINT, &sa, nullptr);
  const char* modeText = std::getenv("VX_WATCHDOG_MODE");
  const std::string mode = modeText ? modeText : "ok";
  const pid_t model = getppid();
  word(mem, kPid).store(static_cast<int32_t>(getpid()));
  if (mode == "die") return 0;
  const long sliceMs = timeoutMs < 50 ? timeoutMs : 50;
  bool first = true;
  while (!stopRequested && word(mem, kLoopEnded).load() != 1) {
    for (long waited = 0; waited < timeoutMs && !stopRequested && word(mem, kLoopEnded).load() != 1; waited += sliceMs) {
      timespec t{sliceMs / 1000, (sliceMs % 1000) * 1000000L};
      nanosleep(&t, nullptr);
    }
    if (stopRequested || word(mem, kLoopEnded).load() == 1) break;
    bool beat = word(mem, kHeartbeat).exchange(0) != 0;
    if (!beat || (mode == "stall" && first)) {
      char text[kErrorTextBytes] = {};
      std::snprintf(text, sizeof text, "Watchdog: no heartbeat from the model for %ld ms. Stopping it.", timeoutMs);
      std::memcpy(mem + kErrorText, text, sizeof text);
      word(mem, kErrorFlag).store(1);
      ::kill(model, SIGTERM);
      break;
    }
    first = false;
  }
  munmap(m, kRtMemBytes);
  return 0;
}
