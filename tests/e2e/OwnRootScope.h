#pragma once
// A root of the test program itself, joined to a node run as one more session, needs the
// node's ports in its process settings and loop-back addresses: this scope sets them and
// brings back what was there before.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/object/Settings.h"

namespace e2e {

class OwnRootScope {
 public:
  explicit OwnRootScope(int rootPort) : saved(*settings().get()) {
    for (const char* name : kAddresses) {
      const char* value = std::getenv(name);
      previous.emplace_back(value != nullptr, value ? value : "");
      ::setenv(name, "127.0.0.1", 1);
    }
    settings().get()->masterNodeHttpPort = rootPort;
    settings().get()->sessionNodesHttpPortFirst = rootPort + 1;
  }
  ~OwnRootScope() {
    *settings().get() = saved;
    for (size_t i = 0; i < previous.size(); ++i)
      if (previous[i].first)
        ::setenv(kAddresses[i], previous[i].second.c_str(), 1);
      else
        ::unsetenv(kAddresses[i]);
  }
  OwnRootScope(const OwnRootScope&) = delete;
  OwnRootScope& operator=(const OwnRootScope&) = delete;

 private:
  static constexpr const char* kAddresses[] = {"VX_PUBLIC_IPS", "VX_BIND_ADDRESS"};
  const Settings saved;
  std::vector<std::pair<bool, std::string>> previous;
};

}  // namespace e2e
