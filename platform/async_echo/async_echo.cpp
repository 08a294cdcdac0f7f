// Stand-in asynchronous process: started by the controller block with (executable, memory
// name, size, system name). Per write of the model it takes each send area's data, writes it
// back into the receive areas, sets the reply value and posts the ready semaphore. It exits
// when the model writes the closed state (6) or its parent is gone. Every offset read from the
// memory is checked against its size.
//
// ASYNC_ECHO_STALL_AFTER=N: after N exchanges, take the first send area's data lock, print
// "stalled" and wait forever (tests kill it there).
// ASYNC_ECHO_LINGER=1: do not quit at the closed state (a process that refuses to exit).
// ASYNC_ECHO_STDERR=1: also write one line on standard error (tests of its forwarding); a run
// has no error to report otherwise.
// ASYNC_ECHO_POLL_US=N: while the model runs, poll for its post for up to N us after the last
// answer before sleeping on the semaphore (default 2000; 0 always sleeps). A model that waits
// for the answer every step gets it within a microsecond or two, as from a real-time peer on a
// core of its own, instead of after a futex wake-up.
// Where the model's step runs at a real-time policy on CPUs this process cannot run on, the
// process takes that policy and priority, so that the model's other threads sharing its CPU
// do not hold it while the step waits; it then sleeps until ASYNC_ECHO_PACE_US (default 20)
// before the model's next post is due (the model time between its posts after the last one)
// and polls from there, leaving the CPU to those threads in between.
// ASYNC_ECHO_CPU=N: run on CPU N alone (a real-time peer keeps a core of its own); by default
// on the CPUs the model leaves to what its step does not own. Anything but a CPU number is
// refused at start.
// ASYNC_ECHO_SOURCES="A1 A2 A3 P1 P2 P3": answer fixed source settings instead of the echo:
// every receive area gets the three amplitudes and then the three angles in degrees (commas
// or blanks between the six numbers; values past the sixth are 0). Anything but six finite
// numbers is refused at start.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

#include "async_echo/AsyncEchoPacing.h"
#include "blocks/AsyncShmLayout.h"
#include "system/core/CommandLine.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

using namespace asyncshm;

namespace {

struct Area {
  uint32_t offset;
  int32_t width;
};

unsigned char* mem = nullptr;
uint32_t memSize = 0;

// The areas the header lists, or none when an entry does not fit the memory.
bool readAreas(std::vector<Area>& send, std::vector<Area>& recv) {
  send.clear();
  recv.clear();
  const int32_t nS = get<int32_t>(mem, kSendCount);
  const int32_t nR = get<int32_t>(mem, kRecvCount);
  if (nS < 0 || nR < 0 || nS > 255 || nR > 255 || kOffsetTable + 4u * (nS + nR) > memSize) return false;
  for (int i = 0; i < nS + nR; ++i) {
    const bool isSend = i < nS;
    const uint32_t off = get<uint32_t>(mem, kOffsetTable + 4 * i);
    const uint32_t fixed = isSend ? kSendFixedBytes : kRecvFixedBytes;
    if (off > memSize || memSize - off < fixed) return false;
    const int32_t bytes = get<int32_t>(mem, off + (isSend ? kSendDataSize : kRecvDataSize));
    if (bytes < 0 || bytes % 8 != 0 || static_cast<uint64_t>(bytes) > memSize - off - fixed) return false;
    (isSend ? send : recv).push_back({off, bytes / 8});
  }
  return true;
}

bool closed() { return get<int32_t>(mem, kExecState) == kExecStateClosed; }

constexpr int kSourceValues = 6;
// How long before the model's post is due a real-time process wakes to poll for it (us): about
// twice a timer's usual lateness on a virtual machine (9-14 us), so that the post rarely comes
// while it sleeps; the rest of the step is left to the threads that share its CPU.
constexpr long kPaceUs = 20;
// How long past its due time a real-time process polls for a late post, in pace times.
constexpr long long kLatePollFactor = 5;

// A setting of microseconds, 0 to 10 s: `fallback` when unset; nullopt, said on standard
// error, when it is not such a whole number.
std::optional<long long> microsSetting(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long us = std::strtoll(text, &end, 10);
  if (end == text || *end || errno != 0 || us < 0 || us > 10000000) {
    std::fprintf(stderr, "async_echo: %s must be a number of microseconds from 0 to 10000000, not '%s'\n", name, text);
    return std::nullopt;
  }
  return us;
}

// The six source settings of ASYNC_ECHO_SOURCES; none when the text is not six finite numbers.
std::optional<std::vector<double>> parseSources(const char* text) {
  std::vector<double> values;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (!*p) break;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v) || values.size() == kSourceValues) return std::nullopt;
    if (*end && *end != ' ' && *end != '\t' && *end != ',') return std::nullopt;
    values.push_back(v);
    p = end;
  }
  if (values.size() != kSourceValues) return std::nullopt;
  return values;
}

