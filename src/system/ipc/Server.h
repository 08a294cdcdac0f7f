#pragma once
// A listening TCP (IPv4) socket.
#include <atomic>

#include "system/ipc/Socket.h"

class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds port (0: a free one) on the bind address (VX_BIND_ADDRESS, else 0.0.0.0); reuse sets
  // SO_REUSEADDR. -1 when the port is taken.
  Status initialize(int port, bool reuse);
  // The same on the given address (the ring monitors use "127.0.0.1").
  Status initialize(int port, bool reuse, const String& address);
  Status start(int backlog);
  // Blocks until a connection arrives and hands it to socket; -1 on failure or after close.
  Status serve(Socket& socket);
  int getListenPort() const;
  // The errno of the last initialize or start that failed (EINVAL for a port or address that is
  // not one), 0 while none did: what a program tells its user.
  int getFailure() const { return failure; }
  // The listening descriptor (-1 when none), for waiting on it beside other descriptors.
  int getHandle() const { return handle.load(); }
  // Wakes a thread blocked in serve and makes later serves fail; the descriptor is kept until
  // close.
  void shutdown();
  void close();

 private:
  std::atomic<int> handle{-1};
  int failure = 0;
  std::atomic<bool> stopped{false};
};
