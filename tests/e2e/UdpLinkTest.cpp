// The two subsystems of the test model on hosts of their own (all at 127.0.0.1) exchanging
// their step data over the UDP link, driven by the host-controller stand-in program as a user
// runs it: straight, through its relay that loses, duplicates and reorders datagrams, and with
// the peer stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long countOf(const std::string& text, const std::string& part) {
  long n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The host program with both subsystems, in a fresh folder; the host and its models form a
// process group of their own, so nothing outlives the test.
struct HostProgramRun {
  std::string dir, node, bin;
  pid_t host = -1;
  int exitCode = -1;

  HostProgramRun(const std::vector<std::string>& options, const std::string& printLevel, const std::string& script) {
    char tmpl[] = "/tmp/vx_e2e_udp_XXXXXX";
    dir = mkdtemp(tmpl);
    const char* b = std::getenv("VX_BINARY_DIR");
    bin = std::string(b ? b : ".") + "/bin";
    static int runs = 0;
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_udp" + std::to_string(++runs);
    const std::string load = vxtest::ownLoadId();
    EXPECT_EQ(std::system((bin + "/vx_noded create --name " + node + " >/dev/null").c_str()), 0);
    std::vector<std::string> args = {bin + "/vx_hostpeer", "--host-per-node"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* kv : {"VX_TMODEL_LINKS=1", "COMM_RT=UDP/IP", "WATCHDOG=OFF", "DISPLAY_PRINTF=ON",
                           "DEBUG_MAIN_PROC=ON", "OriginalModelName=tmodel"})
      args.insert(args.end(), {"--env", kv});
    args.insert(args.end(), {"--env", "PRINT_LOG_LEVEL=" + printLevel, "--env", "VX_RODIZO_NAME=" + node, "--env",
                             "OriginalModelPath=" + dir + "/", "--env", "OriginalProjectPath=" + dir});
    // Both subsystems work in the run's folder: the master's default one is every run's.
    args.insert(args.end(), {"--cwd", dir, "--spawn", bin + "/tmodel_1_sm_master", "--args", "0.001 1 1 " + load + " 1 2",
                             "--spawn", bin + "/tmodel_1_ss_slave", "--args", "0.001 2 1 " + load + " 0 2", "--cwd",
                             dir, "--output", dir + "/out.txt", "--commands", script});
    host = fork();
    if (host == 0) {
      setpgid(0, 0);
      FILE* out = std::freopen((dir + "/host.txt").c_str(), "w", stdout);
      if (out) dup2(fileno(out), 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(host, host);
    vxtest::noteProcess(host);
  }
  ~HostProgramRun() {
    if (host > 0 && exitCode < 0) {
      kill(-host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    std::system((bin + "/vx_noded remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  // The host's exit code once it ended within `seconds` (-1 when it did not).
  int finish(int seconds) {
    for (int i = 0; i < seconds * 20 && exitCode < 0; ++i) {
      int st = 0;
      if (waitpid(host, &st, WNOHANG) == host) exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exitCode;
  }
  std::string console(int node) const { return readFile(dir + "/console_" + std::to_string(node) + ".txt"); }
  std::string hostOutput() const { return readFile(dir + "/host.txt"); }
  // A model process the host started, by its executable's name.
  pid_t child(const std::string& exe) const {
    std::ifstream list("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children");
    pid_t pid;
    while (list >> pid)
      if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find(exe) != std::string::npos) return pid;
    return -1;
  }
};

const char* kTenThousandSteps = "waitfor notification 20 60; execute 1000 10; waitfor notification 7 180; reset; waitexit 60";

TEST(UdpLink, TwoSubsystemsTenThousandSteps) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* printLevel;
    bool lossy;
  } cases[] = {
      {"straight", {}, "DEBUG_INIT", false},
      {"through the relay", {"--udp-relay", "drop=100,dup=37,reorder=53"}, "DEBUG_ALL", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostProgramRun run(c.options, c.printLevel, kTenThousandSteps);
    EXPECT_EQ(run.finish(300), 0) << run.hostOutput();
    for (int node : {1, 2}) {
      SCOPED_TRACE(node);
      const std::string out = run.console(node);
      EXPECT_NE(out.find("CommRtRecvUdpThread receiving on port"), std::string::npos);
      EXPECT_NE(out.find("link check: 10000 exchanges, 0 mismatches"), std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
      EXPECT_EQ(out.find("ERROR"), std::string::npos);
    }
    const std::string both = run.console(1) + run.console(2);
    if (c.lossy) {
      // Lost and held-back datagrams were asked for and sent again.
      EXPECT_GT(countOf(both, "sending retry request to 127.0.0.1:"), 0);
      EXPECT_GT(countOf(both, "as requested"), 0);
      std::smatch m;
      const std::string host = run.hostOutput();
      ASSERT_TRUE(std::regex_search(host, m, std::regex(
                                                 "udp relay: forwarded ([0-9]+), dropped ([0-9]+), duplicated ([0-9]+), "
                                                 "reordered ([0-9]+)")))
          << host;
      // Both ways carry at least 10 000 data datagrams each; the faults overlap a little (a
      // datagram dropped is not also held back).
      EXPECT_GE(std::stol(m[2]), 20000 / 100 * 9 / 10);
      EXPECT_GE(std::stol(m[3]), 20000 / 37 * 9 / 10);
      EXPECT_GE(std::stol(m[4]), 20000 / 53 * 9 / 10);
      EXPECT_GT(std::stol(m[1]), 20000);
    }
  }
}

// Monitoring over the UDP link: each side times its link probes, named after its peer, and
// the links' own wait stamps make up "Idle wait for comm".
TEST(UdpLink, MonitoredLinkProbesAndWait) {
  HostProgramRun run({"--env", "MONITORING=ON", "--env", "MONITORING_DISPLAY=PAUSE"}, "DEBUG_INIT",
                     "waitfor notification 20 60; execute 1000 0.2; waitfor notification 7 120; reset; waitexit 60");
  EXPECT_EQ(run.finish(180), 0) << run.hostOutput();
  for (const auto& [node, peer] : {std::pair{1, std::string("ss_slave")}, std::pair{2, std::string("sm_master")}}) {
    SCOPED_TRACE(peer);
    const std::string out = run.console(node);
    EXPECT_NE(out.find("given to event \"Recv_RT from " + peer + "\""), std::string::npos) << out;
    const size_t display = out.find("========== Step [");
    ASSERT_NE(display, std::string::npos) << out;
    EXPECT_NE(out.find("Recv_RT from " + peer + ":", display), std::string::npos);
    EXPECT_NE(out.find("Send_RT to " + peer + ":", display), std::string::npos);
    const size_t wait = out.rfind("Idle wait for comm:");
    ASSERT_GT(wait, display);
    const size_t duration = out.find("duration = ", wait);
    ASSERT_NE(duration, std::string::npos);
    // The slave waits for the master's packet every step; the master's answer is often there
    // before it looks.
    if (node == 2) {
      EXPECT_GT(std::strtod(out.c_str() + duration + 11, nullptr), 0.0);
    }
  }
}

// The slave stops (SIGSTOP) while running: the master asks for the missing packet again with
// growing waits, and after the eleventh request ends with status 31.
TEST(UdpLink, StoppedPeerEndsTheMasterWithStatus31) {
  HostProgramRun run({}, "DEBUG_ALL",
                     "waitfor notification 20 60; execute 1000 1000; waitfor notification 15 120; waitexit 60");
  pid_t slave = -1;
  for (int i = 0; i < 2400 && slave < 0; ++i) {
    if (run.hostOutput().find("reply 9 (") != std::string::npos) slave = run.child("tmodel_1_ss_slave");
    if (slave < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(slave, 0) << run.hostOutput();
  vxtest::noteProcess(slave);
  kill(slave, SIGSTOP);
  bool stopped = false;
  for (int i = 0; i < 2400 && !stopped; ++i) {
    stopped = run.console(1).find("expired, Stopping.") != std::string::npos;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(slave, SIGCONT);
  EXPECT_TRUE(stopped);
  // The master ended on an error: its exit status is that error status, and the host says the
  // run failed.
  EXPECT_EQ(run.finish(120), 1) << run.hostOutput();
  EXPECT_NE(run.hostOutput().find("model exit status:    31\n"), std::string::npos) << run.hostOutput();
  const std::string master = run.console(1);
  EXPECT_NE(master.find("Error code 31 from CommRtRecvUdp"), std::string::npos) << master;
  // Eleven requests for the packet that never came (the last one asked for).
  const std::regex asked("timeout waiting for packet ([0-9]+) from logical node 2, sending retry");
  std::string last;
  for (auto it = std::sregex_iterator(master.begin(), master.end(), asked); it != std::sregex_iterator(); ++it)
    last = (*it)[1].str();
  ASSERT_FALSE(last.empty()) << master;
  EXPECT_EQ(countOf(master, "timeout waiting for packet " + last + " from logical node 2, sending retry"), 11);
}

}  // namespace
