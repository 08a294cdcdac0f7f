// Threads, processes, semaphores, named shared memory and system queries of the utilities.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "rtbase/Clock.h"
#include "rtbase/VexaUtils.h"
#include "system/threads/Thread.h"

namespace {

constexpr pthread_t kNoThread = static_cast<pthread_t>(-1);
// Longest shared-memory name the callers may pass (without the leading "/").
constexpr size_t kShMemNameMax = 4094;

bool shmName(const char* name, std::string& out) {
  if (!name || std::strlen(name) > kShMemNameMax) {
    errno = name ? ENAMETOOLONG : EINVAL;
    return false;
  }
  out = std::string("/") + name;
  return true;
}

// A number at the start of text, or NaN.
double leadingNumber(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  return end == text ? NAN : v;
}

// Hz from a product that must be a plausible positive frequency; 0 otherwise.
uint64_t toHertz(double value, double scale) {
  double hz = value * scale;
  if (!std::isfinite(hz) || hz < 1.0 || hz >= 1e13) return 0;
  return static_cast<uint64_t>(hz);
}

uint64_t fromMaxFrequency(FILE* f) {
  char line[64];
  if (!std::fgets(line, sizeof line, f)) return 0;
  return toHertz(leadingNumber(line), 1000.0);
}

// The first line that begins with "cpu MHz"; pieces of over-long lines are not line starts.
uint64_t fromCpuInfo(FILE* f) {
  char line[1024];
  bool lineStart = true;
  while (std::fgets(line, sizeof line, f)) {
    bool starts = lineStart;
    size_t n = std::strlen(line);
    lineStart = n > 0 && line[n - 1] == '\n';
    if (!starts || std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (!colon) return 0;
    return toHertz(leadingNumber(colon + 1), 1e6);
  }
  return 0;
}

}  // namespace

extern "C" {

pthread_t ZqBeginThread(ZqThreadFunction function, void* argument) {
  pthread_attr_t attr;
  if (!function || pthread_attr_init(&attr) != 0) return kNoThread;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  Thread::applyHousekeepingCpus(attr);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, function, argument);
  pthread_attr_destroy(&attr);
  return r == 0 ? thread : kNoThread;
}

pthread_t ZqBeginThread2(ZqThreadFunction function, void* argument, int, int priority, int policy) {
  if (!function) return kNoThread;
  // Created joinable and detached only after the priority is set: a detached thread that has
  // already ended would leave its identifier dangling.
  pthread_t thread;
  if (pthread_create(&thread, nullptr, function, argument) != 0) return kNoThread;
  if (policy != -1) ZqSetThreadPrio(thread, priority, policy);
  pthread_detach(thread);
  return thread;
}

int ZqSetThreadPrio(pthread_t thread, int priority, int policy) {
  if (thread == 0) thread = pthread_self();
  int current = 0;
  sched_param param{};
  int r = pthread_getschedparam(thread, &current, &param);
  if (r != 0) {
    errno = r;
    return -1;
  }
  int previous = param.sched_priority;
  int newPolicy = policy == -1 ? current : policy;
  if (priority != -1) {
    param.sched_priority = priority;
    if (policy != -1) {
      int max = sched_get_priority_max(policy);
      if (max >= 0 && priority > max) param.sched_priority = max;
    }
  }
  r = pthread_setschedparam(thread, newPolicy, &param);
  if (r != 0) {
    errno = r;
    return -1;
  }
  return previous;
}

pthread_t ZqGetCurrentThreadId(void) { return pthread_self(); }

int testOneProc(int pid) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%d", pid);
  int found = 0;
  while (dirent* e = readdir(proc))
    if (std::strcmp(e->d_name, wanted) == 0) {
      found = 1;
      break;
    }
  closedir(proc);
  return found;
}

int ZqSemInit(sem_t* semaphore, int shared, unsigned value) {
  if (!semaphore) {
    errno = EINVAL;
    return -1;
  }
  return sem_init(semaphore, shared ? 1 : 0, value);
}

