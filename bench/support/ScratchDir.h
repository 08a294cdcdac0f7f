#pragma once
// A fresh folder under /tmp, the working directory for the object's life: a model started in
// it finds the files copied there and leaves what it writes there. At the end the previous
// working directory comes back and the folder goes.
#include <stdlib.h>

#include <filesystem>
#include <string>

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  ~ScratchDir() {
    if (dir.empty()) return;
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !dir.empty(); }
  const std::filesystem::path& path() const { return dir; }

 private:
  std::filesystem::path dir, home;
};
