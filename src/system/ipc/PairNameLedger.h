#pragma once
// The names of the node that a process made for a subsystem pair, or as the clock plan of its
// run, noted in a ledger of that process ("/VXPAIRS_<pid>") just before each is made. A process
// killed with SIGKILL cannot remove them, and until its peer was handed them nobody else knows
// them: whoever watches the process (the node side that started it) reads its ledger once it is
// gone and removes them. An orderly process removes its names itself, and its ledger with the
// last of them (or at exit).
//
// Lines: "m <shm name>" (a pair's segment or page, "/VXPAIR_<Guid>", or a run's clock plan,
// "/MRATE_<model>_<instance>_<load>") or "s <event name>" ("/<Guid>__dataReady",
// "/<Guid>__dataAvailable"). The reader removes only names of these forms, so a ledger written
// by anyone else can make it remove nothing else. A clock plan's name is the run's, not the
// process's: another run of the same model and ids makes it anew, so it is removed only while
// no live process maps it.
//
// Header only: the node side's programs use it without the exchange layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/ipc/ShmHolders.h"

namespace PairNameLedger {

constexpr const char* kLedgerPrefix = "/VXPAIRS_";
constexpr const char* kPairPrefix = "VXPAIR_";
constexpr const char* kClockPlanPrefix = "MRATE_";

inline std::string ledgerName(pid_t pid) { return kLedgerPrefix + std::to_string(static_cast<long>(pid)); }

// The Guid text 8-4-4-4-12 of hexadecimal digits.
inline bool isGuidText(const char* c, size_t n) {
  if (n != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c[i] != '-' : !std::isxdigit(static_cast<unsigned char>(c[i]))) return false;
  }
  return true;
}

// A run's clock plan: "MRATE_" then a model name and ids of plain characters.
inline bool isClockPlanName(const std::string& name) {
  const size_t prefix = std::strlen(kClockPlanPrefix);
  if (name.rfind(kClockPlanPrefix, 0) != 0 || name.size() <= prefix || name.size() > 255) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// Whether the line names an object of a pair, in the form the pair makes it, or a clock plan.
inline bool isPairLine(const std::string& line) {
  if (line.rfind("m /", 0) == 0) {
    const std::string name = line.substr(3);
    const size_t prefix = std::strlen(kPairPrefix);
    if (isClockPlanName(name)) return true;
    return name.rfind(kPairPrefix, 0) == 0 && isGuidText(name.c_str() + prefix, name.size() - prefix);
  }
  if (line.rfind("s /", 0) == 0) {
    const std::string name = line.substr(3);
    for (const char* suffix : {"__dataReady", "__dataAvailable"}) {
      const size_t s = std::strlen(suffix);
      if (name.size() == 36 + s && name.compare(36, s, suffix) == 0 && isGuidText(name.c_str(), 36)) return true;
    }
  }
  return false;
}

namespace detail {
inline void removeOwnLedger() { shm_unlink(ledgerName(getpid()).c_str()); }
// Names noted and not yet forgotten by this process.
inline std::atomic<long>& liveNames() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace detail

// Notes one name this process is about to make (kind 'm' or 's'); the first note also has the
// ledger removed when the process exits in order. Nothing happens when the ledger cannot be
// written: the name is then only this process's to remove, as before.
inline void note(char kind, const char* name) {
  static const bool atExit = [] { return std::atexit(&detail::removeOwnLedger) == 0; }();
  (void)atExit;
  detail::liveNames().fetch_add(1, std::memory_order_acq_rel);
  const int fd = shm_open(ledgerName(getpid()).c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = std::string(1, kind) + " " + name + "\n";
  // One write per line: lines of two threads never interleave (O_APPEND).
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// The maker has removed count names it noted (or never made them); with the last, the ledger
// goes too.
inline void forget(long count) {
  if (count > 0 && detail::liveNames().fetch_sub(count, std::memory_order_acq_rel) == count) detail::removeOwnLedger();
}

// The text of the ledger of process pid; false when it has none.
inline bool readLedger(pid_t pid, std::string& text) {
  text.clear();
  const int fd = shm_open(ledgerName(pid).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 24);) text.append(buffer, size_t(n));
  ::close(fd);
  return true;
}

// Removes every pair name the ledger of the dead process pid lists, then the ledger; the names
// removed (those that were still there).
inline std::vector<std::string> removeNamesOf(pid_t pid) {
  std::vector<std::string> removed;
  const std::string ledger = ledgerName(pid);
  std::string text;
  if (!readLedger(pid, text)) return removed;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!isPairLine(line)) continue;
    const std::string name = line.substr(2);
    if (isClockPlanName(name.substr(1)) && ShmHolders::otherMapper(name.c_str()) != 0) continue;
    const bool gone = line[0] == 'm' ? shm_unlink(name.c_str()) == 0 : sem_unlink(name.c_str()) == 0;
    if (gone) removed.push_back(name.substr(1));
  }
  shm_unlink(ledger.c_str());
  return removed;
}

// Whether the thread whose stat file is path is a zombie or has begun its exit (PF_EXITING in
// its flags); true when the file is gone.
inline bool threadEnding(const char* path) {
  FILE* f = std::fopen(path, "re");
  if (!f) return errno == ENOENT;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  // After the command's closing parenthesis: state, ppid, pgrp, session, tty, tpgid, flags.
  const char* after = std::strrchr(line, ')');
  char state = 0;
  unsigned long flags = 0;
  if (!after || std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return false;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state == 'Z' || state == 'X' || (flags & kExiting) != 0;
}

// Whether process pid is gone or on its way out: none with that pid, or every thread of it a
// zombie or in its exit. A process killed with SIGKILL releases its locks only late in its exit,
// and stays a zombie until its parent reaps it: a peer that finds its lock free may see it there.
// (A first thread that ended while others run is a zombie too: the others keep it alive.)
inline bool processEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/task", static_cast<long>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return errno == ENOENT;
  bool ended = true;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/%ld/task/%.20s/stat", static_cast<long>(pid), entry->d_name);
    if (!threadEnding(path)) {
      ended = false;
      break;
    }
  }
  ::closedir(tasks);
  return ended;
}

// What a pair's survivor does with the ledgers of dead processes that list one of its names
// (marks: the pair's Guid texts): a peer killed where no node side watches it leaves its ledger,
// and only the survivor knows it died; it removes what the ledger lists, and the ledger. A
// ledger whose process runs (or whose pid another process took) is left alone; one whose
// process is still ending, or a zombie, is the dead peer's.
inline void removeLedgersOfDeadListing(const std::vector<std::string>& marks) {
  if (marks.empty()) return;
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  std::vector<pid_t> dead;
  const std::string prefix = std::string(kLedgerPrefix).substr(1);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos || name.size() > prefix.size() + 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    if (pid <= 0 || pid == ::getpid() || !processEnded(pid)) continue;
    std::string text;
    if (!readLedger(pid, text)) continue;
    for (const std::string& mark : marks)
      if (!mark.empty() && text.find(mark) != std::string::npos) {
        dead.push_back(pid);
        break;
      }
  }
  ::closedir(dir);
  for (pid_t pid : dead) removeNamesOf(pid);
}

}  // namespace PairNameLedger
