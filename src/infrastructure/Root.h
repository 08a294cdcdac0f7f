#pragma once
// The process root as every other part of the process sees it. Code never names the root's
// concrete class; it finds the root through GlobalRoot::get() and talks to this interface.
#include "framework/object/NotificationCenter.h"
#include "framework/object/RootObjects.h"
#include "system/containers/SharedPtr.h"
#include "system/text/String.h"

class Event;
class Service;
class DeferredDelegates;
class Services;
class SignalBlocks;
class PushConnectionsManager;
class HttpServer;
namespace Vexa {
class MainExecution;
}

// Marking an object as changed (setObjectAsDirty) comes with these declarations: the root's
// notification center delivers the change to its listeners.
class Root : public RootObjects {
 public:
  using RootObjects::RootObjects;

  // Signalled once, when the root has shut down.
  virtual Event& getClosedEvent() = 0;
  // The instance of "Plugin/Service", created and started on first request; null when
  // there is none.
  virtual Service* getServiceInstance(const String& name) = 0;
  // The queue on which remote commands run.
  virtual DeferredDelegates& getDelegates() = 0;
  virtual const DeferredDelegates& getDelegates() const = 0;
  // The services registry, null before the root started.
  virtual const Services* getServices() const = 0;
  virtual Services* getServices() = 0;
  virtual const SignalBlocks& getSignalBlocks() const = 0;
  virtual SignalBlocks& getSignalBlocks() = 0;
  virtual void SetRodiZOWebServerPort(int port) = 0;
  // Null before the manager exists.
  virtual const PushConnectionsManager* getPushConnectionsManager() const = 0;
  virtual PushConnectionsManager* getPushConnectionsManager() = 0;
  // Empty when no object server runs.
  virtual Vexa::SharedPtr<HttpServer> getHttpServer() const = 0;
  // Made on first use.
  virtual NotificationCenter* getNotificationCenter() = 0;
  virtual bool isSimulationRunning() const = 0;
  // Writes the root's addresses to "root.info".
  virtual void saveInfosToFile() = 0;
  // Asks the node root to end this process's session / to re-activate the session of port.
  virtual void cleanSession() = 0;
  virtual void restoreSession(int port) = 0;

  // The service instance of that name when it is a main execution, null otherwise. A
  // template only so that this header needs neither class complete; callers use the
  // defaults.
  template <class M = Vexa::MainExecution, class S = Service>
  M* getService(const String& name) {
    S* service = getServiceInstance(name);
    if (!service) return nullptr;
    const Descriptor* type = service->getDescriptor();
    return type && type->isADescriptor(M::getClassDescriptor()) ? static_cast<M*>(service) : nullptr;
  }
};
