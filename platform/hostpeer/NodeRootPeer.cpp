#include "hostpeer/NodeRootPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "system/ipc/PortHolder.h"

namespace hostpeer {

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool waitFd(int fd, short events, std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
  }
}

}  // namespace

std::string programFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

HttpReply httpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                      int timeoutMs) {
  HttpReply reply;
  const std::int64_t deadline = nowMs() + timeoutMs;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return reply;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    int err = errno;
    socklen_t len = sizeof err;
    if (err != EINPROGRESS || !waitFd(fd, POLLOUT, deadline) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      reply.refused = err == ECONNREFUSED;
      ::close(fd);
      return reply;
    }
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nRequested-Format: json_noversion\r\nRodiZO-Protocol: 3\r\n";
  if (!body.empty() || method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFd(fd, POLLOUT, deadline)) break;
    } else {
      ::close(fd);
      return reply;
    }
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > (1u << 20)) break;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFd(fd, POLLIN, deadline)) break;
    } else {
      break;
    }
  }
  ::close(fd);
  if (text.compare(0, 5, "HTTP/") != 0) return reply;
  const auto space = text.find(' ');
  reply.status = space == std::string::npos ? 0 : std::atoi(text.c_str() + space + 1);
  const auto head = text.find("\r\n\r\n");
  reply.body = head == std::string::npos ? std::string() : text.substr(head + 4);
  // Chunked bodies are not unchunked: the scans below look for fields, which chunk sizes do
  // not split on a short reply.
  return reply;
}

bool NodeRootPeer::ensure(std::string& error, int waitMs, int port) {
  if (port_ > 0 && (port == 0 || port == port_)) return true;
  if (port_ > 0) {
    error = "a second node root (" + std::to_string(port) + ") for one run (" + std::to_string(port_) + ")";
    return false;
  }
  const char* given = std::getenv("VX_NODE_ROOT_PORT");
  if (port != 0 || (given && *given)) {
    if (port == 0) port = std::atoi(given);
    if (port < 1 || port > 65535) {
      error = std::string("VX_NODE_ROOT_PORT ") + (given ? given : "") + " is not a port";
      return false;
    }
    port_ = port;
  }
  // A window chosen here can be taken between the choice and the root's start (another process
  // binds a port of it): a root that ends before it answers, or that found the port held by
  // another test's root and joined that one as a session, is started again on another window.
  const bool chosen = port_ == 0;
  std::string said;
  const auto stop_ = [this] { return stopped && stopped(); };
  for (int attempt = 0; attempt < (chosen ? 5 : 1); ++attempt) {
    if (chosen && !startRoot(error)) return false;
    const std::int64_t start = nowMs(), deadline = start + waitMs;
    std::int64_t listened = start;  // when the named port last did not refuse
    int silent = 0;                  // requests to the named port that got no answer in 2 s
    bool told = false;
    for (;;) {
      if (stop_()) {
        error = "stopped while waiting for the node root on port " + std::to_string(port_);
        stop();
        return false;
      }
      // A root started here counts once it says it serves on the port it was given: a 200 on
      // that port alone may come from whoever else holds it.
      const int served = chosen ? servedPort() : port_;
      if (served > 0 && served != port_) {
        said = "port " + std::to_string(port_) + " was taken, the root served on " + std::to_string(served);
        stop();
        break;
      }
      const HttpReply reply = served == port_ ? httpRequest(port_, "GET", "/resources/root&name", {}, 2000) : HttpReply{};
      if (reply.status == 200 && !chosen) {
        // Every object server answers for its root; only a node root keeps the node's sessions.
        const HttpReply registry = httpRequest(port_, "GET", "/resources/root&nodeSessions", {}, 2000);
        if (registry.status != 200) {
          error = heldPortProblem("a server that is not a node root (GET /resources/root&nodeSessions " +
                                  (registry.status ? "answered " + std::to_string(registry.status) : std::string("had no answer")) + ")");
          port_ = 0;
          return false;
        }
      }
      if (reply.status == 200) {
        closeRootOutput();
        return true;
      }
      if (!chosen) {
        if (!told) {
          std::fprintf(stderr, "vx_hostpeer: waiting for the node root on port %d (VX_NODE_ROOT_PORT)\n", port_);
          told = true;
        }
        if (!reply.refused) {
          listened = nowMs();
          // Accepted and never answered: no node root starting up is that slow to answer.
          if (reply.status == 0 && ++silent * 2000 >= silentLimitMs) {
            error = heldPortProblem("a program that accepts connections and gives no HTTP answer");
            port_ = 0;
            return false;
          }
        } else if (nowMs() - listened >= refusedLimitMs) {
          error = "no node root listens on port " + std::to_string(port_) +
                  " (VX_NODE_ROOT_PORT): nothing accepts connections there; start one (vx_noderoot --port P) or "
                  "unset VX_NODE_ROOT_PORT";
          stop();
          return false;
        }
      }
      if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          port_ = 0;
          said = lastRootLines();
          break;
        }
      }
      if (nowMs() >= deadline) {
        error = "no node root answered on port " + std::to_string(port_);
        stop();
        return false;
      }
      ::usleep(20000);
    }
  }
  error = "the node root (vx_noderoot beside this program) did not start" + (said.empty() ? "" : ": " + said);
  return false;
}

std::string NodeRootPeer::heldPortProblem(const std::string& what) const {
  const std::string holder = PortHolder::describe(port_);
  return "VX_NODE_ROOT_PORT=" + std::to_string(port_) + " names a port held by " + what +
         (holder.empty() ? "" : ": " + holder) + "; give the port of a node root (vx_noderoot --port P) or unset it";
}

