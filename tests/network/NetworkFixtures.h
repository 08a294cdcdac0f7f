#pragma once
// Loop-back socket pairs and raw HTTP clients for the network tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "system/ipc/Server.h"
#include "system/ipc/Socket.h"

namespace nettest {

// A raw client socket on 127.0.0.1 (from the given local address), closed on destruction.
class RawClient {
 public:
  explicit RawClient(int port, const char* from = nullptr) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Bytes until the peer closes or timeoutMs pass without any.
  std::string readAll(int timeoutMs = 20000) { return readAtLeast(std::string::npos, timeoutMs); }
  // Reads until out holds at least n bytes (or the peer ends, or timeoutMs pass).
  std::string readAtLeast(size_t n, int timeoutMs = 20000) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }
  // Whether the peer closed (end of stream, or a reset) within timeoutMs.
  bool closedByPeer(int timeoutMs = 20000) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  int handle() const { return fd; }
  bool isConnected() const { return connected; }

 private:
  int fd = -1;
  bool connected = false;
};

// A connected pair over loop-back: `server` accepted, `client` opened.
struct SocketPair {
  Server listener;
  Socket accepted;
  Socket client;
  SocketPair() {
    listener.initialize(0, true, String("127.0.0.1"));
    listener.start(1);
    client.open(String("127.0.0.1"), listener.getListenPort(), String(""));
    listener.serve(accepted);
  }
};

inline long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace nettest

#include <cstdlib>

#include "network/HttpServer.h"

namespace nettest {

// Every name on loop-back, and the server bound there only.
inline void useLoopback() {
  setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
  setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
}

// A request that every server answers without an object tree, and its reply.
inline const std::string PROBE = "POST /protocol HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
inline const std::string PROBE_REPLY =
    "HTTP/1.1 501 Method Not Implemented\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\n"
    "Content-Length: 0\r\n\r\n";

// A server accepting on a free loop-back port, shut down on destruction.
struct RunningServer {
  Vexa::SharedPtr<HttpServer> server;
  int port = -1;
  explicit RunningServer(const HttpServer::Limits& limits = HttpServer::Limits(), Objects* objects = nullptr,
                         PushConnectionsManager* manager = nullptr) {
    useLoopback();
    server = new HttpServer(HttpServer::MINIMUM_PROTOCOL_VERSION, HttpServer::MAXIMUM_PROTOCOL_VERSION);
    server->setLimits(limits);
    if (server->initialize(0) == STATUS_SUCCESS && server->acceptClients(objects, nullptr, manager) == STATUS_SUCCESS)
      port = server->getPort();
  }
  ~RunningServer() { server->shutdown(); }
  // Sends the probe on a new connection of the client and reads its reply.
  std::string probe(RawClient& client) {
    client.send(PROBE);
    return client.readAtLeast(PROBE_REPLY.size());
  }
};

}  // namespace nettest
