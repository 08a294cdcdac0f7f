// Least behaviour of the model-side adapter of the sync exchanger manager: it makes the
// process's manager, reads the connection files of the working folder, runs the step halves
// around every model step and answers the manager's data-point lookup from the points a model
// registered. The model-side adapter replaces this file without a change to the model.
#include <cstring>

#include "exchange/SimCoreAdapter.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/reflection/Descriptor.h"
#include "rt/Neighbours.h"
#include "system/core/Posix.h"

namespace {

struct RegisteredPoint {
  char name[128];
  void* address;
  const Descriptor* type;
  int count;
  int direction;
};
constexpr int kPointCapacity = 64;
RegisteredPoint points[kPointCapacity];
int pointCount = 0;

const Descriptor* descriptorOf(int type) {
  switch (type) {
    case VEXA_DP_DOUBLE: return DescriptorHelper<double>::getDescriptor();
    case VEXA_DP_SINGLE: return DescriptorHelper<float>::getDescriptor();
    case VEXA_DP_INT32: return DescriptorHelper<int>::getDescriptor();
    case VEXA_DP_UINT32: return DescriptorHelper<unsigned int>::getDescriptor();
    case VEXA_DP_INT16: return DescriptorHelper<short>::getDescriptor();
    case VEXA_DP_UINT16: return DescriptorHelper<unsigned short>::getDescriptor();
    case VEXA_DP_INT8: return DescriptorHelper<signed char>::getDescriptor();
    case VEXA_DP_UINT8: return DescriptorHelper<unsigned char>::getDescriptor();
    case VEXA_DP_BOOLEAN: return DescriptorHelper<bool>::getDescriptor();
    default: return nullptr;
  }
}

Vexa::DataPoint::QueryResult lookUp(const String& name, Vexa::InOrOut::Type direction) {
  Vexa::DataPoint::QueryResult result;
  for (int i = 0; i < pointCount; ++i) {
    const RegisteredPoint& p = points[i];
    if (p.direction != direction || std::strcmp(p.name, name.get()) != 0) continue;
    result.value = Instance(p.address, p.type);
    result.count = p.count;
    break;
  }
  return result;
}

// The model's own connection handler is the adapter's; none here.
Status refuseConnection(const Vexa::ConnectionPoint&, Vexa::Connection*, Vexa::InOrOut::Type) { return -1; }

class StandInAdapter : public BaseSimCoreAdapter {};
StandInAdapter adapter;
SyncExchangerManager* manager = nullptr;
double stepSeconds = 0.0;
int simulationMode = SEM_SimulationMode::Not_Set;

unsigned int nanoseconds(double seconds) {
  const double ns = seconds * 1e9;
  return ns > 0 && ns < 4294967296.0 ? static_cast<unsigned int>(ns) : 0;
}

// The working folder's connection files, in the order the model's tools write them: the
// I/O-board files by name, then the general text file, then the JSON file.
void loadConnectionFiles() {
  const Path folder = Posix::getCurrentFolder();
  for (Vexa::Folder::Iterator it(folder); !it.isEnd(); it.next()) {
    const String name = it.getName();
    if (it.isFile() && name.beginsWith("connections_dib_ios") && name.endsWith(".vexa"))
      adapter.loadSyncExchangerConnections(it.getPath(), String("text"));
  }
  Path text = folder;
  text.append("connections.vexa");
  adapter.loadSyncExchangerConnections(text, String("text"));
  Path json = folder;
  json.append("connections.json");
  adapter.loadSyncExchangerConnections(json, String("json"));
}

}  // namespace

SyncExchangerManager* VexaSyncExchangerManager_Get() { return manager; }

