#pragma once
// Loopback TCP for the benchmarks of the host link: a listener and a connection on
// 127.0.0.1, and the two CPUs every ping-pong runs on, so that both sides of a loop, ours and
// the peer's, meet the same scheduling.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace vxbench {

inline int listenLoopback(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 4);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

inline int connectLoopback(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? s : -1;
}

// The CPUs the program was given, as a mask of the first 64: read on first use, which the
// common main makes before any benchmark runs (the benchmark program's support, main.cpp).
uint64_t programCpuMask();

// The two CPUs every loop runs on: the last two the program may use (one when it may use only
// one). The sending side takes the first, the host the second. Read from the program's CPUs,
// not the calling thread's: a thread started by a pinned sender has the sender's one CPU.
inline int loopCpu(int side) {
  const uint64_t allowed = programCpuMask();
  int found = 0;
  for (int cpu = 63; cpu >= 0; --cpu)
    if ((allowed >> cpu & 1) && found++ == 1 - side) return cpu;
  for (int cpu = 63; cpu >= 0; --cpu)
    if (allowed >> cpu & 1) return cpu;
  return -1;
}
inline void pinCurrentThread(int cpu) {
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// The calling (sending) thread pinned for one benchmark, its affinity given back after.
class SenderPinned {
 public:
  SenderPinned() {
    pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
    pinCurrentThread(loopCpu(0));
  }
  ~SenderPinned() { pthread_setaffinity_np(pthread_self(), sizeof saved, &saved); }

 private:
  cpu_set_t saved;
};

inline bool readAll(int s, uint8_t* b, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(s, b + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

inline bool writeAll(int s, const uint8_t* b, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(s, b + done, n - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace vxbench
