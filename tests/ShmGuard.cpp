#include "ShmGuard.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <mutex>
#include <set>

namespace vxtest {

std::vector<std::string> shmNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string ownLoadId() {
  static std::atomic<int> runs{0};
  return std::to_string(static_cast<long>(getpid()) * 100 + (++runs % 100));
}

std::vector<std::string> shmNamesContaining(const std::string& text) {
  std::vector<std::string> found;
  for (std::string& name : shmNames())
    if (name.find(text) != std::string::npos) found.push_back(std::move(name));
  return found;
}

namespace {

bool belongsTo(const std::string& name, pid_t pid);
std::mutex mutex;
// A started process, with its start time (clock ticks after boot; 0 when it had gone already):
// pids come again, so a name with a noted pid is this suite's only while that pid is still, or
// was last, the noted process, and only when it was made after that process started.
struct Noted {
  pid_t pid;
  unsigned long long start;
};
std::vector<Noted> noted;

unsigned long long startOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command may hold spaces and parentheses: the fields are counted after its last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

// The realtime second a start time (ticks after boot) falls in.
double realtimeOf(unsigned long long start) {
  static const double boot = [] {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word)
      if (word == "btime" && in >> word) return std::strtod(word.c_str(), nullptr);
    return 0.0;
  }();
  return boot + double(start) / double(sysconf(_SC_CLK_TCK));
}

bool madeBy(const std::string& name, const Noted& p) {
  if (!belongsTo(name, p.pid)) return false;
  if (p.start == 0) return true;
  const unsigned long long now = startOf(p.pid);
  if (now != 0 && now != p.start) return false;  // that pid is another process's now
  struct stat st {};
  if (stat(("/dev/shm/" + name).c_str(), &st) != 0) return false;
  // Two seconds of slack: the boot time is whole seconds, start times are ticks.
  return double(st.st_ctim.tv_sec) >= realtimeOf(p.start) - 2;
}
// The names there when the program started: another run's, whatever pid they carry (a pid of a
// process long gone may come again to one of ours).
std::set<std::string> before;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "<anything>_<pid>", a test node segment "RODIZO_<test>_<pid>_<n>", or a test ring (and its
// events) whose id starts with the pid in hexadecimal, "%08X-0000-4000-8000-<n>".
bool belongsTo(const std::string& name, pid_t pid) {
  const std::string tag = "_" + std::to_string(pid);
  if (endsWith(name, tag)) return true;
  if (name.rfind("RODIZO_", 0) == 0 && name.find(tag + "_") != std::string::npos) return true;
  char ring[32];
  std::snprintf(ring, sizeof ring, "%08X-0000-4000-8000-", static_cast<unsigned>(pid));
  return name.find(ring) != std::string::npos;
}

bool wasThereBefore(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  return before.count(name) != 0;
}

class Guard : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto names = shmNames();
    std::lock_guard<std::mutex> lock(mutex);
    before.insert(names.begin(), names.end());
  }
  void TearDown() override {
    std::vector<Noted> processes;
    {
      std::lock_guard<std::mutex> lock(mutex);
      processes = noted;
    }
    const pid_t self = getpid();
    for (const std::string& name : shmNames()) {
      if (wasThereBefore(name)) continue;
      if (!belongsTo(name, self) &&
          std::none_of(processes.begin(), processes.end(), [&](const Noted& p) { return madeBy(name, p); }))
        continue;
      ADD_FAILURE() << "shared memory left behind: /dev/shm/" << name;
      shm_unlink(("/" + name).c_str());
    }
  }
};

[[maybe_unused]] ::testing::Environment* const guard = ::testing::AddGlobalTestEnvironment(new Guard);

}  // namespace

void noteProcess(pid_t pid) {
  if (pid <= 0) return;
  const unsigned long long start = startOf(pid);
  std::lock_guard<std::mutex> lock(mutex);
  noted.push_back(Noted{pid, start});
}

std::vector<std::string> shmNamesOf(pid_t pid) {
  std::vector<std::string> v;
  for (const std::string& name : shmNames())
    if (belongsTo(name, pid) && !wasThereBefore(name)) v.push_back(name);
  return v;
}

std::vector<std::string> removeShmStartingWith(const std::string& prefix) {
  std::vector<std::string> v;
  for (const std::string& name : shmNames())
    if (name.rfind(prefix, 0) == 0) {
      shm_unlink(("/" + name).c_str());
      v.push_back(name);
    }
  return v;
}

void dropRunFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) return;
  std::error_code ec;
  if (::testing::Test::HasFailure()) {
    // The tail is where a failed run says what went wrong; whole files can be megabytes.
    constexpr std::streamoff kTail = 8192;
    for (fs::recursive_directory_iterator i(dir, ec), end; !ec && i != end; i.increment(ec)) {
      if (!i->is_regular_file(ec)) continue;
      std::ifstream in(i->path(), std::ios::binary);
      in.seekg(0, std::ios::end);
      const std::streamoff size = in.tellg();
      in.seekg(size > kTail ? size - kTail : 0);
      std::ostringstream text;
      text << in.rdbuf();
      std::printf("---- %s (%lld bytes%s)\n%s\n", i->path().c_str(), static_cast<long long>(size),
                  size > kTail ? ", last 8 KiB" : "", text.str().c_str());
    }
  }
  fs::remove_all(dir, ec);
}

}  // namespace vxtest