void* VexaShMemInit(const char* name, size_t length, int* descriptor, int create) {
  if (descriptor) *descriptor = -1;
  std::string full;
  if (!shmName(name, full)) return MAP_FAILED;
  int fd;
  if (create) {
    // The creator always gets a fresh object: an old one of the name goes first, and one that
    // another creator made in between (subsystems that each stand for a machine, sharing this
    // one) goes too.
    fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      shm_unlink(full.c_str());
      fd = shm_open(full.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
      int e = errno;
      close(fd);
      shm_unlink(full.c_str());
      errno = e;
      return MAP_FAILED;
    }
  } else {
    fd = shm_open(full.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return MAP_FAILED;
    // A mapping past the object's end faults on first touch; an opener checks the size the
    // creator gave.
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) < length) {
      close(fd);
      errno = EINVAL;
      return MAP_FAILED;
    }
  }
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    int e = errno;
    close(fd);
    if (create) shm_unlink(full.c_str());  // an opener leaves the creator's object alone
    errno = e;
    return MAP_FAILED;
  }
  if (create) std::memset(address, 0, length);
  if (descriptor) *descriptor = fd;
  return address;
}

void VexaCloseMemoryEx(const char* name, void* address, size_t length, int unlink) {
  if (address && address != MAP_FAILED && length) munmap(address, length);
  std::string full;
  if (unlink && shmName(name, full)) shm_unlink(full.c_str());
}

void VexaCloseMemory(const char* name, void* address, size_t length) { VexaCloseMemoryEx(name, address, length, 1); }

uint64_t VexaUtils_CpuSpeedFromFiles(const char* maxFrequencyPath, const char* cpuInfoPath) {
  uint64_t hz = 0;
  if (FILE* f = maxFrequencyPath ? std::fopen(maxFrequencyPath, "re") : nullptr) {
    hz = fromMaxFrequency(f);
    std::fclose(f);
    if (hz) return hz;
  }
  if (FILE* f = cpuInfoPath ? std::fopen(cpuInfoPath, "re") : nullptr) {
    hz = fromCpuInfo(f);
    std::fclose(f);
  }
  return hz;
}

uint64_t GetCpuSpeedHz64(void) {
  return VexaUtils_CpuSpeedFromFiles("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "/proc/cpuinfo");
}

uint64_t VexaMeasureCpuSpeedHz(void) {
  // The counter against the monotonic clock over 20 ms: what the polling wait divides by.
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  uint64_t c0 = ClockCycles();
  timespec pause{0, 20000000};
  nanosleep(&pause, nullptr);
  clock_gettime(CLOCK_MONOTONIC, &b);
  uint64_t c1 = ClockCycles();
  long long ns = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
  if (ns <= 0 || c1 <= c0) return 0;
  return static_cast<uint64_t>(static_cast<long double>(c1 - c0) * 1e9L / ns);
}

void GetCpuSpeedHz(uint32_t* hertz) {
  if (hertz) *hertz = static_cast<uint32_t>(GetCpuSpeedHz64());
}

void ZqGetUserInfo(char* user, int userSize, char* host, int hostSize) {
  long loginMax = sysconf(_SC_LOGIN_NAME_MAX);
  if (loginMax < 0) loginMax = LOGIN_NAME_MAX;
  if (user && userSize >= loginMax) {
    if (getlogin_r(user, static_cast<size_t>(userSize)) != 0) {
      // No controlling terminal (a started model): the effective user's name.
      passwd pw, *found = nullptr;
      char text[1024];
      if (getpwuid_r(geteuid(), &pw, text, sizeof text, &found) == 0 && found &&
          std::strlen(found->pw_name) < static_cast<size_t>(userSize))
        std::strcpy(user, found->pw_name);
      else
        std::snprintf(user, static_cast<size_t>(userSize), "%s", "unknown");
    }
  }
  if (host && hostSize >= 255) {
    if (gethostname(host, static_cast<size_t>(hostSize)) != 0) host[0] = '\0';
    host[hostSize - 1] = '\0';
  }
}

}  // extern "C"
