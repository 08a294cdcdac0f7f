#pragma once
// The tree the object-server demo publishes: under its root "calc" (the command demo's
// calculator: a method sum(int, int, int*), a list, links and a validated field) and "pump"
// (a number, a text, an enumeration, a list of numbers, a link to calc, a method that sleeps,
// one that calls the same method of other servers in a chain and one that echoes a text), with the push-connections
// manager and "recorder" (a number field that counts what it receives) beside them.
#include "framework/ShellFixtures.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/reflection/SystemEnums.h"
#include "network/HttpClient.h"
#include "vx_objserver/Recorder.h"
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

  // Hands the text back as its output, whatever characters it holds.
  Status echo(String text, String* out) {
    *out = text;
    return STATUS_SUCCESS;
  }

  // hops: "host:port,host:port,...". Calls chain on the first server with the other hops and
  // the same ms, through a client of its own, and waits for the reply; with no hops left it
  // sleeps ms as wait does. -1 when that call fails or the chain failed further on.
  Status chain(String hops, int ms) {
    if (hops.isEmpty()) return wait(ms);
    Integer comma = hops.findIndexOfFirst(',');
    const String first = comma < 0 ? hops : hops.getSubString(0, comma);
    const String rest = comma < 0 ? String() : hops.getSubString(comma + 1);
    Integer colon = first.findIndexOfLast(':');
    int port = 0;
    if (colon <= 0 || !stringToValue(first.getSubString(colon + 1), port) || port <= 0 || port > 65535)
      return VX_REPORT(STATUS_FAILURE, "a hop of host:port");
    HttpClient client(HttpProtocol::getClientVersion());
    // Every hop waits for the ones after it, which end after the last one's sleep.
    client.setCommandTimeOut(2 * MAX_WAIT_MS);
    if (client.connect(first.getSubString(0, colon), port) != STATUS_SUCCESS) return STATUS_FAILURE;
    String output;
    const String arguments = String::format("json:{\"List<String>\":[\"%0\",\"%1\"]}", rest, ms);
    if (client.sendCommand("PATCH", "/resources/root/pump!chain", arguments, output) != STATUS_SUCCESS)
      return STATUS_FAILURE;
    // The reply's first line is the remote call's own status.
    return output.beginsWith("0\n") ? STATUS_SUCCESS : STATUS_FAILURE;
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
      MethodBuilder chain;
      chain.create(&Pump::chain);
      b.descriptor().addMethod("chain", chain);
      MethodBuilder echo;
      echo.create(&Pump::echo);
      b.descriptor().addMethod("echo", echo);
    });
  }
};

// The objects under root; the root deletes them with deleteAllObjects. A process root has a
// push-connections manager of its own: with ownPushConnections false none is made.
struct Tree {
  Shell::Calc* calc = nullptr;
  Shell::Part* spare = nullptr;
  Pump* pump = nullptr;
  Recorder* recorder = nullptr;
  PushConnectionsManager* pushConnections = nullptr;

  explicit Tree(RootObjects& root, bool ownPushConnections = true) {
    // Every class of the tree is known before a request names it.
    (void)Shell::Gear::getClassDescriptor();
    (void)Shell::Calc::getClassDescriptor();
    (void)Pump::getClassDescriptor();
    (void)Recorder::getClassDescriptor();
    calc = root.createChildObject<Shell::Calc>(Name("calc"));
    spare = root.createChildObject<Shell::Part>(Name("spare"));
    for (I32 v : {1, 2, 3}) calc->values.pushBackItem(v);
    calc->peer = spare;
    calc->parts.pushBackItem(Link<Shell::Part>(spare));
    pump = root.createChildObject<Pump>(Name("pump"));
    pump->mode = ThreadModes::VYN;
    for (F64 p : {1.0, 2.0}) pump->ports.pushBackItem(p);
    pump->peer = calc;
    recorder = root.createChildObject<Recorder>(Name("recorder"));
    if (ownPushConnections) pushConnections = PushConnectionsManager::create(&root);
  }
};

}  // namespace ObjServer
