// UDP link latency: one-way time per step (half of a node 1 -> node 2 -> node 1 exchange) for
// 24, 512 and 1459 data bytes. `udp` is the link itself (send, the receive thread, the step's
// wait); its peers are `udp-raw`, a bare sendto/recvfrom ping-pong of the same datagrams
// against the same echoing thread, and `sockperf`, the ping-pong of the sockperf tool over
// loopback with the same payloads (its own one-way figure, measured once per size).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PeerRatio.h"
#include "comm/CommRt.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kOwn = 1, kPeer = 2;

int udpSocket(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Node 2: sends every datagram back to `replyPort` as its own (its node in the header).
struct Echo {
  uint16_t port = 0;  // before fd: the socket's set-up fills it in
  int fd;
  std::atomic<uint16_t> replyPort{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  Echo() : fd(udpSocket(port)) {
    thread = std::thread([this] {
      unsigned char d[2048];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        ssize_t n = ::recv(fd, d, sizeof d, 0);
        if (n < 16) continue;
        std::memcpy(d + 2, &kPeer, 2);
        sockaddr_in to = loopback(replyPort);
        ::sendto(fd, d, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    });
  }
  ~Echo() {
    stop = true;
    thread.join();
    ::close(fd);
  }
};

void udpLink(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  VexaLogicalNode = kOwn;
  nbSubSys = 1;
  logNodeMax = 2;
  subSysSampleTime = 0.001;
  GBLbuf[0] = 0;
  VexaHostPrint_SetEcho(false);
  setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
  setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
  std::vector<unsigned char> out(n, 1), in(n);
  CommRtBlock ob{out.data(), n}, ib{in.data(), n};
  CommRtBlockList ol{1, n, &ob}, il{1, n, &ib};
  CommRtConn send{}, recv{};
  CommRtSendInit(&send, kPeer, &ol);
  CommRtRecvInit(&recv, kPeer, &il);
  Echo echo;
  uint16_t port = 0;
  if (CommRtInit(5, &port, nullptr) != 0) {
    state.SkipWithError("UDP link set-up failed");
    CommRtReset();
    return;
  }
  echo.replyPort = port;
  unsigned char table[12] = {1, 0};
  std::memcpy(table + 2, &kPeer, 2);
  std::memcpy(table + 4, &echo.port, 2);
  CommRtSetNodeAddresses(table);
  for (auto _ : state) {
    auto t0 = Clock::now();
    ++out[0];
    if (CommRtSend(&send) != 0 || CommRtRecv(&recv) != 0 || in[0] != out[0]) {
      state.SkipWithError("exchange failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / 2);
  }
  CommRtReset();
}

void udpRaw(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0)) + 19;
  Echo echo;
  uint16_t port = 0;
  int fd = udpSocket(port);
  echo.replyPort = port;
  std::vector<unsigned char> d(n, 1), back(n + 64);
  const sockaddr_in to = loopback(echo.port);
  for (auto _ : state) {
    auto t0 = Clock::now();
    ++d[16];
    ::sendto(fd, d.data(), n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ssize_t got = ::recv(fd, back.data(), back.size(), 0);
    if (got != static_cast<ssize_t>(n) || back[16] != d[16]) {
      state.SkipWithError("exchange failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / 2);
  }
  ::close(fd);
}

// sockperf's average one-way latency in seconds for this payload (0 when it could not run).
double sockperfLatency(int payload) {
  uint16_t port = 0;
  ::close(udpSocket(port));  // a free port for the server
  const std::string p = std::to_string(port);
  pid_t server = ::fork();
  if (server == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("sockperf", "sockperf", "server", "-i", "127.0.0.1", "-p", p.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  double seconds = 0;
  const std::string cmd = "sockperf ping-pong -i 127.0.0.1 -p " + p + " -m " + std::to_string(payload) +
                          " -t 1 --pre-warmup-wait 1 2>&1";
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (const char* at = std::strstr(line, "Latency is ")) seconds = std::atof(at + 11) * 1e-6;
    ::pclose(f);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return seconds;
}

void sockperf(benchmark::State& state) {
  const double latency = sockperfLatency(static_cast<int>(state.range(0)));
  if (latency <= 0) {
    state.SkipWithError("sockperf did not run (is it installed?)");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) state.SetIterationTime(latency);
}

constexpr int kRoundTrips = 20000;

[[maybe_unused]] const bool registered = [] {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> all[] = {{"udp", udpLink}, {"udp-raw", udpRaw}, {"sockperf", sockperf}};
  for (auto [name, fn] : all)
    benchmark::RegisterBenchmark(name, fn)->Arg(24)->Arg(512)->Arg(1459)->Iterations(kRoundTrips)->UseManualTime()->Unit(
        benchmark::kMicrosecond);
  return true;
}();
VX_FLOOR("udp", "udp-raw");
VX_FLOOR("udp", "sockperf");

}  // namespace
