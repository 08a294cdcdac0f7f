#pragma once
// The processes of one node as a test runs them. Each lives in a folder of its own holding a
// hard link of its program (a copy when the build lies on another file system; never a symbolic
// link, which the program would resolve back to the build tree and find the build's Services
// and write its "root.info" there), Services/libWeb.so, and settings.json naming the run's root
// port P and first session port P + 1. P is picked per run among free ports and held while the
// run lives, so that parallel test programs do not meet; the run's processes look for the shared values at P too
// (VX_SHARED_VALUES_PORT), never on the machine's common port. Names and binds stay on loopback. The processes are killed by
// their pid and their folders removed when the run goes, whether the test passed or not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolRun.h"
#include "infrastructure/SessionFixtures.h"

namespace e2e {

// How long a root gets to come up (print its port) and to end after SIGTERM, on a busy machine
// with the sanitizers: both are waits for an event, not expectations of speed.
constexpr int kNodeStartMs = 60000;
constexpr int kNodeStopMs = 30000;

// One line of a root program's log: its stamp (seconds since the program started) and its text.
struct LogLine {
  double seconds;
  std::string text;
};

class NodeProcess {
 public:
  // program: a program of the build's bin folder; args: its arguments; env: assignments over
  // the test's environment; web: whether Services/libWeb.so lies beside it; plugins: more
  // libraries of the build's bin folder (e.g. "samples/libObjServerTree.so") for Services/;
  // beside: libraries of the build's bin folder the program loads from its own folder.
  NodeProcess(const std::string& program, int rootPort, const std::vector<std::string>& args,
              const std::vector<std::string>& env, bool web = true, const std::vector<std::string>& plugins = {},
              const std::vector<std::string>& beside = {}) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vx_e2e_node_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) return;
    const char* bin = std::getenv("VX_BINARY_DIR");
    const std::string binDir = std::string(bin ? bin : ".") + "/bin";
    const std::string folder = made;
    binary_ = folder + "/" + program;
    plugin_ = folder + "/Services/libWeb.so";
    fs::create_directory(folder + "/Services");
    bool laid = place(binDir + "/" + program, binary_) && (!web || place(binDir + "/Services/libWeb.so", plugin_));
    for (const std::string& library : plugins) {
      const std::string placed = folder + "/Services/" + fs::path(library).filename().string();
      laid = laid && place(binDir + "/" + library, placed);
      if (laid) extraPlugins_.push_back(placed);
    }
    for (const std::string& library : beside) {
      const std::string placed = folder + "/" + fs::path(library).filename().string();
      laid = laid && place(binDir + "/" + library, placed);
      if (laid) extraPlugins_.push_back(placed);
    }
    if (!laid) {
      ADD_FAILURE() << "cannot lay out " << program << " in " << folder;
      vxtest::dropRunFolder(folder);
      return;
    }
    std::ofstream(folder + "/settings.json")
        << "[{\"version\":2},{\"Settings\":{\"masterNodeHttpPort\":" << rootPort
        << ",\"sessionNodesHttpPortFirst\":" << rootPort + 1 << "}}]\n";
    std::vector<std::string> words{binary_};
    words.insert(words.end(), args.begin(), args.end());
    // The run's own settings, each unless env assigns it.
    std::vector<std::string> vars;
    for (const std::string& own : {std::string("VX_PUBLIC_IPS=127.0.0.1"), std::string("VX_BIND_ADDRESS=127.0.0.1"),
                                   "VX_SHARED_VALUES_PORT=" + std::to_string(rootPort)}) {
      const std::string name = own.substr(0, own.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
        vars.push_back(own);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    process_ = std::make_unique<ToolProcess>(words, vars, folder);
    if (process_->pid() <= 0) ADD_FAILURE() << "cannot start " << binary_;
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  ~NodeProcess() {
    if (!process_) return;
    process_->kill();
    // What the test laid out goes first: a failed run then prints the process's own files only.
    std::remove(binary_.c_str());
    std::remove(plugin_.c_str());
    for (const std::string& placed : extraPlugins_) std::remove(placed.c_str());
    process_.reset();
  }

  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::string dir() const { return process_ ? process_->dir() : std::string(); }
  std::string out() const { return process_ ? process_->out() : std::string(); }
  std::string log() const { return process_ ? process_->err() : std::string(); }

  // Its log, line by line, without the stamps' parsing failures (a line that has none keeps 0).
  std::vector<LogLine> logLines() const {
    std::vector<LogLine> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      LogLine l{0, line};
      int used = 0;
      if (std::sscanf(line.c_str(), "%lf %n", &l.seconds, &used) == 1 && used > 0) l.text = line.substr(used);
      lines.push_back(l);
    }
    return lines;
  }

  // Log lines containing text.
  int countLog(const std::string& text) const {
    int n = 0;
    for (const LogLine& l : logLines()) n += l.text.find(text) != std::string::npos;
    return n;
  }

  // Waits (bounded) for at least count log lines containing text; false when it ended first
  // without them or the time passed.
  bool waitForLog(const std::string& text, int ms = kNodeStartMs, int count = 1) {
    return process_ && process_->waitFor([&](const std::string&, const std::string&) { return countLog(text) >= count; }, ms);
  }

  // Waits (bounded) until seen(output, log) holds; false when it ended first without it or the
  // time passed.
  bool waitFor(const std::function<bool(const std::string&, const std::string&)>& seen, int ms = kNodeStartMs) {
    return process_ && process_->waitFor(seen, ms);
  }

  // The port of its first "port N" line, once it serves; -1 when it ended first or the time
  // passed.
  int waitForPort(int ms = kNodeStartMs) {
    int port = -1;
    auto printed = [&](const std::string& out, const std::string&) {
      return std::sscanf(out.c_str(), "port %d\n", &port) == 1 && out.find('\n') != std::string::npos;
    };
    if (!process_ || !process_->waitFor(printed, ms)) return -1;
    return port;
  }

  // SIGTERM, then a bounded wait for its end: the exit status, or -1 when it had to be killed
  // or died of a signal.
  int stop(int ms = kNodeStopMs) {
    if (!process_) return -1;
    process_->signal(SIGTERM);
    return process_->finish(ms);
  }
  // A bounded wait for its own end: the exit status, or -1 when it had to be killed.
  int finish(int ms = kNodeStopMs) { return process_ ? process_->finish(ms) : -1; }
  // SIGKILL, reaped at once.
  void kill() {
    if (process_) process_->kill();
  }

 private:
  // A hard link of from at to, or a copy where links cannot be made.
  static bool place(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
    return !ec;
  }

  std::string binary_, plugin_;
  std::vector<std::string> extraPlugins_;
  std::unique_ptr<ToolProcess> process_;
};

// One node: a root port with free ports above it, and the processes started on it.
class NodeRun {
 public:
  // width: the free ports from P up, enough for the node root and its sessions.
  explicit NodeRun(int width = 16) : window_(width), port_(window_.first() > 0 ? window_.first() : -1) {
    if (port_ <= 0) ADD_FAILURE() << "no " << width << " free ports in a row";
  }
  NodeRun(const NodeRun&) = delete;
  NodeRun& operator=(const NodeRun&) = delete;
  // Sessions go before the processes started ahead of them (the node root first of all).
  ~NodeRun() {
    while (!processes_.empty()) processes_.pop_back();
  }