long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Takes the posted token: spinning while the last answer was given within pollNs, then asleep
// for up to 50 ms. False when none came. The spin reads the clock every 16 tries, as the
// model's own wait does.
bool takePosted(VexaSem16* posted, long long pollNs, long long lastAnswer) {
  if (vx_sem_trywait(posted) == 0) return true;
  if (pollNs > 0 && nowNs() - lastAnswer < pollNs) {
    for (unsigned n = 1;; ++n) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (vx_sem_trywait(posted) == 0) return true;
      if (n % 16 == 0 && (nowNs() - lastAnswer >= pollNs || closed())) break;
    }
  }
  return vx_sem_waitms(posted, 50) == 0;
}

// The model's time of its latest step, from the controller area (the model writes it before
// every step); NaN when the area does not fit the memory.
double stepTime() {
  const int32_t area = get<int32_t>(mem, kCtrlAreaOffset);
  if (area <= 0 || static_cast<uint32_t>(area) > memSize || memSize - static_cast<uint32_t>(area) < kCtrlAreaBytes)
    return std::nan("");
  return get<double>(mem, static_cast<uint32_t>(area) + kStepTime);
}

// Sleeps on the posted semaphore until aheadNs before the post is due, then polls as
// takePosted does. asleep: the post came while the process slept.
bool takePaced(VexaSem16* posted, long long dueNs, long long aheadNs, long long pollNs, bool& asleep) {
  asleep = false;
  if (vx_sem_trywait(posted) == 0) return true;
  const long long sleepNs = dueNs - aheadNs - nowNs();
  if (sleepNs > 0) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    const long long end = until.tv_nsec + sleepNs;
    until.tv_sec += end / 1000000000LL;
    until.tv_nsec = end % 1000000000LL;
    if (vx_sem_timedwait(posted, &until) == 0) return asleep = true;
  }
  return takePosted(posted, pollNs, nowNs());
}

// Takes the policy and priority of the model's step thread (its main thread) when that runs
// at a real-time policy on CPUs this process cannot run on: the model's other threads share
// this process's CPU, and at the normal policy they would hold it while the step waits for
// the answer. True once taken.
bool takeStepPriority(pid_t model) {
  cpu_set_t own, step;
  sched_param param{};
  const int policy = sched_getscheduler(model);
  if (sched_getaffinity(0, sizeof own, &own) != 0 || sched_getaffinity(model, sizeof step, &step) != 0 ||
      sched_getparam(model, &param) != 0 || !asyncecho::mayTakeStepPriority(own, step, policy))
    return false;
  return sched_setscheduler(0, policy, &param) == 0;
}

// Takes a data lock, which the model holds for a copy at most: at once when it is free (no
// clock read, no system call), else polling for up to kLockPollNs, as a futex sleep and its
// wake-up cost several times what the model holds it, then asleep (wait()).
constexpr long long kLockPollNs = 20000;

template <class TryNow, class Wait>
bool takeLock(TryNow tryNow, Wait wait) {
  if (tryNow()) return true;
  const long long start = nowNs();
  for (unsigned n = 1;; ++n) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (tryNow()) return true;
    if (n % 16 == 0 && nowNs() - start >= kLockPollNs) break;
  }
  return wait();
}

bool takeLock(VexaSem16* lock, int timeoutMs) {
  return takeLock([lock] { return vx_sem_trywait(lock) == 0; }, [&] { return vx_sem_waitms(lock, timeoutMs) == 0; });
}

