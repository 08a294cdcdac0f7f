#pragma once
// The client tools (vx_objptr, vx_httpclient) as processes of a test: run to their end, bounded in
// time; and what the kernel shows of their connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool of the build's bin folder with the given arguments (shell words); its
// exit status (-1 when it did not end by itself) and its two outputs.
inline ToolRun runTool(const std::string& tool, const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("VX_BINARY_DIR");
  char tmpl[] = "/tmp/vx_e2e_tool_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string cmd = env + " timeout -k 5 120 " + std::string(bin ? bin : ".") + "/bin/" + tool + " " + args +
                          " > " + dir + "/out 2> " + dir + "/err";
  int st = std::system(cmd.c_str());
  ToolRun run{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
  std::system(("rm -rf " + dir).c_str());
  return run;
}

// The pointer tool: the names of 127.0.0.1 stay on it instead of becoming the machine's
// first public address.
// With the log's whole trace, which the tests read beside the tool's own words.
inline ToolRun objptr(const std::string& args) {
  return runTool("vx_objptr", args, "VX_PUBLIC_IPS=127.0.0.1 VX_LOG_MASK=31");
}

// A loop-back port that refuses connections for as long as this program runs: bound and never
// listening, so no other process can take it. A port only released, as closedPort's, may be the
// next one the kernel hands another test's server.
inline int refusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0) return 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    return 0;
  }
  return ntohs(a.sin_port);  // the socket stays open to the program's end
}

// A loop-back port that nothing listens on (just released by the kernel), for a server of the
// test's own to take next.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// What a shell command writes on its standard output.
inline std::string commandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// What curl reads at url in the json format (linked objects in the mode given), passed through
// jq's filter in compact form with sorted keys; line ends trimmed.
inline std::string readJsonAt(const std::string& url, const std::string& filter, const std::string& linkedMode = "0") {
  std::string out = commandOutput("curl -s -m 20 -H 'Requested-Format: json' -H 'RodiZO-Protocol: 3' "
                                  "-H 'Requested-LinkedObjectsMode: " + linkedMode + "' '" + url + "' | jq -cS '" +
                                  filter + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Established client-side TCP connections to the port, as the kernel lists them.
inline int connectionsTo(int port) {
  const std::string out =
      commandOutput("ss -Htn state established '( dport = :" + std::to_string(port) + " )' 2>/dev/null");
  return int(std::count(out.begin(), out.end(), '\n'));
}

}  // namespace e2e
