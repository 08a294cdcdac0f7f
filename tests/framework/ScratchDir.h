#pragma once
// A scratch folder under /tmp, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char name[] = "/tmp/vx_scratch_XXXXXX";
    path = mkdtemp(name);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};
