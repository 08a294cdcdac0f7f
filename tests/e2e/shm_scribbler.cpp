// shm_scribbler SEED MS KIND:NAME...: a third process that rewrites words of the shared
// memories two subsystems share while they run (the fuzz peer of the end-to-end tests).
// It waits for each named object to appear, maps all of it, and for MS milliseconds (from the
// first one there) writes chosen values at the words the models read as counts, indices,
// lengths, flags and semaphores, and at random places. KIND says which words: rt, mrate or
// region.
// Its last writes name it as the RT memories' watchdog (switch 1, pid its own); then it
// prints its tally and waits for SIGTERM, which ends it with 0. Any other signal ending it
// (a model that signals the pid word's process) shows in its exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The words each kind of memory is read at by another process.
const std::vector<size_t> kRtWords = {
    0, 4, 20, 42, 44, 46, 73, 73 + 20, 73 * 2, 4745, 4745 + 4, 4745 + 8, 4745 + 12, 4745 + 73, 4745 + 73 * 2,
    9492, 9756, 9764, 9776, 9792, 9796, 10052, 10056, 10312, 10316, 10320, 10572, 10576, 10580, 10584,
    11100, 11104, 11108, 11112, 11116, 11120, 19328, 19332, 19332 + 252};
// The MRATE header, then the clock fields, link counts, trigger semaphore and count of the
// records of nodes 1 and 2 (28 + 1848 * node), and the plan lock.
std::vector<size_t> mrateWords() {
  std::vector<size_t> v = {0, 4, 8, 12, 16, 20, 24, 120148, 120152};
  for (size_t node : {1, 2})
    for (size_t field : {0, 4, 8, 40, 1604, 1608, 1616, 1620, 1624, 1828, 1832, 1836, 1844})
      v.push_back(28 + 1848 * node + field);
  return v;
}
const std::vector<size_t> kMrateWords = mrateWords();
const std::vector<size_t> kRegionWords = {0, 4, 8, 12, 16, 24, 28, 32, 40, 44, 48, 52};

struct Target {
  std::string kind, name;
  unsigned char* mem = nullptr;
  size_t size = 0;
};

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool attach(Target& t) {
  int fd = shm_open(("/" + t.name).c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_size < 64) {
    close(fd);
    return false;
  }
  void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return false;
  t.mem = static_cast<unsigned char*>(m);
  t.size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: shm_scribbler SEED MS KIND:NAME...\n");
    return 2;
  }
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
  const long long ms = std::strtoll(argv[2], nullptr, 10);
  std::vector<Target> targets;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto colon = a.find(':');
    if (colon == std::string::npos) return 2;
    targets.push_back({a.substr(0, colon), a.substr(colon + 1)});
  }
  // Values that make a count or an index wrong in every way, and a pid that exists: this
  // process's own (a model that signals a pid read from shared memory hits it).
  const int32_t own = static_cast<int32_t>(getpid());
  const int32_t values[] = {0, 1, -1, 2, 3, 64, 65, 66, 255, 4096, 0x7fffffff, INT32_MIN, own};
  // MS counts from the first memory there (up to 30 s for it to come).
  long long end = 0;
  const long long giveUp = nowMs() + 30000;
  unsigned long writes = 0;
  while (end ? nowMs() < end : nowMs() < giveUp) {
    for (auto& t : targets) {
      if (!t.mem && !attach(t)) continue;
      if (!end) end = nowMs() + ms;
      const auto& hot = t.kind == "rt" ? kRtWords : t.kind == "mrate" ? kMrateWords : kRegionWords;
      size_t at = rng() % 4 != 0 ? hot[rng() % hot.size()] : (rng() % (t.size / 4)) * 4;
      if (at + 4 > t.size) continue;
      int32_t v = rng() % 3 == 0 ? static_cast<int32_t>(rng()) : values[rng() % (sizeof values / sizeof *values)];
      if (t.kind == "rt" && at == 19332 && rng() % 2) {
        std::memset(t.mem + at, 'x', 256);  // the watchdog's text without its end
        continue;
      }
      std::memcpy(t.mem + at, &v, 4);
      ++writes;
    }
    timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
  int attached = 0;
  const int32_t on = 1;
  for (auto& t : targets) {
    if (!t.mem) continue;
    ++attached;
    if (t.kind == "rt") std::memcpy(t.mem + 11116, &on, 4), std::memcpy(t.mem + 11120, &own, 4);
    munmap(t.mem, t.size);
  }
  std::printf("scribbler: %lu writes into %d of %zu memories\n", writes, attached, targets.size());
  std::fflush(stdout);
  // Waits for the test's SIGTERM (bounded: it ends with its parent, or after a minute).
  ::signal(SIGTERM, [](int) { ::_exit(0); });
  ::signal(SIGALRM, [](int) { ::_exit(0); });
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::alarm(60);
  for (;;) ::pause();
}
