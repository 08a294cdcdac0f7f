// Service plug-in "ObjServerTree": one service "Tree", started with the services, that
// publishes the object-server demo's tree (calc, spare, pump, recorder) under the process
// root, so that the clients written against the demo run against any root that finds the
// library in its "Services" folder. The root's own push-connections manager serves the
// recorder. Beside them "changes" listens to the change notifications of other processes.
// Its stop deletes the objects it made; both are logged.
#include <mutex>
#include <vector>

#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Plugin.h"
#include "system/core/Log.h"
#include "vx_objserver/ObjServerTree.h"

namespace {

// A listener of notification centers: "objectChanged" keeps each name it is given, and the
// read-only "received" shows them in arrival order, each followed by ';'. Calls and reads come
// on different threads.
class Changes : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Changes, Object>::build("ObjServer::Changes", [](auto& b) {
      MethodBuilder changed;
      changed.create(&Changes::objectChanged);
      b.descriptor().addMethod("objectChanged", changed);
      Field* received = b.template virtualField<String>("received");
      received->setCustomGetter(&Changes::getReceived);
      received->remoteWritable = false;
      received->uiParameters = Field::VISIBLE | Field::READ_ONLY;
    });
  }

  Status objectChanged(const String& name) {
    std::lock_guard<std::mutex> hold(lock);
    received.append(name);
    received.append(';');
    return STATUS_SUCCESS;
  }
  Status getReceived(String& out) {
    std::lock_guard<std::mutex> hold(lock);
    out = received;
    return STATUS_SUCCESS;
  }

 private:
  std::mutex lock;
  String received;
};

class TreeService : public Service {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<TreeService, Service>::build("ObjServer::TreeService", [](auto&) {});
  }

  Status initialize() override {
    Root* root = GlobalRoot::get();
    if (!root) return STATUS_FAILURE;
    ObjServer::Tree tree(*root, false);
    Changes* changes = root->createChildObject<Changes>(Name("changes"));
    for (Object* object : {static_cast<Object*>(tree.calc), static_cast<Object*>(tree.spare),
                           static_cast<Object*>(tree.pump), static_cast<Object*>(tree.recorder),
                           static_cast<Object*>(changes)})
      made.emplace_back(object);
    Log::info("ObjServerTree: published under %0", root->getName().getFullName());
    return STATUS_SUCCESS;
  }

  Status uninitialize() override {
    Root* root = GlobalRoot::get();
    for (Link<Object>& object : made)
      if (root && object) root->deleteObject(object.edit());
    made.clear();
    Log::info("ObjServerTree: withdrawn");
    return STATUS_SUCCESS;
  }

 private:
  // Links: an object the tree deleted first is skipped.
  std::vector<Link<Object>> made;
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) {
  return TreeService::getClassDescriptor() && Changes::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE;
}

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Tree";
  info.category = "Samples";
  info.description = "Publishes the object-server demo's tree under the process root";
  info.className = "ObjServer::TreeService";
  info.autorun = true;
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Tree") return STATUS_FAILURE;
  *instance = new TreeService();
  return STATUS_SUCCESS;
}
}