  int rootPort() const { return port_; }

  // Starts a program of the build's bin folder (vx_noderoot, vx_session) in a folder of its own;
  // web false leaves the Web/Server plug-in out; plugins and beside as for NodeProcess.
  NodeProcess& start(const std::string& program, const std::vector<std::string>& args = {},
                     const std::vector<std::string>& env = {}, bool web = true,
                     const std::vector<std::string>& plugins = {}, const std::vector<std::string>& beside = {}) {
    processes_.push_back(std::make_unique<NodeProcess>(program, port_, args, env, web, plugins, beside));
    return *processes_.back();
  }

 private:
  // Held until the processes are gone: no other run takes the ports meanwhile.
  hostpeer::PortWindow window_;
  int port_;
  std::vector<std::unique_ptr<NodeProcess>> processes_;
};

// What curl reads at the resource path (after "/resources/") of the root serving on port, in
// the json format, passed through jq's filter in compact form with sorted keys.
inline std::string curlJson(int port, const std::string& path, const std::string& filter) {
  return readJsonAt("http://127.0.0.1:" + std::to_string(port) + "/resources/" + path, filter);
}

// Calls method on the object at path (after "/resources/") of the root serving on port, as an
// outside caller does: PATCH with the arguments as a list of texts ("__output__" for an output;
// none holds a quote). The reply body: the status, then one line "index>text" per output.
inline std::string curlCall(int port, const std::string& path, const std::string& method,
                            const std::vector<std::string>& args) {
  std::string list;
  for (const std::string& a : args) list += (list.empty() ? "\"" : ",\"") + a + "\"";
  return commandOutput("curl -s -m 20 -X PATCH -H 'RodiZO-Protocol: 3' --data-binary 'json:[{\"version\":2},"
                       "{\"List<String>\":[" + list + "]}]' 'http://127.0.0.1:" + std::to_string(port) +
                       "/resources/" + path + "!" + method + "'");
}

// The ports of the sessions in a list of the node root (activeSessions, pendingSessions), as
// curl and jq read the list and then each record it links: "[N,...]" in ascending order. A
// link whose record cannot be read counts as port 0.
inline std::string sessionPorts(int rootPort, const std::string& list) {
  const std::string url = "http://127.0.0.1:" + std::to_string(rootPort) + "/resources/root&nodeSessions/" + list;
  std::istringstream names(readJsonAt(url, ".[1][][]", "0"));
  std::vector<int> ports;
  for (std::string name; std::getline(names, name);) {
    // A line that is no quoted record name (curl or jq failed) shows as itself.
    if (name.size() < 2 || name.front() != '"') return name;
    ports.push_back(std::atoi(readJsonAt("http://" + name.substr(1, name.size() - 2), ".[1][].httpPort").c_str()));
  }
  std::sort(ports.begin(), ports.end());
  std::string text;
  for (int port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
  return "[" + text + "]";
}

// The path of the running program of pid, as the node root checks a registration against it.
inline std::string executableOf(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A registration that the node root on rootPort receives from outside for the running process
// pid, as a session sends it, never followed by the session's validation; the reply.
inline std::string registerFromOutside(int rootPort, pid_t pid) {
  return curlCall(rootPort, "root", "registerNodeSession",
                  {executableOf(pid), std::to_string(pid), "__output__", "__output__"});
}

}  // namespace e2e
