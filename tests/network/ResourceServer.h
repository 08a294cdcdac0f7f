#pragma once
// An object server on loopback for the resource tests: the demo tree (calc, pump) under
// "127.0.0.1:P/resources/root", a "vault" whose closed members no peer may write or call,
// the root's command thread, and raw-socket clients that read whole replies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "framework/object/DeferredDelegates.h"
#include "network/HttpServer.h"
#include "network/LoopbackClient.h"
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
    if (onKnock) onKnock();
    *out = 1;
    return STATUS_SUCCESS;
  }
  // Runs inside "knock", on the command thread, for tests that act while a command is served.
  std::function<void()> onKnock;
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

// The types of the documents a GET asks for by format word.
constexpr const char* JSON = "application/json";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr const char* HTML = "text/html; charset=utf-8";
// The replies the resource handlers write; type is the body's Content-Type, text when none is
// given and there is a body (a reason, a name, a call's outputs).
inline std::string typeLine(const std::string& type, const std::string& body) {
  const std::string t = type.empty() && !body.empty() ? std::string(TEXT) : type;
  return t.empty() ? std::string() : "Content-Type: " + t + "\r\n";
}
inline std::string uncached(const std::string& status, const std::string& body, const std::string& type = "") {
  return "HTTP/1.1 " + status + "\r\nServer: VexaHttpServer/1.0\r\n" + typeLine(type, body) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nCache-Control:no-cache\r\n\r\n" + body;
}
inline std::string plain(const std::string& status, const std::string& body, const std::string& type = "") {
  return "HTTP/1.1 " + status + "\r\nServer: VexaHttpServer/1.0\r\n" + typeLine(type, body) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
    server->setLimits(serverLimits());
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

  // The server's limits, for a test that shortens or lifts one.
  virtual HttpServer::Limits serverLimits() const { return HttpServer::Limits(); }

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