int NodeRootPeer::servedPort() const {
  if (!rootSaid_) return 0;
  char buffer[256];
  const ssize_t n = ::pread(::fileno(rootSaid_), buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  buffer[n] = 0;
  // Only a whole line counts: a read beside the write could see "port 2" of "port 27072".
  int port = 0;
  return std::strchr(buffer, '\n') && std::sscanf(buffer, "port %d", &port) == 1 ? port : 0;
}

bool NodeRootPeer::startRoot(std::string& error) {
  const int port = windows ? windows(16) : freeWindow(16);
  if (port <= 0) {
    error = "no 16 free ports in a row for a node root";
    return false;
  }
  closeRootOutput();
  // What the root writes on its standard error goes to an unlinked file, read if it ends before
  // it answers; once it answers this side lets go of the file.
  rootOutput_ = std::tmpfile();
  rootSaid_ = std::tmpfile();
  const int output = rootOutput_ ? ::fileno(rootOutput_) : -1;
  const int said = rootSaid_ ? ::fileno(rootSaid_) : -1;
  const std::string program = programFolder() + "/vx_noderoot";
  const std::string portText = std::to_string(port);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("cannot start a node root: ") + std::strerror(errno);
    closeRootOutput();
    return false;
  }
  if (pid == 0) {
    // The root ends with the process that started it, however that one ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(said >= 0 ? said : null, 1);
      ::dup2(output >= 0 ? output : null, 2);
    }
    ::setenv("VX_NODE_ROOT_PORT", portText.c_str(), 1);
    // One decision cycle: a root whose port is held by a process that is no root ends after
    // one round of registration attempts instead of thirty, and is started again elsewhere.
    ::execl(program.c_str(), program.c_str(), "--port", portText.c_str(), "--cycles", "1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  port_ = port;
  return true;
}

std::string NodeRootPeer::lastRootLines() {
  std::string text;
  if (rootOutput_) {
    const int fd = ::fileno(rootOutput_);
    char buffer[4096];
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t from = size > off_t(sizeof buffer) ? size - off_t(sizeof buffer) : 0;
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, from);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  }
  closeRootOutput();
  // The last two lines, on one line.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t cut = text.rfind('\n');
  if (cut != std::string::npos && cut > 0) cut = text.rfind('\n', cut - 1);
  if (cut != std::string::npos) text = text.substr(cut + 1);
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

void NodeRootPeer::closeRootOutput() {
  if (rootOutput_) std::fclose(rootOutput_);
  if (rootSaid_) std::fclose(rootSaid_);
  rootOutput_ = rootSaid_ = nullptr;
}

void NodeRootPeer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const std::int64_t deadline = nowMs() + 20000;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (nowMs() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    pid_ = -1;
  }
  port_ = 0;
  closeRootOutput();
}

std::vector<int> NodeRootPeer::sessionPorts(pid_t pid) const {
  std::vector<int> ports;
  if (port_ <= 0) return ports;
  const HttpReply list = httpRequest(port_, "GET", "/resources/root&nodeSessions/activeSessions");
  if (list.status != 200) return ports;
  // Records are named after the root's public address; they are read over loopback.
  static const std::regex record(R"re("[0-9A-Za-z.:\[\]-]*?:(\d+)(/resources/root/sessions/[0-9A-Fa-f-]+)")re");
  static const std::regex processId(R"re("processId"\s*:\s*(\d+))re");
  static const std::regex httpPort(R"re("httpPort"\s*:\s*(\d+))re");
  for (std::sregex_iterator it(list.body.begin(), list.body.end(), record), end; it != end; ++it) {
    const HttpReply session = httpRequest(std::atoi((*it)[1].str().c_str()), "GET", (*it)[2].str());
    std::smatch p, h;
    if (session.status == 200 && std::regex_search(session.body, p, processId) &&
        std::atol(p[1].str().c_str()) == static_cast<long>(pid) && std::regex_search(session.body, h, httpPort))
      ports.push_back(std::atoi(h[1].str().c_str()));
  }
  return ports;
}

int NodeRootPeer::sessionPort(pid_t pid) const {
  for (int port : sessionPorts(pid))
    if (httpRequest(port, "GET", "/resources/root&name").status == 200) return port;
  return 0;
}

ExchangeDeclarer::ExchangeDeclarer(const NodeRootPeer& root, pid_t pid, std::string node, bool declare, Report report,
                                   std::function<bool()> gone)
    : root_(root), pid_(pid), node_(std::move(node)), declare_(declare), report_(std::move(report)),
      gone_(std::move(gone)) {
  thread_ = std::thread([this] { run(); });
}

ExchangeDeclarer::~ExchangeDeclarer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ExchangeDeclarer::run() {
  while (!stop_ && !(gone_ && gone_())) {
    // A process that left a root and joined again (a model run twice in one process) has a
    // session per join; only its live one answers.
    for (int port : root_.sessionPorts(pid_)) {
      if (!declare_) {
        // Reported once the call can reach the manager's translator: a user who calls on
        // seeing the line is not refused for a manager still being made.
        if (httpRequest(port, "GET", "/resources/root/sync_exchanger_manager/translator&name").status != 200) continue;
        // The node tells the subsystems of one model apart, each to be called on its own root.
        if (report_) report_("model root 127.0.0.1:" + std::to_string(port) + " of node " + node_);
        return;
      }
      const HttpReply r = httpRequest(port, "PATCH",
                                      "/resources/root/sync_exchanger_manager/translator!setSyncExchangersInitialized",
                                      "json:[{\"version\":2},{\"List<String>\":[]}]");
      if (r.status == 200 && r.body.compare(0, 2, "0\n") == 0) {
        declared_ = true;
        if (report_) report_("exchangers declared initialised " + node_);
        return;
      }
    }
    ::usleep(20000);
  }
}

}  // namespace hostpeer