bool takeMutex(void* slot, int timeoutMs) {
  return takeLock([slot] { return vx_mutex24_trylock(slot) == 0; },
                  [&] { return vx_mutex24_timedlock(slot, timeoutMs) == 0; });
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: async_echo MEMORY SIZE SYSTEM\n"
      "  ASYNC_ECHO_SOURCES=\"A1 A2 A3 P1 P2 P3\"  answer these amplitudes and angles (degrees)\n"
      "                                          instead of echoing the model's data\n"
      "  ASYNC_ECHO_CPU=N                        run on CPU N alone\n"
      "  ASYNC_ECHO_POLL_US=N                    poll for the model's post up to N us after the\n"
      "                                          last answer before sleeping (default 2000; 0 sleeps)\n"
      "  ASYNC_ECHO_PACE_US=N                    at a real-time priority, wake N us before the\n"
      "                                          model's next post is due (default 20; 0: stay at\n"
      "                                          the normal policy and poll)\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc != 4) return Vexa::commandLineError(kUsage, "async_echo: a memory name, its size and a system are needed");
  std::optional<std::vector<double>> sources;
  if (const char* text = std::getenv("ASYNC_ECHO_SOURCES")) {
    sources = parseSources(text);
    if (!sources) {
      std::fprintf(stderr, "async_echo: ASYNC_ECHO_SOURCES must hold six finite numbers, not '%s'\n", text);
      return 2;
    }
  }
  // The two waits in microseconds; a setting that is not one is refused, not read as 0.
  const std::optional<long long> pollUs = microsSetting("ASYNC_ECHO_POLL_US", 2000);
  const std::optional<long long> paceUs = microsSetting("ASYNC_ECHO_PACE_US", kPaceUs);
  if (!pollUs || !paceUs) return 2;
  const long long pollNs = *pollUs * 1000LL, pacedNs = *paceUs * 1000LL;
  if (const char* text = std::getenv("ASYNC_ECHO_CPU")) {
    char* cpuEnd = nullptr;
    const long cpu = std::strtol(text, &cpuEnd, 10);
    cpu_set_t one;
    CPU_ZERO(&one);
    if (cpuEnd == text || *cpuEnd || cpu < 0 || cpu >= CPU_SETSIZE) {
      std::fprintf(stderr, "async_echo: ASYNC_ECHO_CPU must be a CPU number, not '%s'\n", text);
      return 2;
    }
    CPU_SET(int(cpu), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      std::fprintf(stderr, "async_echo: cannot run on CPU %ld: %s\n", cpu, std::strerror(errno));
      return 1;
    }
  }
  // Never outlive the model that started us.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const pid_t parent = getppid();
  char* end = nullptr;
  const long size = std::strtol(argv[2], &end, 10);
  if (!end || *end || size <= 0 || size > 0x7FFFFFFF)
    return Vexa::commandLineError(kUsage, "async_echo: bad size '%s'", argv[2]);
  std::string name = std::string("/") + argv[1];
  const int fd = shm_open(name.c_str(), O_RDWR, 0);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < size) {
    std::fprintf(stderr, "async_echo: cannot open %s\n", argv[1]);
    return 1;
  }
  memSize = static_cast<uint32_t>(size);
  mem = static_cast<unsigned char*>(mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  if (mem == MAP_FAILED) return 1;
  const char* stallText = std::getenv("ASYNC_ECHO_STALL_AFTER");
  const long stallAfter = stallText ? std::strtol(stallText, nullptr, 10) : -1;
  std::printf("async_echo: attached to %s (%ld bytes) for %s%s\n", argv[1], size, argv[3],
              sources ? ", answering fixed source settings" : "");
  std::fflush(stdout);
  if (const char* e = std::getenv("ASYNC_ECHO_STDERR"); e && std::strcmp(e, "1") == 0) {
    std::fprintf(stderr, "async_echo: standard error is forwarded too\n");
    std::fflush(stderr);
  }

  long long lastAnswer = 0;
  // The sleeps before a due post end when asked, not up to the normal policy's 50 us later.
  prctl(PR_SET_TIMERSLACK, 1UL);
  // Polling at a real-time priority is only bounded while it paces (never with 0).
  const bool mayPace = pacedNs > 0 && pollNs > 0;
  bool realTime = mayPace && takeStepPriority(parent);
  long long dueNs = 0;
  double lastStepTime = std::nan("");
  VexaSem16* posted = vx_sem_slot(mem + kPostedSem);
  std::vector<Area> send, recv;
  std::vector<std::vector<double>> last;
  long exchanges = 0;
  while (!closed()) {
    // The parent is looked at while no post comes (its death signal covers the rest): a
    // system call between the model's posts would delay the answer.
    // A real-time process that polled the whole step would keep the model's other threads
    // off its CPU: it sleeps until shortly before the post is due.
    const long long paceNs = realTime ? pacedNs : 0;
    // At a real-time priority a post that is late (the model overran, or paused) is waited
    // for asleep soon after it was due: a poll as long as the normal policy's would keep the
    // model's other threads, its acquisition among them, off this CPU for milliseconds.
    const long long stepPollNs = realTime ? std::min(pollNs, kLatePollFactor * paceNs) : pollNs;
    bool asleep = false;
    if (!(paceNs > 0 && dueNs > 0 ? takePaced(posted, dueNs, paceNs, stepPollNs, asleep)
                                  : takePosted(posted, stepPollNs, lastAnswer))) {
      dueNs = 0;
      if (getppid() != parent) break;
      continue;
    }
    if (closed()) break;
    {
      const double t = stepTime();
      const double dt = t - lastStepTime;
      lastStepTime = t;
      dueNs = asyncecho::nextPostDue(dueNs, nowNs(), asleep, dt > 0 && dt < 0.1 ? static_cast<long long>(dt * 1e9) : 0,
                                     paceNs);
    }
    if (!readAreas(send, recv)) continue;
    last.resize(send.size());
    for (size_t i = 0; i < send.size(); ++i) {
      unsigned char* a = mem + send[i].offset;
      const bool optimized = get<int32_t>(a, kSendOptimized) == 1;
      last[i].assign(static_cast<size_t>(send[i].width), 0.0);
      if (stallAfter >= 0 && exchanges >= stallAfter && i == 0) {
        vx_sem_waitms(vx_sem_slot(a + kSendLockSem), 1000);
        std::printf("async_echo: stalled holding the data lock\n");
        std::fflush(stdout);
        for (;;) pause();
      }
      if (!(optimized ? takeMutex(a + kSendMutex, 100) : takeLock(vx_sem_slot(a + kSendLockSem), 100))) continue;
      std::memcpy(last[i].data(), a + kSendData, 8 * last[i].size());
      put<double>(a, kSendReply, static_cast<double>(exchanges + 1));
      if (optimized) vx_mutex24_unlock(a + kSendMutex);
      else vx_sem_post(vx_sem_slot(a + kSendLockSem));
    }
    ++exchanges;
    for (size_t i = 0; i < recv.size(); ++i) {
      unsigned char* a = mem + recv[i].offset;
      if (!takeLock(vx_sem_slot(a + kRecvLockSem), 100)) continue;
      const std::vector<double>* src =
          sources ? &*sources : i < last.size() ? &last[i] : (last.empty() ? nullptr : &last[0]);
      for (int k = 0; k < recv[i].width; ++k)
        put<double>(a, kRecvData + 8 * k, src && k < static_cast<int>(src->size()) ? (*src)[k] : 0.0);
      put<double>(a, kRecvStatus1, static_cast<double>(exchanges));
      if (exchanges % 100 == 0) put<double>(a, kRecvStatus2, 2.0);
      put<int32_t>(a, kRecvNewData, 1);
      vx_sem_post(vx_sem_slot(a + kRecvLockSem));
    }
    // The model waits on ready before (mode 1) or after (mode 2) a write: the receive areas
    // are written first, so the model reads this exchange's echo on its next step.
    for (const Area& s : send) {
      const uint8_t mode = mem[s.offset + kSendWaitMode];
      if (mode == 1 || mode == 2) vx_sem_post(vx_sem_slot(mem + s.offset + kSendReadySem));
    }
    lastAnswer = nowNs();
    // The model's step may take its real-time policy after this process started.
    if (mayPace && !realTime && exchanges % 1000 == 0) realTime = takeStepPriority(parent);
    if (exchanges % 250 == 0) {
      std::printf("async_echo: %ld exchanges\n", exchanges);
      std::fflush(stdout);
    }
  }
  std::printf("async_echo: closing after %ld exchanges\n", exchanges);
  std::fflush(stdout);
  if (std::getenv("ASYNC_ECHO_LINGER"))
    while (getppid() == parent) usleep(10000);
  munmap(mem, memSize);
  return 0;
}