extern "C" {

int VexaAdapter_RegisterDataPoint(const char* name, void* address, int type, int count, int direction) {
  const Descriptor* descriptor = descriptorOf(type);
  if (!name || !address || !descriptor || count < 1 || (direction != VEXA_DP_INPUT && direction != VEXA_DP_OUTPUT))
    return -1;
  const size_t length = std::strlen(name);
  if (length == 0 || length >= sizeof points[0].name) return -1;
  int slot = 0;
  while (slot < pointCount && !(points[slot].direction == direction && std::strcmp(points[slot].name, name) == 0))
    ++slot;
  if (slot == kPointCapacity) return -1;
  RegisteredPoint& p = points[slot];
  std::memcpy(p.name, name, length + 1);
  p.address = address;
  p.type = descriptor;
  p.count = count;
  p.direction = direction;
  if (slot == pointCount) ++pointCount;
  return 0;
}

void VexaAdapter_ClearDataPoints(void) { pointCount = 0; }

void VexaSyncExchangerManager_SystemInitialize(void) { VexaNeighbourNote(NeighbourCall::SystemInitialize); }

void VexaSyncExchangerManager_SetTimeStep(double seconds) {
  VexaNeighbourNote(NeighbourCall::SetTimeStep);
  VexaNeighbourCallLog().timeStep = seconds;
  stepSeconds = seconds;
  if (manager) manager->setStepTime(nanoseconds(seconds));
  adapter.setTimeStep(seconds);
}

void VexaSyncExchangerManager_SetSimulationMode(int mode) {
  VexaNeighbourNote(NeighbourCall::SetSimulationMode);
  simulationMode = mode;
  if (manager) manager->setSimulationMode(SEM_SimulationMode::Value(mode));
}

void VexaSyncExchangerManager_SetVynMode(bool) {}

int VexaSyncExchangerManager_Initialize(void) {
  VexaNeighbourNote(NeighbourCall::Initialize);
  if (const int refused = VexaNeighbourCallLog().initializeResult) return refused;
  if (!manager) {
    manager = new SyncExchangerManager();
    manager->initialize(SyncExchangerManager::DataPointQuery(&lookUp),
                        SyncExchangerManager::ConnectionRegistration(&refuseConnection), ThreadMode(), String());
    manager->setSimulationMode(SEM_SimulationMode::Value(simulationMode));
    if (stepSeconds > 0) manager->setStepTime(nanoseconds(stepSeconds));
  }
  adapter.syncExchangerManager = manager;
  return 0;
}

// No tool sets the flag before the model-side adapter exists.
bool VexaSyncExchangerManager_AreConnectionsDone(void) { return true; }

void VexaSyncExchangerManager_Start(void) {
  if (!manager) return;
  loadConnectionFiles();
  manager->beginSimulation();
}

int VexaSyncExchangerManager_IsMasterConfigured(void) {
  VexaNeighbourNote(NeighbourCall::IsMasterConfigured);
  return VexaNeighbourCallLog().masterConfigured;
}

void VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*)(void)) {}

int VexaSyncExchangerManager_PostConnectionsDone(void) {
  if (manager) manager->postConnectionsDone();
  return 0;
}

void VexaSyncExchangerManager_SetRunning(bool running, uint32_t stepNs) {
  if (manager) manager->setRunning(running, static_cast<unsigned long long>(stepNs));
}

void VexaSyncExchangerManager_WaitBeforeNextStep(void) {
  if (manager) manager->waitForNextStep();
}

int VexaSyncExchangerManager_BeforeStep(void) {
  VexaNeighbourNote(NeighbourCall::BeforeStep);
  if (manager) {
    manager->waitForNextStep();
    manager->beginNextStep();
    manager->executeInputs();
  }
  return 0;
}

int VexaSyncExchangerManager_BeforeStepNoWait(void) {
  VexaNeighbourNote(NeighbourCall::BeforeStepNoWait);
  if (manager) {
    manager->beginNextStep();
    manager->executeInputs();
  }
  return 0;
}

int VexaSyncExchangerManager_AfterStep(void) {
  VexaNeighbourNote(NeighbourCall::AfterStep);
  if (manager) manager->executeOutputs();
  return 1;
}

void VexaSyncExchangerManager_Stop(void) {
  VexaNeighbourNote(NeighbourCall::Stop);
  if (manager) manager->endSimulation();
}

void VexaSyncExchangerManager_Uninitialize(void) {
  VexaNeighbourNote(NeighbourCall::Uninitialize);
  adapter.syncExchangerManager = nullptr;
  delete manager;
  manager = nullptr;
}

}  // extern "C"
