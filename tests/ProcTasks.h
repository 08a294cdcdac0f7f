#pragma once
// The threads of this process as the kernel lists them, without those already exiting: a
// joined thread's entry can stay listed for a moment after its join returned, with the
// kernel's exiting flag set, so a count made right after a join would still see it.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace proctasks {

// Whether the task has begun to exit, or is gone.
inline bool exiting(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return true;
  // After the name: state, ppid, pgrp, session, tty, tpgid, flags.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 7 && fields >> field; ++i) {
  }
  constexpr unsigned long kExiting = 0x4;
  return (std::strtoul(field.c_str(), nullptr, 10) & kExiting) != 0;
}

// The name the task runs under ("" when gone).
inline std::string nameOf(const std::string& tid) {
  std::ifstream comm("/proc/self/task/" + tid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The ids of the live threads whose name starts with `prefix` (every one for "").
inline std::set<int> live(const std::string& prefix = "") {
  std::set<int> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (!prefix.empty() && nameOf(entry->d_name).rfind(prefix, 0) != 0) continue;
      if (!exiting(entry->d_name)) ids.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}

inline int liveCount() { return static_cast<int>(live().size()); }
inline bool alive(int tid) { return !exiting(std::to_string(tid)); }

}  // namespace proctasks
