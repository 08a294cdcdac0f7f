#pragma once
// A connected TCP (IPv4) socket. The descriptor is close-on-exec, TCP_NODELAY is set, and
// writes never raise SIGPIPE. The handle is atomic: one thread may shut the socket down to
// wake another that waits on it.
#include <atomic>

#include "system/text/String.h"

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // host: dotted IPv4 or a name (first IPv4 address); localInterface "" means any.
  Status open(const String& host, int port, const String& localInterface);
  // The same, giving up when the host has not accepted within timeoutMs (-1: the system's own
  // limit, which for an unreachable host is minutes).
  Status open(const String& host, int port, const String& localInterface, int timeoutMs);
  // nonBlocking: what is there now (0 with bytesRead 0 when nothing). Peer end or error:
  // -1 and the socket is closed.
  Status read(void* buffer, int size, int& bytesRead, bool nonBlocking);
  // Writes all n bytes.
  Status write(const void* data, int n);
  // The same, failing when the peer has not taken all n bytes within timeoutMs (-1: no limit);
  // what was sent of them by then stays sent. A wakeHandle (-1: none) that becomes readable
  // ends the wait at once with a failure: a server that stops never waits for a peer that
  // does not read.
  Status write(const void* data, int n, int timeoutMs, int wakeHandle = -1);
  // 0 with ready when bytes can be read; -1 on time-out, on the peer's end and on error.
  // ms -1 waits without limit.
  Status waitForData(bool& ready, int ms);
  void close();
  // Shuts both directions down first, so that a thread waiting on the socket wakes.
  void forceClose();
  // Wakes any waiter and makes later operations fail, but keeps the descriptor until close,
  // so that a thread still using the number never meets a reused one.
  void shutdown();
  // Ends our sending side only (the peer reads the end of the stream); reading goes on.
  void shutdownSend();
  Status getClientAddr(String& ip, int& port) const;
  // The peer's user id (Unix credentials are not available over TCP, so this looks the
  // connection up in the kernel's socket table); -1 when unknown.
  long getPeerUid() const;
  bool isOpen() const { return handle.load() >= 0; }
  int getHandle() const { return handle.load(); }

  // For Server: takes an accepted descriptor.
  void adopt(int fd);
  // Gives the descriptor up without closing it, to hand it to another Socket; -1 when none.
  int release() { return handle.exchange(-1); }

 private:
  std::atomic<int> handle{-1};
};
