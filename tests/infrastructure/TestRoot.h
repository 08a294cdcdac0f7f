#pragma once
// A stand-in process root and its holder for tests, until the real root exists. The root
// answers with what the test put in it; the holder registers itself in the root slot.
#include "framework/object/DeferredDelegates.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Root.h"
#include "infrastructure/SignalBlocks.h"
#include "network/HttpServer.h"
#include "system/threads/Event.h"

class TestRoot : public Root {
 public:
  TestRoot() : Root("root") {}

  Event& getClosedEvent() override { return closedEvent; }
  Service* getServiceInstance(const String&) override { return nullptr; }
  DeferredDelegates& getDelegates() override { return delegates; }
  const DeferredDelegates& getDelegates() const override { return delegates; }
  const Services* getServices() const override { return services; }
  Services* getServices() override { return services; }
  const SignalBlocks& getSignalBlocks() const override { return signalBlocks; }
  SignalBlocks& getSignalBlocks() override { return signalBlocks; }
  void SetRodiZOWebServerPort(int port) override { webServerPort = port; }
  const PushConnectionsManager* getPushConnectionsManager() const override { return nullptr; }
  PushConnectionsManager* getPushConnectionsManager() override { return nullptr; }
  Vexa::SharedPtr<HttpServer> getHttpServer() const override { return httpServer; }
  NotificationCenter* getNotificationCenter() override { return nullptr; }
  bool isSimulationRunning() const override { return false; }
  void saveInfosToFile() override {}
  void cleanSession() override {}
  void restoreSession(int) override {}

  Event closedEvent;
  DeferredDelegates delegates;
  Services* services = nullptr;
  SignalBlocks signalBlocks;
  int webServerPort = -1;
  Vexa::SharedPtr<HttpServer> httpServer;
};

class TestGlobalRoot : public BaseGlobalRoot {
 public:
  Root* getAsRoot() override { return &root; }
  bool isInitialized() const override { return true; }

  // A new holder, registered in the slot; the slot lets go of it with the last pointer.
  static Vexa::SharedPtr<TestGlobalRoot> install() {
    Vexa::SharedPtr<TestGlobalRoot> holder(new TestGlobalRoot());
    setGlobalRoot(holder);
    return holder;
  }

  TestRoot root;
};
