#pragma once
// A process root for acquisition tests: a test root whose services are the real registry over
// the "Services" folder beside the test program, so that "DataAcquisition/DataAcquisition" is
// the plug-in's service. The holder is registered in the root slot for the fixture's life.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "acquisition/Acquisition.h"
#include "acquisition/AcquisitionSourceCreator.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/Plugin.h"
#include "infrastructure/Services.h"
#include "infrastructure/TestRoot.h"

namespace acqtest {

class ServicesRoot : public TestRoot {
 public:
  Service* getServiceInstance(const String& name) override { return services ? services->getService(name) : nullptr; }
};

class RootHolder : public BaseGlobalRoot {
 public:
  Root* getAsRoot() override { return &root; }
  bool isInitialized() const override { return true; }
  ServicesRoot root;
};

// The root (with or without the plug-in registry) while it lives; the tree goes with it.
class AcqRoot {
 public:
  explicit AcqRoot(bool withServices = true) : holder(new RootHolder()) {
    BaseGlobalRoot::setGlobalRoot(holder);
    if (withServices) {
      Services* services = holder->root.createChildObject<Services>(Name("services"));
      services->initialize(true);
      holder->root.services = services;
    }
  }
  ~AcqRoot() {
    holder->root.services = nullptr;
    holder->root.deleteAllObjects();
    BaseGlobalRoot::setGlobalRoot(Vexa::SharedPtr<BaseGlobalRoot>());
  }
  Root& root() { return holder->root; }

 private:
  Vexa::SharedPtr<RootHolder> holder;
};

// Waits (bounded only as a guard against a hang) until done() holds.
inline bool waitFor(const std::function<bool()>& done, int guardSeconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A write of false into the "activated" of the plug-in's first service, as a peer makes it: the
// service is uninitialised and deleted.
inline Status deactivate(AcqRoot& root, const char* plugin) {
  Plugin* found = root.root().getServices() ? root.root().getServices()->findPlugin(plugin) : nullptr;
  if (!found) return STATUS_FAILURE;
  String text("false");
  return found->setFieldInstance("services/0/activated", Instance(&text, getStringDescriptor()));
}
// The instance of the plug-in's service, or null; never made by the asking.
inline Service* instanceOfService(AcqRoot& root, const char* plugin, const char* service) {
  Plugin* found = root.root().getServices() ? root.root().getServices()->findPlugin(plugin) : nullptr;
  ServiceInfo* info = found ? found->getServiceInfo(service) : nullptr;
  return info ? info->getInstance() : nullptr;
}

inline bool readBool(Object* object, const char* field) {
  bool value = false;
  object->getFieldInstance(field, Instance(&value, DescriptorHelper<bool>::getDescriptor()));
  return value;
}

template <class T>
Instance instanceOf(T& variable) {
  return Instance(&variable, DescriptorHelper<T>::getDescriptor());
}

}  // namespace acqtest
