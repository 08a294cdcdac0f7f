// vx_adapterdemo: the model-side adapter's registry filled from the creator data files of the
// working folder, as a model's start-up fills it. It attaches a root (whose "Services" folder,
// beside the program, has the "DataAcquisition" and "Parameters" plug-ins), creates the
// manager under it as "sync_exchanger_manager", loads the three files against a small model
// (signal entries 1×F64 and 4×F64, parameter entry 1×F64, a receive vector of two doubles) and
// prints:
//   point <name> kind <kind> direction <in|out> type <type> count <n>    the registry
//   block <key> found|missing                                            ZqInput/ZqOutput points
//   source <path>                                     acquisition sources under "acquisitionSources"
//   parameter <path>                                  parameters created in the plug-in
// A file that fails to load ends the run with status 1 after its messages. With --serve the
// root serves over HTTP ("port <P>") and a step thread updates the parameters every
// millisecond until SIGTERM or SIGINT, printing "model <path> <value>" when a parameter's
// memory changes and "changed <path> <value>" when the plug-in reports it.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "acquisition/Acquisition.h"
#include "adapter/ParametersClient.h"
#include "adapter/RodiZoModel.h"
#include "adapter/ZqInOut.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/Settings.h"
#include "framework/object/System.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/NodeRootPort.h"
#include "network/HttpServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"

namespace {

const char* const kUsage =
    "usage: vx_adapterdemo [--port P] [--serve]\n"
    "  --port P   the node's root port instead of the settings' masterNodeHttpPort\n"
    "  --serve    then serve the root over HTTP (\"port <P>\") and step the parameters until SIGTERM\n"
    "Loads VexaAcquisitionSourcesCreator.data, VexaRealTimeParametersCreator.data and\n"
    "VexaControlSignalsCreator.data from the working folder and prints the registry, the\n"
    "acquisition sources and the parameters made from them.\n";

// The demo's model memory and its address tables.
struct Model {
  double sine = 0.5;
  double tx[4] = {1, 2, 3, 4};
  double gain = 2.0;
  double receive[2] = {0, 0};
  uint32_t numParameters = 1, numSignals = 2;
  void* parameterAddresses[1] = {&gain};
  int32_t parameterSizes[1] = {8}, parameterCounts[1] = {1};
  void* signalAddresses[2] = {&sine, tx};
  int32_t signalSizes[2] = {8, 8}, signalCounts[2] = {1, 4};
  void** pa = parameterAddresses;
  int32_t* ps = parameterSizes;
  int32_t* pc = parameterCounts;
  void** sa = signalAddresses;
  int32_t* ss = signalSizes;
  int32_t* sc = signalCounts;
  VexaAddressTableRefs refs{&numParameters, &pa, &ps, &pc, &numSignals, &sa, &ss, &sc};
};

void onChange(const char* path, double value) {
  std::printf("changed %s %g\n", path, value);
  std::fflush(stdout);
}

void printMap(const RodiZoModel::DataPointMap& map, const char* direction) {
  for (const auto& pair : map) {
    const RodiZoModel::DataPoints& p = pair.value;
    std::printf("point %s kind %s direction %s type %s count %d\n", p.name.get(),
                p.kind.isEmpty() ? "-" : p.kind.get(), direction,
                p.instance.getType() ? p.instance.getType()->getClassName().get() : "?", int(p.count));
  }
}

int run(long port, bool serve) {
  if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_adapterdemo: the framework did not start\n");
    return 1;
  }
  if (port > 0) settings().get()->masterNodeHttpPort = Integer(port);
  // Another server on that port: said at once, instead of half a minute of registrations there.
  if (NodeRootPort::refuseHeldPort("vx_adapterdemo", int(settings().get()->masterNodeHttpPort))) return 1;
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(settings().get()->masterNodeHttpPort);
  Root* root = holder ? GlobalRoot::get() : nullptr;
  if (!root) {
    std::fprintf(stderr, "vx_adapterdemo: no process root\n");
    return 1;
  }
  root->createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  Model model;
  VexaAdapter_SetAddressTables(&model.refs);
  RodiZoModel* registry = getRtModelInstance();
  int code = 0;
  if (RodiZoModel_InitializeAcquisitionSources(nullptr) != 0) {
    std::fprintf(stderr, "vx_adapterdemo: Error creating acquisition sources\n");
    code = 1;
  }
  if (code == 0 && RodiZoModel_InitializeParameters(nullptr) != 0) {
    std::fprintf(stderr, "vx_adapterdemo: Error creating parameters\n");
    code = 1;
  }
  if (code == 0 && RodiZoModel_InitializeAssociatedParametersInVector(model.receive, sizeof model.receive) != 0) {
    std::fprintf(stderr, "vx_adapterdemo: Error creating control signals\n");
    code = 1;
  }
  if (code == 0 && registry) {
    printMap(registry->mAcquisitionSources, "out");
    printMap(registry->mParameters, "in");
    if (auto* registrator = gZqInOutRegistrator().get()) {
      for (const auto* points : {&registrator->mInputs, &registrator->mOutputs})
        for (const auto& p : *points) std::printf("block %s %s\n", p.index.get(), p.value.isFound() ? "found" : "missing");
    }
    auto* acquisition = static_cast<Vexa::Acquisition*>(getAcquisitionService());
    if (acquisition) {
      registry->loadAcquisitionSources();
      for (const auto& pair : registry->mAcquisitionSources)
        if (acquisition->getSource(pair.value.name)) std::printf("source %s\n", pair.value.name.get());
    } else {
      std::printf("no acquisition service\n");
    }
    if (getParameterService()) {
      registry->loadParameters();
      for (const auto& pair : registry->mParameters) {
        const Name name(String::format("parameters/%0", pair.value.name));
        if (root->getChildObject(name)) std::printf("parameter %s\n", pair.value.name.get());
      }
    } else {
      std::printf("no parameters service\n");
    }
  }
  std::fflush(stdout);
  if (serve && code == 0) {
    if (!root->getHttpServer() || !root->getServiceInstance("Web/Server")) {
      std::fprintf(stderr, "vx_adapterdemo: the root does not serve (no \"Web/Server\" plug-in)\n");
      code = 1;
    } else if (setRTParametersUpdateCallback(reinterpret_cast<void*>(&onChange)) != 0) {
      std::fprintf(stderr, "vx_adapterdemo: the parameters plug-in took no callback\n");
      code = 1;
    } else {
      void* update = getParameterUpdateCallback();
      std::atomic<bool> stop{false};
      std::thread step([&] {
        unsigned long long time = 0;
        double seen = model.gain;
        while (!stop.load()) {
          time += 1000;
          updateRealTimeParameters(update, &time);
          if (model.gain != seen) {
            seen = model.gain;
            std::printf("model model/Gain/Value %g\n", seen);
            std::fflush(stdout);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      std::printf("port %d\n", int(root->getHttpServer()->getPort()));
      std::fflush(stdout);
      Posix::waitStopSignal();
      stop = true;
      step.join();
    }
  }
  VexaAdapter_SetAddressTables(nullptr);
  holder = nullptr;
  return code;
}

bool number(const char* text, long minimum, long maximum, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || errno || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  long port = 0;
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--serve") == 0) {
      serve = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[++i] : "";
    if (std::strcmp(word, "--port") != 0 || !number(value, 1, 65535, port))
      return Vexa::commandLineError(kUsage, "vx_adapterdemo: unknown option, or a missing or wrong value: %s", word);
  }
  Posix::blockStopSignals();
  return run(port, serve);
}
