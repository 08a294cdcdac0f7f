// vx_subsys --name NAME [--prefix P] --mode vyn|non-vyn [--connections FILE] [--steps N] [--array K]
//
// One subsystem in a process of its own: a session of the running node root whose exchanger
// manager (under "P/" with a prefix) runs a model that counts the steps. Its points are
// "ss/counter" (output) and "ss/peer" (input), and with --array K "ss/block" (output, K doubles
// holding the step count) and "ss/peerblock" (input, K doubles). It prints "port P" and
// "owner O" (O: the owner part of its manager's name, through which another process reaches its
// root), then waits for a connection; --connections FILE loads a connection file first, which
// makes this side the connecting one (exit 1 when that file makes no connection in either
// direction). It then runs N steps (0: until SIGTERM or SIGINT), printing
// "stepping" after the first, prints "steps N exchanged E repeats R skips S" and "arrays A torn T",
// and exits 0. A peer that is
// lost ends it with "peer lost at step K" and exit 3, once the pair's names are removed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "exchange/ConnectionFactory.h"
#include "exchange/ExchangeSerializers.h"
#include "exchange/SimCoreAdapter.h"
#include "exchange/SyncExchangerConnections.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/subsystem/SharedMemoryExchangers.h"
#include "framework/object/System.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Root.h"
#include "network/HttpServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"

namespace {

const char* const kUsage =
    "usage: vx_subsys --name NAME [--prefix P] --mode vyn|non-vyn [--connections FILE] [--steps N] [--array K]\n"
    "  --name NAME         the subsystem's name in its messages\n"
    "  --prefix P          the manager lives under \"P/\" of the process root\n"
    "  --mode M            the step thread's mode: vyn (owns its CPU) or non-vyn\n"
    "  --connections FILE  a connection file (JSON) loaded at start: this side connects\n"
    "  --steps N           steps to run (0: until SIGTERM or SIGINT; default 10000)\n"
    "  --array K           also exchange K doubles (\"ss/block\" to \"ss/peerblock\")\n"
    "Prints \"port P\" and \"owner O\" once ready, \"stepping\" after the first step,\n"
    "\"steps N exchanged E repeats R skips S\" at the end (exit 0), or \"peer lost at step K\" (exit 3).\n";

constexpr int kExitPeerLost = 3;

struct Options {
  const char* name = nullptr;
  const char* prefix = "";
  const char* connections = nullptr;
  ThreadModes mode = ThreadModes::UNKNOWN;
  long steps = 10000;
  long array = 0;
};

bool number(const char* text, long maximum, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > maximum) return false;
  out = v;
  return true;
}

// The word that is wrong, or nullptr when the line is right.
const char* parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i += 2) {
    const char* word = argv[i];
    if (i + 1 >= argc) return word;
    const char* value = argv[i + 1];
    bool ok = true;
    if (std::strcmp(word, "--name") == 0) o.name = value;
    else if (std::strcmp(word, "--prefix") == 0) o.prefix = value;
    else if (std::strcmp(word, "--connections") == 0) o.connections = value;
    else if (std::strcmp(word, "--mode") == 0) {
      if (std::strcmp(value, "vyn") == 0) o.mode = ThreadModes::VYN;
      else if (std::strcmp(value, "non-vyn") == 0) o.mode = ThreadModes::NON_VYN;
      else ok = false;
    } else if (std::strcmp(word, "--steps") == 0) ok = number(value, 1000000000L, o.steps);
    else if (std::strcmp(word, "--array") == 0) ok = number(value, 1000000L, o.array);
    else ok = false;
    if (!ok) return word;
  }
  return nullptr;
}

struct StderrLog : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "%s%s", text, length > 0 && text[length - 1] == '\n' ? "" : "\n");
    return STATUS_SUCCESS;
  }
};

// The model's points; the manager finds them through find.
class Model {
 public:
  explicit Model(size_t array) : block_(array, 0.0), peerBlock_(array, 0.0) {}

