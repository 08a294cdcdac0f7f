#pragma once
// A process root published over HTTP, as the object-server tools run one: the server listens,
// the root is named after it ("<host:port>/resources/root"), requests run on the root's
// deferred-command thread. Open, fill the root, serve, and close at the end.
#include <cstring>
#include <memory>

#include "framework/object/DeferredDelegates.h"
#include "framework/object/RootObjects.h"
#include "network/HttpServer.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace tools {

class PublishedRoot {
 public:
  PublishedRoot() = default;
  PublishedRoot(const PublishedRoot&) = delete;
  PublishedRoot& operator=(const PublishedRoot&) = delete;
  ~PublishedRoot() { close(); }

  // Listens on port (0: one the system chooses) and makes the root; false when the port
  // cannot be had.
  bool open(int port, int minimumProtocol = HttpServer::MINIMUM_PROTOCOL_VERSION,
            int maximumProtocol = HttpServer::MAXIMUM_PROTOCOL_VERSION) {
    NetworkInterfaceManager::edit().initialize();
    opened = true;
    server = new HttpServer(minimumProtocol, maximumProtocol);
    if (server->initialize(port) == STATUS_FAILURE) return false;
    rootObject = std::make_unique<RootObjects>(server->getName() + "/resources/root");
    return true;
  }
  // Starts the deferred commands and accepts clients; false when either cannot start.
  bool serve(PushConnectionsManager* pushConnections) {
    return delegates.startAutoProcessing() == STATUS_SUCCESS &&
           server->acceptClients(rootObject.get(), &delegates, pushConnections) == STATUS_SUCCESS;
  }
  // Ends every connection, then the command thread, then the root's objects. Once.
  void close() {
    if (!opened) return;
    opened = false;
    if (server) server->shutdown();
    delegates.stopAutoProcessing();
    if (rootObject) rootObject->deleteAllObjects();
    rootObject.reset();
    server = Vexa::SharedPtr<HttpServer>();
    NetworkInterfaceManager::edit().cleanup();
  }

  // Before serve.
  HttpServer& http() { return *server; }
  RootObjects& root() { return *rootObject; }
  DeferredDelegates& commands() { return delegates; }
  int port() const { return server->getPort(); }
  // Why open failed: the listening socket's errno.
  const char* failure() const {
    const int e = server ? server->getSocketServer().getFailure() : 0;
    return e ? std::strerror(e) : "unknown reason";
  }

 private:
  bool opened = false;
  Vexa::SharedPtr<HttpServer> server;
  std::unique_ptr<RootObjects> rootObject;
  DeferredDelegates delegates;
};

}  // namespace tools
