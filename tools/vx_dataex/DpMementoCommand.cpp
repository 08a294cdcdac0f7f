// vx_dataex dp-memento NAME: a data-point translator (path "probe", direction "in", type
// "parameter", UI name "Probe") whose handler is the object NAME resolves to, locally or in
// another process ("host:port/resources/root/..."). Prints "memento <JSON>", then
// "handlerMemento <JSON>", or "handlerMemento -1" and exits 1 when the handler cannot be read.
// With --reread it then prints "waiting" and, once a line comes on standard input, reads the
// handler again through the same handle (a server that died meanwhile answers -1).
#include <cstdio>
#include <cstring>

#include "exchange/DataPointTranslator.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "common/LocalServer.h"
#include "network/RemoteObjectsManager.h"
#include "system/core/CommandLine.h"
#include "system/ipc/NetworkInterfaceManager.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

using Vexa::MementoData;

void print(const char* label, MementoData& memento) {
  String json;
  instanceToString(Instance(&memento, DescriptorHelper<MementoData>::getDescriptor()), json);
  std::printf("%s %s\n", label, json.get());
}

// Prints the handler's memento; false when it cannot be read.
bool printHandlerMemento(Vexa::DataPointTranslator& probe) {
  MementoData handlerMemento;
  if (probe.getHandlerMemento(handlerMemento) == STATUS_FAILURE) {
    std::printf("handlerMemento -1\n");
    return false;
  }
  print("handlerMemento", handlerMemento);
  return true;
}

int run(int argc, char** argv) {
  const bool reread = argc == 2 && std::strcmp(argv[1], "--reread") == 0;
  if (argc != 1 && !reread)
    return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex dp-memento: NAME [--reread] expected");
  vx_dataex::StderrLog log;
  NetworkInterfaceManager::edit().initialize();
  // A server on loop-back only is reached through loop-back names.
  const Name name{String(argv[0])};
  const String host = name.getOwnerHost();
  if (tools::isLoopbackHost(std::string(host.get(), size_t(host.getCount()))))
    tools::keepLoopbackNamesFor(name.getOwnerHostPort());
  RemoteObjectsManager::registerSearch();
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);
  int result = 0;
  {
    const ObjectPtr handler(name.toString());
    Vexa::DataPointTranslator probe("probe", handler, "in", "parameter", "Probe", "", "");
    MementoData memento;
    probe.getMemento(memento);
    print("memento", memento);
    result = printHandlerMemento(probe) ? 0 : 1;
    if (reread) {
      std::printf("waiting\n");
      std::fflush(stdout);
      char line[64];
      if (!std::fgets(line, sizeof line, stdin)) std::clearerr(stdin);
      result = printHandlerMemento(probe) ? 0 : 1;
    }
  }
  NetworkInterfaceManager::edit().cleanup();
  return result;
}

const vx_dataex::DataexCommand command("dp-memento", "  vx_dataex dp-memento NAME [--reread]", run);

}  // namespace
