// vx_syncmgr trace [--steps N]: a manager with exchanger A of type "VexaBoards" (priority 90)
// and B of type "myio" (50), output connections A1 and A2 in A's group and B1 in B's, made by
// the exchangers' own connection creation and handed to the manager in the order B1, A1, A2.
// Each step prints "step K: " and the calls the exchangers saw: begin(X), wait(X), a
// connection's name (with "*" while its group's last-of-step flag is raised), ready(X),
// afterIO(X).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/Objects.h"
#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

const char* const kUsage =
    "  vx_syncmgr trace [--steps N]\n"
    "      runs N steps (2) of exchangers A (VexaBoards) and B (myio) with outputs A1, A2, B1,\n"
    "      printing the calls each step makes\n";

// The calls of the running step.
std::string line;

void note(const std::string& token) {
  if (!line.empty()) line += ' ';
  line += token;
}

// A connection made by the connection factory, wrapped so that its transfers are seen.
class TracedConnection : public Vexa::Connection {
 public:
  TracedConnection(Vexa::Connection* inner, const String& name) : Connection(*inner->mGroup), inner(inner), name(name.get()) {}
  ~TracedConnection() override { delete inner; }
  void transfer() override {
    inner->transfer();
    note(mGroup->mLastSendOfStep ? name + "*" : name);
  }

 private:
  Vexa::Connection* inner;
  std::string name;
};

class TraceExchanger : public Vexa::SyncExchanger {
 public:
  explicit TraceExchanger(const List<String>& id) : SyncExchanger(id), name(id.getBackItem().get()) {}
  static Vexa::SyncExchanger* make(const List<String>& id) { return new TraceExchanger(id); }

  void beginNextStep() override { note("begin(" + name + ")"); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { note("wait(" + name + ")"); }
  void readyToReceive(Vexa::ConnectionGroup*) override { note("ready(" + name + ")"); }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { note("wait(" + name + ")"); }
  void readyToSend(Vexa::ConnectionGroup*) override { note("ready(" + name + ")"); }
  void afterIO() override { note("afterIO(" + name + ")"); }

  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint& modelPoint, const DataPointInfo& info,
                                            const Vexa::DataPoint::QueryResult& point, Vexa::InOrOut::Type direction,
                                            const Vexa::Modifiers::Modifier& modifier) override {
    Vexa::Connection* made = SyncExchanger::executeCreateConnection(modelPoint, info, point, direction, modifier);
    if (!made) return nullptr;
    auto* traced = new TracedConnection(made, info.name);
    if (!traced) delete made;
    return traced;
  }

  // The values the model writes, one per connection.
  double values[4] = {};
  std::string name;
};

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

int run(int argc, char** argv) {
  long steps = 2;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Vexa::commandLineHelp(kUsage);
    if (std::strcmp(argv[i], "--steps") != 0)
      return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr trace: unknown argument \"%s\"", argv[i]);
    if (i + 1 >= argc) return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr trace: --steps needs N");
    char* end = nullptr;
    errno = 0;
    steps = std::strtol(argv[++i], &end, 10);
    if (errno || !*argv[i] || *end || steps < 0 || steps > 1000000)
      return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr trace: not a step count: \"%s\"", argv[i]);
  }

  vx_syncmgr::StderrLog log;
  // The creator library registers the value types the connection points look up.
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  Objects root("/resources/root");
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  SyncExchangerManager::registerExchangerType("VexaBoards", &TraceExchanger::make);
  SyncExchangerManager::registerExchangerType("myio", &TraceExchanger::make);
  auto* a = static_cast<TraceExchanger*>(manager->createSyncExchanger(idOf("VexaBoards", "A")));
  auto* b = static_cast<TraceExchanger*>(manager->createSyncExchanger(idOf("myio", "B")));
  if (!a || !b) return 1;

  double model[3] = {1.0, 2.0, 3.0};
  struct Output {
    TraceExchanger* exchanger;
    const char* name;
    int index;
  };
  int status = 0;
  const Output outputs[] = {{b, "B1", 0}, {a, "A1", 0}, {a, "A2", 1}};
  for (int k = 0; k < 3; ++k) {
    const Output& o = outputs[k];
    Vexa::DataPoint::QueryResult modelValue;
    modelValue.value = Instance(&model[k], DescriptorHelper<double>::getDescriptor());
    Vexa::ConnectionPoint modelPoint(DataPointInfo(String::format("model/out%0", k), String()), modelValue);
    Vexa::DataPoint::QueryResult exchangerValue;
    exchangerValue.value = Instance(&o.exchanger->values[o.index], DescriptorHelper<double>::getDescriptor());
    Vexa::Modifiers::None none;
    Vexa::Connection* connection = o.exchanger->executeCreateConnection(
        modelPoint, DataPointInfo(o.name, String()), exchangerValue, Vexa::InOrOut::OUTPUT, none);
    if (!connection ||
        manager->queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::OUTPUT, connection) != STATUS_SUCCESS) {
      std::fprintf(stderr, "vx_syncmgr trace: no connection %s\n", o.name);
      delete connection;
      status = 1;
    }
  }

  if (status == 0) {
    manager->beginSimulation();
    manager->setRunning(true, 0);
    for (long k = 1; k <= steps; ++k) {
      line.clear();
      manager->waitForNextStep();
      manager->beginNextStep();
      manager->executeInputs();
      manager->executeOutputs();
      std::printf("step %ld: %s\n", k, line.c_str());
    }
    manager->setRunning(false, 0);
    manager->endSimulation();
  }
  root.deleteAllObjects();
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}

const vx_syncmgr::SyncmgrCommand command("trace", kUsage, run);

}  // namespace
