#pragma once
// A node root that answers from a script: a loop-back HTTP responder that speaks just enough
// of the object protocol for a registration (the connection check, name requests, the
// "registerNodeSessionWithErrorDetails" call and "validate" on the session it gave out) and
// records the requests it saw. Its outputs are written with the framework's own text forms,
// as a real node root writes them.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/object/ObjectPtr.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/TypedArguments.h"
#include "framework/serialization/Serializer.h"
#include "infrastructure/NodeSession.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"

namespace roots_test {

// The record of a session as a node root describes it: JSON, no indentation, line feeds,
// linked objects left out.
inline std::string describeSession(const Guid& id, int port) {
  NodeSession session;
  session.id = id;
  session.httpPort = port;
  session.processPath = Path("/bin/session");
  session.processId = Posix::getProcessId();
  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON);
  serializer.setIndentation(Serializer::Indentation::NONE);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  String text;
  StringStream stream(&text, 1024);
  serializer.save(Instance(&session, NodeSession::getClassDescriptor()), &stream, nullptr);
  return std::string(text.get(), size_t(text.getCount()));
}

// The wire text of an output value.
template <class T>
std::string outputText(T value) {
  TypedArgumentPointer<T> argument(&value);
  String text;
  argument.serialize(false, text);
  return std::string(text.get(), size_t(text.getCount()));
}

class ScriptedNodeRoot {
 public:
  struct Script {
    // What the registration call answers.
    int status = 0;
    // The session description; empty: a record of sessionPort.
    std::string description;
    std::vector<std::string> errors;
    int sessionPort = 0;
    // What "validate" answers.
    int validateStatus = 0;
    // The session's path in the node root as the registration names it; empty: the path of
    // the session this node root serves. Another path names nothing here.
    std::string recordPath;

    static Script refusing(std::vector<std::string> details) {
      Script s;
      s.status = -1;
      s.errors = std::move(details);
      return s;
    }
    static Script describing(std::string text) {
      Script s;
      s.description = std::move(text);
      return s;
    }
    static Script notValidating() {
      Script s;
      s.validateStatus = -1;
      return s;
    }
    static Script namingNothing() {
      Script s;
      s.recordPath = "/resources/root/sessions/gone";
      return s;
    }
  };

  ScriptedNodeRoot(int port, Script s) : port(port), script(std::move(s)) {
    if (script.description.empty()) script.description = describeSession(sessionId, script.sessionPort);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0) {
      ::close(listener);
      listener = -1;
      return;
    }
    acceptor = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedNodeRoot() {
    stopping.store(true);
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections) t.join();
    for (int fd : open) ::close(fd);
    if (listener >= 0) ::close(listener);
  }
  ScriptedNodeRoot(const ScriptedNodeRoot&) = delete;
  ScriptedNodeRoot& operator=(const ScriptedNodeRoot&) = delete;

  bool listening() const { return listener >= 0; }
  // The request lines of the registration and validation calls, and their bodies, in order.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return seen;
  }
  int count(const std::string& part) {
    int n = 0;
    for (auto& c : calls()) n += c.find(part) != std::string::npos;
    return n;
  }

  const Guid sessionId = Guid::getNew();

 private:
  void acceptLoop() {
    while (!stopping.load()) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> hold(mutex);
      open.push_back(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      size_t head = buffer.find("\r\n\r\n");
      while (head == std::string::npos) {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
        head = buffer.find("\r\n\r\n");
      }
      size_t length = 0;
      const std::string lower = lowered(buffer.substr(0, head));
      size_t at = lower.find("content-length:");
      if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
      while (buffer.size() < head + 4 + length) {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
      }
      const std::string line = buffer.substr(0, buffer.find("\r\n"));
      const std::string body = buffer.substr(head + 4, length);
      buffer.erase(0, head + 4 + length);
      const std::string reply = answer(line, body);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::string answer(const std::string& line, const std::string& body) {
    const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    if (line.rfind("GET ", 0) == 0) {
      const size_t name = target.rfind("&name");
      if (name == std::string::npos) return ok("Supported protocol versions\nminimum:1\nmaximum:3");
      const std::string path = target.substr(0, name);
      if (path != "/resources/root" && path != sessionPath()) return NOT_FOUND;
      return ok("{\"Name\":\"127.0.0.1:" + std::to_string(port) + path + "\"}");
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      seen.push_back(line + "\n" + body);
    }
    if (target == "/resources/root!registerNodeSessionWithErrorDetails") {
      List<String> errors;
      for (auto& e : script.errors) errors.pushBackItem(String(e.c_str()));
      const std::string record = "127.0.0.1:" + std::to_string(port) +
                                 (script.recordPath.empty() ? sessionPath() : script.recordPath);
      return ok(std::to_string(script.status) + "\n2>" + record + "\n3>" +
                outputText(String(script.description.c_str())) + "\n4>" + outputText(errors) + "\n");
    }
    if (target == sessionPath() + "!validate") return ok(std::to_string(script.validateStatus) + "\n");
    return NOT_FOUND;
  }

  std::string sessionPath() const { return "/resources/root/sessions/" + std::string(sessionId.toString().get()); }

  static constexpr const char* NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  static std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  const int port;
  Script script;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<int> open;
  std::vector<std::thread> connections;
  std::vector<std::string> seen;
};

}  // namespace roots_test