  Vexa::DataPoint::QueryResult find(const String& name, Vexa::InOrOut::Type direction) {
    const bool in = direction == Vexa::InOrOut::INPUT;
    double* at = nullptr;
    size_t count = 1;
    if (name == "ss/counter" && !in) at = &counter_;
    else if (name == "ss/peer" && in) at = &peer_;
    else if (!block_.empty() && name == "ss/block" && !in) at = block_.data(), count = block_.size();
    else if (!block_.empty() && name == "ss/peerblock" && in) at = peerBlock_.data(), count = peerBlock_.size();
    if (!at) return {};
    Vexa::DataPoint::QueryResult result;
    result.value = Instance(at, DescriptorHelper<double>::getDescriptor());
    result.count = Integer(count);
    return result;
  }

  // Counted while the step thread runs the model.
  long exchanged = 0, repeats = 0, skips = 0, arrays = 0, torn = 0;

  // Step k: what came in is judged, then the outputs take k.
  void step(long k) {
    const double seen = peer_;
    if (seen > 0.0) {
      if (previous_ > 0.0) {
        if (seen == previous_) ++repeats;
        else if (seen != previous_ + 1.0) ++skips;
      }
      ++exchanged;
    }
    previous_ = seen;
    if (!peerBlock_.empty() && peerBlock_[0] > 0.0) {
      // A whole array holds one step's count in every element: the count of the counter that
      // came with it.
      bool whole = true;
      for (double v : peerBlock_) whole = whole && v == seen;
      ++(whole ? arrays : torn);
    }
    counter_ = double(k);
    for (double& v : block_) v = double(k);
  }

 private:
  double counter_ = 0.0, peer_ = 0.0, previous_ = 0.0;
  std::vector<double> block_, peerBlock_;
};

// Every record of the file: its exchanger, then its inputs and its outputs. A registration that
// fails says why through the manager's log and the others still go on, in both directions.
bool loadConnections(SyncExchangerManager* manager, const char* file) {
  using Records = List<SyncExchangerConnections>;
  auto* records = const_cast<Records*>(InstanceLoader<Records>::loadFromFile(Path(file), "json"));
  if (!records) return false;
  BaseSimCoreAdapter adapter;
  adapter.syncExchangerManager = manager;
  for (const SyncExchangerConnections& record : *records) {
    if (adapter.createExchanger(record) == STATUS_FAILURE) continue;
    adapter.loadConnections(record, record.inputs, Vexa::InOrOut::INPUT);
    adapter.loadConnections(record, record.outputs, Vexa::InOrOut::OUTPUT);
  }
  manager->postConnectionsDone();
  DescriptorHelper<Records>::getDescriptor()->deleteInstance(records);
  return true;
}

