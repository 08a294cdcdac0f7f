// vx_dataex handler: a sink of the per-type transfer handler fed by one connection per
// TYPE:CORE entry; entry k delivers the value k + 1 of its type from "src<k>". Prints the
// exported layout, the destination block after one transfer and the block's size.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/GenericTypeHandlerBase.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/Serializer.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

const char* const USAGE =
    "  vx_dataex handler [--per-core] --assign TYPE:CORE[,TYPE:CORE...]\n"
    "                         a transfer-handler sink, one value per entry, laid out and transferred once";

// The sink's connections only stand for the records they deliver.
class SinkConnection : public Vexa::Connection {
 public:
  explicit SinkConnection(Vexa::ConnectionGroup& group) : Connection(group) {}
  void transfer() override {}
};

class Sink : public GenericTypeHandlerBase {
 public:
  template <class T>
  void deliver(Vexa::Connection* connection, const T* source, int k) {
    addConnectionInfo(connection, source, String::format("src%0", k), String::format("dst%0", k), String());
  }
};

// Entry k's value, k + 1 of type T, as the last bytes of an allocation of its own so that an
// overrun shows under the address sanitizer.
template <class T>
std::unique_ptr<unsigned char[]> deliver(Sink& sink, Vexa::Connection* connection, int k) {
  auto storage = std::make_unique<unsigned char[]>(sizeof(T));
  T value = T(k + 1);
  std::memcpy(storage.get(), &value, sizeof(T));
  sink.deliver(connection, reinterpret_cast<const T*>(storage.get()), k);
  return storage;
}

using DeliverFunction = std::unique_ptr<unsigned char[]> (*)(Sink&, Vexa::Connection*, int);
// By position in the handler's type order.
const DeliverFunction addEntry[GenericTypeHandlerBase::TYPE_COUNT] = {
    deliver<double>, deliver<unsigned long long>, deliver<long long>, deliver<float>,
    deliver<unsigned int>, deliver<int>, deliver<unsigned short>, deliver<short>,
    deliver<unsigned char>, deliver<signed char>, deliver<char>, deliver<bool>};

struct Entry {
  int type;  // position in the handler's type order
  int core;
};

int typeIndex(const std::string& name) {
  for (int i = 0; i < GenericTypeHandlerBase::TYPE_COUNT; ++i)
    if (name == GenericTypeHandlerBase::mSupportedTypesDesc[i].get()) return i;
  return -1;
}

bool parseAssign(const std::string& text, std::vector<Entry>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    size_t colon = item.find(':');
    long core = 0;
    if (colon == std::string::npos || !vx_dataex::parseArgument(item.c_str() + colon + 1, 0, 1023, core)) return false;
    int type = typeIndex(item.substr(0, colon));
    if (type < 0) return false;
    out.push_back(Entry{type, int(core)});
    start = comma + 1;
  }
  return !out.empty();
}

int run(int argc, char** argv) {
  bool perCore = false;
  std::vector<Entry> entries;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--per-core") {
      perCore = true;
    } else if (option == "--assign" && i + 1 < argc) {
      if (!parseAssign(argv[++i], entries))
        return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex handler: bad assignment \"%s\"", argv[i]);
    } else {
      return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex handler: unknown option \"%s\"",
                                    option.c_str());
    }
  }
  if (entries.empty())
    return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex handler: %s", "--assign is required");

  vx_dataex::StderrLog log;
  Sink sink;
  sink.mPerCoreTransfer = perCore;
  Vexa::ConnectionGroup group(nullptr);
  std::vector<std::unique_ptr<SinkConnection>> connections;
  std::vector<std::unique_ptr<unsigned char[]>> sources;
  for (size_t k = 0; k < entries.size(); ++k) {
    connections.push_back(std::make_unique<SinkConnection>(group));
    sources.push_back(addEntry[entries[k].type](sink, connections.back().get(), int(k)));
  }
  for (size_t k = 0; k < entries.size(); ++k) sink.AssignConnectionToCore(connections[k].get(), entries[k].core);

  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  sink.GetConsolidatedConnectionsInfos(infos);
  String json;
  if (instanceToString(Instance(&infos, DescriptorHelper<List<GenericTypeHandlerBase::ConnectionInfo>>::getDescriptor()),
                       json) != STATUS_SUCCESS) {
    std::fprintf(stderr, "vx_dataex handler: the layout could not be written\n");
    return 1;
  }
  const U32 size = GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(infos);
  std::unique_ptr<unsigned char[]> block(new unsigned char[size ? size : 1]());
  sink.mDestination = block.get();
  if (perCore) {
    for (const GenericTypeHandlerBase::ActiveCoreInfo& active : sink.mActiveCores) sink.PerCoreTransfer(active.mCore);
  } else {
    sink.TransferData();
  }
  std::printf("infos %s\nblock ", json.get());
  for (U32 i = 0; i < size; ++i) std::printf("%02x", block[i]);
  std::printf("\nsize %u\n", size);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const vx_dataex::DataexCommand command("handler", USAGE, run);

}  // namespace
