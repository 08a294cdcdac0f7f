// vx_syncmgr remote PORT connect|disconnect: a tool-side client of "vx_syncmgr serve --run" on
// this machine, over HTTP, as the platform's tools drive a model: it asks the manager's
// translator for the loop-back exchanger ["self", "loop1", "Loop"] (initialising it when it
// connects), restores the data points "m/counter" of the model and "m/in" of the exchanger,
// and connects or disconnects the pair. Prints each reply ("METHOD STATUS [OUTPUT]"); exit 0
// when every call succeeded, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/LocalServer.h"
#include "framework/object/Memento.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "network/RemoteObjectsManager.h"
#include "system/core/CommandLine.h"
#include "system/ipc/NetworkInterfaceManager.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

// Prints the reply of one call; true when it succeeded.
bool reply(const char* method, Status status, const String* output = nullptr) {
  if (output)
    std::printf("%s %d %s\n", method, int(status), output->get());
  else
    std::printf("%s %d\n", method, int(status));
  std::fflush(stdout);
  return status != STATUS_FAILURE;
}

int run(int argc, char** argv) {
  long port = 0;
  char* end = nullptr;
  if (argc == 2) port = std::strtol(argv[0], &end, 10);
  if (argc != 2 || !*argv[0] || *end || port <= 0 || port > 65535)
    return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr remote: PORT connect|disconnect expected");
  const bool connecting = std::strcmp(argv[1], "connect") == 0;
  if (!connecting && std::strcmp(argv[1], "disconnect") != 0)
    return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr remote: connect or disconnect, not %s",
                                  argv[1]);
  Log::setDefaultStderrLevels(Log::ERROR);
  NetworkInterfaceManager::edit().initialize();
  tools::keepLoopbackNamesFor(int(port));
  RemoteObjectsManager::registerSearch();

  const String at = String::format("127.0.0.1:%0", Integer(port));
  ObjectRef translator = ObjectPtrsManager::getPointer(
      Name(String::format("%0/resources/root/sync_exchanger_manager/translator", at)),
      ObjectPtrsManager::Protocol::REMOTE);
  if (!translator) {
    std::fprintf(stderr, "vx_syncmgr remote: no manager translator answers at %s\n", at.get());
    return 1;
  }
  List<String> id;
  for (const char* item : {"self", "loop1", "Loop"}) id.pushBackItem(item);
  String exchanger;
  if (!reply("createSyncExchanger", translator.call("createSyncExchanger", id, &exchanger), &exchanger)) return 1;
  if (connecting) {
    // Started with the base configuration: the loop-back then finds the model's points.
    const String config("[{\"version\":2},{\"Vexa::SyncExchangerConfig\":{}}]");
    String started;
    const Status status = translator.call("initSyncExchanger", exchanger, config, &started);
    if (!reply("initSyncExchanger", status, &started)) return 1;
  }

  Vexa::MementoData counterMemento, inMemento;
  counterMemento.insertItem("path", "m/counter");
  inMemento.insertItem("path", "m/in");
  String master, slave;
  if (!reply("restoreObject", translator.call("restoreObject", counterMemento, &master), &master)) return 1;
  ObjectRef exchangerTranslator = ObjectPtrsManager::getPointer(Name(exchanger), ObjectPtrsManager::Protocol::REMOTE);
  if (!reply("restoreObject", exchangerTranslator.call("restoreObject", inMemento, &slave), &slave)) return 1;

  const Vexa::MementoData properties;
  const char* method = connecting ? "connect" : "disconnect";
  return reply(method, translator.call(method, master, slave, properties)) ? 0 : 1;
}

const vx_syncmgr::SyncmgrCommand command("remote", "  vx_syncmgr remote PORT connect|disconnect", run);

}  // namespace