int runSubsystem(const Options& o) {
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
  Root* root = holder ? GlobalRoot::get() : nullptr;
  if (!root || !root->getHttpServer() || !root->getServiceInstance("Web/Server")) {
    std::fprintf(stderr, "vx_subsys %s: no root served over HTTP (a running vx_noderoot, Services/libWeb.so)\n",
                 o.name);
    return Vexa::kExitFailure;
  }
  const String base(SyncExchangerManager::BASE_NAME);
  const String path = *o.prefix ? String::format("%0/%1", String(o.prefix), base) : base;
  auto* manager = root->createChildObject<SyncExchangerManager>(Name(path));
  if (!manager) {
    std::fprintf(stderr, "vx_subsys %s: no manager at %s\n", o.name, path.get());
    return Vexa::kExitFailure;
  }
  Model model(size_t(o.array));
  ThreadMode mode;
  mode.mMode = o.mode;
  manager->initialize(SyncExchangerManager::DataPointQuery(&model, &Model::find),
                      SyncExchangerManager::ConnectionRegistration(), mode, String(o.prefix));
  std::printf("port %d\nowner %s\n", int(root->getHttpServer()->getPort()), manager->getName().getOwnerName().get());
  std::fflush(stdout);

  // SIGTERM or SIGINT ends the steps (and any wait in them) from here on; the program itself
  // raises SIGTERM to end this thread when the steps are done.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    Posix::waitStopSignal();
    stopped.store(true, std::memory_order_release);
    manager->requestStop();
  });

  // The lists the step walks are read, not the registrations: a registration arriving through
  // the transport is placed a moment after it is made, and a first step taken in between would
  // leave that direction one step behind its peer.
  auto placed = [&](Vexa::InOrOut::Type direction) { return manager->getPlacedConnectionCount(direction) > 0; };
  int code = 0;
  if (o.connections) {
    if (!loadConnections(manager, o.connections)) {
      std::fprintf(stderr, "vx_subsys %s: %s: no connection records could be read as JSON\n", o.name, o.connections);
      code = Vexa::kExitFailure;
    } else if (!placed(Vexa::InOrOut::INPUT) && !placed(Vexa::InOrOut::OUTPUT)) {
      // The file was loaded on this thread, so whatever it could register is registered: with
      // nothing in either direction no peer can ever give this side a connection.
      std::fprintf(stderr, "vx_subsys %s: %s: no connection was made in either direction\n", o.name, o.connections);
      code = Vexa::kExitFailure;
    }
  }
  // The steps start once each direction has a connection. A connection that comes later joins
  // its group at the start of a step (the manager is told the model runs, so the step thread
  // places it); a direction whose first connection came later would start its hand-overs some
  // steps after the peer's side of it, and the two sides would no longer end after the same
  // number of steps.
  auto complete = [&] { return placed(Vexa::InOrOut::INPUT) && placed(Vexa::InOrOut::OUTPUT); };
  // A peer that dies between the link and its connections never gives them: its death ends the
  // wait as it ends a step's (tested about every 100 ms, as there).
  for (long polls = 0; code == 0 && !complete() && !stopped.load(std::memory_order_acquire); ++polls) {
    if (polls % 100 == 99 && BaseSharedMemoryExchanger::checkLinkedPeers() > 0) {
      std::printf("peer lost at step 0\n");
      code = kExitPeerLost;
      break;
    }
    ::usleep(1000);
  }

  long k = 0;
  if (code == 0 && !stopped.load(std::memory_order_acquire)) {
    manager->beginSimulation();
    // From here on a registration is placed by the step thread between two steps, never in the
    // lists and groups while a step walks them.
    manager->setRunning(true, 0);
    while ((o.steps == 0 || k < o.steps) && !stopped.load(std::memory_order_acquire)) {
      // The pair paces the steps: without a clock exchanger the wait has nothing to wait for.
      if (manager->waitForNextStep() == STATUS_FAILURE && manager->isStopRequested()) break;
      manager->beginNextStep();
      manager->executeInputs();
      ++k;
      model.step(k);
      manager->executeOutputs();
      if (BaseSharedMemoryExchanger::peerLostCount() > 0) {
        std::printf("peer lost at step %ld\n", k);
        code = kExitPeerLost;
        break;
      }
      // Once, so that an onlooker knows the pair hands values over.
      if (k == 1) {
        std::printf("stepping\n");
        std::fflush(stdout);
      }
    }
    manager->setRunning(false, 0);
    manager->endSimulation();
  }
  if (code == 0) {
    std::printf("steps %ld exchanged %ld repeats %ld skips %ld\narrays %ld torn %ld\n", k, model.exchanged,
                model.repeats, model.skips, model.arrays, model.torn);
  }
  std::fflush(stdout);
  ::kill(::getpid(), SIGTERM);
  stopper.join();
  // The exchangers go with the manager, then the root shuts down in order. A peer's request
  // may still run on the manager on the root's command thread: the manager goes once it ends.
  (void)SyncExchangerManager::deleteWhenUnreached(manager, &root->getDelegates());
  holder = nullptr;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options options;
  if (const char* wrong = parse(argc, argv, options))
    return Vexa::commandLineError(kUsage, "vx_subsys: unknown option, or a missing or wrong value: %s", wrong);
  if (!options.name || options.mode == ThreadModes::UNKNOWN)
    return Vexa::commandLineError(kUsage, "vx_subsys: --name and --mode are needed");
  // Every thread started from here on leaves the stop signals to the step loop's watcher.
  Posix::blockStopSignals();
  StderrLog log;
  Log::delegateRegister("stderr", &log);
  Log::enable("stderr", "", Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR);
  int code = Vexa::kExitFailure;
  if (System::initialize() == STATUS_FAILURE)
    std::fprintf(stderr, "vx_subsys: the framework did not start (settings.json beside the executable)\n");
  else
    code = runSubsystem(options);
  Log::flush();
  Log::delegateUnregister("stderr");
  return code;
}
