#pragma once
// An object server on loopback for the resource tests: the demo tree (calc, pump) under
// "127.0.0.1:P/resources/root", a "vault" whose closed members no peer may write or call,
// the root's command thread, and raw-socket clients that read whole replies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/object/DeferredDelegates.h"
#include "network/HttpServer.h"
#include "system/core/Commands.h"
#include "vx_objserver/ObjServerTree.h"

namespace ResourceTest {

// Members a peer must not reach: a closed field, a closed method and a structure whose own
// members are open but which is itself closed.
class Vault : public Object {
 public:
  struct Inner {
    I32 depth = 3;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Inner>::build("ResourceTest::Vault::Inner",
                                                  [](auto& b) { b.field("depth", &Inner::depth); });
    }
  };
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  String secret = "kept";
  String open = "free";
  Inner inner;
  List<I32> codes;
  int opened = 0;

  Status unlock(int* out) {
    *out = ++opened;
    return STATUS_SUCCESS;
  }
  Status knock(int* out) {
    *out = 1;
    return STATUS_SUCCESS;
  }
  // Keeps what it was told.
  Status echo(String words, int* out) {
    heard = words;
    *out = words.getCount();
    return STATUS_SUCCESS;
  }
  String heard;

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Vault, Object>::build("ResourceTest::Vault", [](auto& b) {
      b.field("secret", &Vault::secret)->remoteWritable = false;
      b.field("open", &Vault::open);
      b.field("inner", &Vault::inner)->remoteWritable = false;
      b.field("codes", &Vault::codes)->remoteWritable = false;
      MethodBuilder unlock;
      unlock.create(&Vault::unlock);
      b.descriptor().addMethod("unlock", unlock)->remoteCallable = false;
      MethodBuilder knock;
      knock.create(&Vault::knock);
      b.descriptor().addMethod("knock", knock);
      MethodBuilder echo;
      echo.create(&Vault::echo);
      b.descriptor().addMethod("echo", echo);
    });
  }
};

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

// The replies the resource handlers write.
inline std::string uncached(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nServer: VexaHttpServer/1.0\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control:no-cache\r\n\r\n" + body;
}
inline std::string plain(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nServer: VexaHttpServer/1.0\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}
inline std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

class ResourceServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Names and traffic stay on loopback.
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
  }

  void SetUp() override {
    server = new HttpServer(1, 3);
    ASSERT_EQ(server->initialize(0), STATUS_SUCCESS);
    name = text(server->getName());
    root = std::make_unique<RootObjects>(server->getName() + "/resources/root");
    tree = std::make_unique<ObjServer::Tree>(*root);
    vault = root->createChildObject<Vault>(Name("vault"));
    ASSERT_EQ(delegates.startAutoProcessing(), STATUS_SUCCESS);
    ASSERT_EQ(server->acceptClients(root.get(), &delegates, tree->pushConnections), STATUS_SUCCESS);
  }

  void TearDown() override {
    if (server) server->shutdown();
    delegates.stopAutoProcessing();
    if (root) root->deleteAllObjects();
  }

  // What the tree's command interface answers to a command line, run here directly.
  std::string command(const std::string& line, Status* status = nullptr) {
    String reply;
    Status s = Commands::run(String(line.c_str()), reply);
    if (status) *status = s;
    return text(reply);
  }

  int port() const { return server->getPort(); }
  std::string objectName(const std::string& path) const { return name + "/resources/root/" + path; }

  Vexa::SharedPtr<HttpServer> server;
  std::string name;
  DeferredDelegates delegates;
  std::unique_ptr<RootObjects> root;
  std::unique_ptr<ObjServer::Tree> tree;
  Vault* vault = nullptr;
};

}  // namespace ResourceTest
