#pragma once
// A node root serving the machine's shared values ("shared_values") on the fixed port 2125, for
// the runs that share values between processes. They skip when another program holds the port
// and, being on one port, run one after another.
#include <string>
#include <utility>
#include <vector>

#include "NodeRun.h"

namespace e2e {

inline constexpr int kSharedValuesPort = 2125;

// Whether a program could listen on the shared values' port now.
inline bool sharedValuesPortFree() { return serverCanBind(kSharedValuesPort); }

// A node root serving "shared_values" on port 2125, and the demo runs against it.
class SharedValuesRun {
 public:
  SharedValuesRun() {
    if (!sharedValuesPortFree()) return;
    server_ = &run_.start("vx_noderoot", {"--port", std::to_string(kSharedValuesPort), "--shared-values"});
    serving_ = server_->waitForPort() == kSharedValuesPort;
  }

  bool serving() const { return serving_; }
  NodeProcess& server() { return *server_; }
  // The run the stand-in belongs to: programs started there share its root port.
  NodeRun& run() { return run_; }

  // Runs vx_rootdemo with words to its end: its exit status and its standard output.
  std::pair<int, std::string> demo(const std::vector<std::string>& words) { return runDemo(run_, words); }

  static std::pair<int, std::string> runDemo(NodeRun& run, const std::vector<std::string>& words) {
    NodeProcess& demo = run.start("vx_rootdemo", words, {}, false);
    const int status = demo.finish(kNodeStartMs);
    return {status, demo.out()};
  }

  // The stamps of the queries the stand-in answered for name.
  std::vector<double> queries(const std::string& name) const {
    std::vector<double> stamps;
    for (const LogLine& l : server_->logLines())
      if (l.text.rfind("shared_values: getValue " + name + " ", 0) == 0) stamps.push_back(l.seconds);
    return stamps;
  }

 private:
  NodeRun run_;
  NodeProcess* server_ = nullptr;
  bool serving_ = false;
};

}  // namespace e2e

#define SKIP_WHEN_PORT_TAKEN()                                                                 \
  if (!e2e::sharedValuesPortFree())                                                            \
  GTEST_SKIP() << "port " << e2e::kSharedValuesPort << " is held by another program: the shared " \
                  "values cannot be served there"
