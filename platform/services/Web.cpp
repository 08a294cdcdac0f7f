// Plug-in "Web": one service "Server", looked up by the root once its HTTP server is bound. It
// starts the server's accept loop on the root's objects, command queue and push connections,
// so that a root answers over HTTP (and reaches its shared-memory "connect") only when this
// plug-in lies in the Services folder beside its executable.
#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Plugin.h"
#include "network/HttpServer.h"
#include "system/core/Log.h"

namespace {

class WebServer : public Service {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<WebServer, Service>::build("WebServer", [](auto&) {});
  }
  Status initialize() override {
    Root* root = GlobalRoot::get();
    if (!root) return STATUS_FAILURE;
    Vexa::SharedPtr<HttpServer> server = root->getHttpServer();
    if (!server) {
      Log::error("Web/Server: the root has no HTTP server");
      return STATUS_FAILURE;
    }
    return server->acceptClients(root, &root->getDelegates(), root->getPushConnectionsManager());
  }
  // The root's shutdown stops the server.
  Status uninitialize() override { return STATUS_SUCCESS; }
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) { return WebServer::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE; }

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Server";
  info.category = "Web";
  info.description = "Serves the root's objects over HTTP";
  info.className = "WebServer";
  info.autorun = false;
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Server") return STATUS_FAILURE;
  *instance = new WebServer();
  return STATUS_SUCCESS;
}
}
