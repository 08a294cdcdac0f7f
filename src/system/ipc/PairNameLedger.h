#pragma once
// The names of the node that a process made for a subsystem pair, or as the clock plan of its
// run, noted in a ledger of that process ("/VXPAIRS_<pid>") just before each is made. A process
// killed with SIGKILL cannot remove them, and until its peer was handed them nobody else knows
// them: whoever watches the process (the node side that started it) reads its ledger once it is
// gone and removes them. An orderly process removes its names itself, and its ledger with the
// last of them (or at exit).
//
// Lines: "m <shm name>" (a pair's segment or page, "/VXPAIR_<Guid>", a run's clock plan,
// "/MRATE_<model>_<instance>_<load>", or the barrier its subsystems pass as the run begins,
// "/ZQ_CPUU_SYNC_<instance>_<load>") or "s <event name>" ("/<Guid>__dataReady",
// "/<Guid>__dataAvailable"). The reader removes only names of these forms, so a ledger written
// by anyone else can make it remove nothing else. A clock plan's or a barrier's name is the
// run's, not the process's: another run of the same model and ids makes it anew, so it is
// removed only while no live process maps it.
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
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system/ipc/ShmHolders.h"

namespace PairNameLedger {

constexpr const char* kLedgerPrefix = "/VXPAIRS_";
constexpr const char* kPairPrefix = "VXPAIR_";
constexpr const char* kClockPlanPrefix = "MRATE_";
constexpr const char* kBarrierPrefix = "ZQ_CPUU_SYNC_";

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

// A name of a run: `prefix` then a model name or ids of plain characters.
inline bool isRunNamed(const std::string& name, const char* prefixText) {
  const size_t prefix = std::strlen(prefixText);
  if (name.rfind(prefixText, 0) != 0 || name.size() <= prefix || name.size() > 255) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}
// A run's clock plan: "MRATE_" then a model name and ids.
inline bool isClockPlanName(const std::string& name) { return isRunNamed(name, kClockPlanPrefix); }
// What a run's processes share and another run of the same ids makes anew: its clock plan,
// its start barrier.
inline bool isRunName(const std::string& name) { return isClockPlanName(name) || isRunNamed(name, kBarrierPrefix); }

// Whether the line names an object of a pair, in the form the pair makes it, or a clock plan.
inline bool isPairLine(const std::string& line) {
  if (line.rfind("m /", 0) == 0) {
    const std::string name = line.substr(3);
    const size_t prefix = std::strlen(kPairPrefix);
    if (isRunName(name)) return true;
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
// removed (those that were still there). Each name is judged once, however often the ledger
// lists it, and the maps of the node's processes are read once for all its clock plans: the
// work is bound by the ledger's distinct names, not by its lines.
inline std::vector<std::string> removeNamesOf(pid_t pid) {
  std::vector<std::string> removed;
  const std::string ledger = ledgerName(pid);
  std::string text;
  if (!readLedger(pid, text)) return removed;
  std::vector<std::string> lines;  // the distinct lines of names to remove, in the ledger's order
  std::set<std::string> seen;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (isPairLine(line) && seen.insert(line).second) lines.push_back(std::move(line));
  }
  // A run's name a live process maps stays (another run of the same ids uses it).
  std::vector<bool> keep(lines.size(), false);
  std::map<ShmHolders::ObjectId, std::vector<size_t>> plans;  // the lines naming each plan
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string name = lines[i].substr(2);
    if (!isRunName(name.substr(1))) continue;
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    ShmHolders::ObjectId id;
    const bool known = ShmHolders::objectIdOf(fd, id);
    if (fd >= 0) ::close(fd);
    if (known) plans[id].push_back(i);
    else keep[i] = true;  // gone already, or not ours to judge
  }
  if (!plans.empty()) {
    ShmHolders::firstOtherProcessWhere([&](pid_t, const char* line) {
      ShmHolders::ObjectId id;
      if (!ShmHolders::mapsLineObject(line, id)) return false;
      const auto plan = plans.find(id);
      if (plan == plans.end()) return false;
      for (size_t i : plan->second) keep[i] = true;
      plans.erase(plan);
      return plans.empty();
    });
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) continue;
    const std::string name = lines[i].substr(2);
    const bool gone = lines[i][0] == 'm' ? shm_unlink(name.c_str()) == 0 : sem_unlink(name.c_str()) == 0;
    if (gone) removed.push_back(name.substr(1));
  }
  shm_unlink(ledger.c_str());
  return removed;
}

// A ledger's maker has ended (the node's one life test): gone, a zombie, or every thread in its exit.
using ShmHolders::processEnded;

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
