#pragma once
// A raw HTTP client on loop-back for tests: one connection, whole requests written, whole
// replies read back, so that a test sees exactly what a server sends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ResourceTest {

// One connection; each call writes a request and reads one whole reply.
class Client {
 public:
  explicit Client(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  // The head (up to and with its empty line) and the Content-Length bytes after it; an
  // empty head when the connection ended or stayed silent.
  std::string readReply(std::string* body = nullptr) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::string();
    std::string head = pending.substr(0, end + 4);
    size_t at = head.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (pending.size() < head.size() + length)
      if (!fill()) return std::string();
    if (body) *body = pending.substr(head.size(), length);
    pending.erase(0, head.size() + length);
    return head;
  }
  // The whole reply of one request: head and body.
  std::string request(const std::string& method, const std::string& url, const std::string& headers = "",
                      const std::string& content = "") {
    std::string text = method + " " + url + " HTTP/1.1\r\n" + headers;
    if (!content.empty()) text += "Content-Length: " + std::to_string(content.size()) + "\r\n";
    send(text + "\r\n" + content);
    std::string body;
    std::string head = readReply(&body);
    return head + body;
  }

  bool connected = false;

 private:
  bool fill() {
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, size_t(n));
    return true;
  }
  int fd = -1;
  std::string pending;
};

}  // namespace ResourceTest
