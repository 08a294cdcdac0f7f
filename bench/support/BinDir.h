#pragma once
// The folder the running benchmark program lives in (<build>/bin): the model executables,
// the node daemon and the helper programs it starts are built beside it.
#include <unistd.h>

#include <string>

inline std::string benchBinDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}
