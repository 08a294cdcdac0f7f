#pragma once
// The tree the object-server demo publishes: under its root "calc" (the command demo's
// calculator: a method sum(int, int, int*), a list, links and a validated field) and "pump"
// (a number, a text, an enumeration, a list of numbers, a link to calc and a method that
// sleeps), with the push-connections manager beside them.
#include "framework/ShellFixtures.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/reflection/SystemEnums.h"
#include "system/threads/Thread.h"

namespace ObjServer {

class Pump : public Object {
 public:
  static constexpr int MAX_WAIT_MS = 60000;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  F64 gain = 1.5;
  String label = "abc";
  ThreadModes mode;
  List<F64> ports;
  Link<Object> peer;

  // Holds the tree's command thread for ms milliseconds (at most a minute), as a slow call would.
  Status wait(int ms) {
    Thread::sleep(ms < 0 ? 0 : ms > MAX_WAIT_MS ? MAX_WAIT_MS : ms);
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Pump, Object>::build("ObjServer::Pump", [](auto& b) {
      b.field("gain", &Pump::gain);
      b.field("label", &Pump::label);
      b.field("mode", &Pump::mode);
      b.field("ports", &Pump::ports);
      b.field("peer", &Pump::peer);
      MethodBuilder wait;
      wait.create(&Pump::wait);
      b.descriptor().addMethod("wait", wait);
    });
  }
};

// The objects under root; the root deletes them with deleteAllObjects.
struct Tree {
  Shell::Calc* calc = nullptr;
  Pump* pump = nullptr;
  PushConnectionsManager* pushConnections = nullptr;

  explicit Tree(RootObjects& root) {
    // Every class of the tree is known before a request names it.
    (void)Shell::Gear::getClassDescriptor();
    (void)Shell::Calc::getClassDescriptor();
    (void)Pump::getClassDescriptor();
    calc = root.createChildObject<Shell::Calc>(Name("calc"));
    Shell::Part* spare = root.createChildObject<Shell::Part>(Name("spare"));
    for (I32 v : {1, 2, 3}) calc->values.pushBackItem(v);
    calc->peer = spare;
    calc->parts.pushBackItem(Link<Shell::Part>(spare));
    pump = root.createChildObject<Pump>(Name("pump"));
    pump->mode = ThreadModes::VYN;
    for (F64 p : {1.0, 2.0}) pump->ports.pushBackItem(p);
    pump->peer = calc;
    pushConnections = PushConnectionsManager::create(&root);
  }
};

}  // namespace ObjServer
