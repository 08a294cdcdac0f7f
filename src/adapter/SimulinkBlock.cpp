#include "adapter/SimulinkBlock.h"

namespace {
SimulinkBlock* currentBlock = nullptr;
SimulinkHook g_simulinkHook;
}  // namespace

void Simulink::Function::initializeSimulink(void* simStruct) {
  simulink = SimulinkHook::get()->getSimulinkInterface(simStruct);
}

SimulinkBlock::SimulinkBlock(const String& blockName, const Creator& blockCreator)
    : name(blockName), creator(blockCreator) {
  fullName.append("MEX level");
  fullName.append("2");
  fullName.append(" S-function \"");
  fullName.append(name);
  fullName.append("\"");
}

SimulinkBlock* SimulinkBlock::getCurrent() { return currentBlock; }
void SimulinkBlock::setCurrent(const SimulinkBlock* block) { currentBlock = const_cast<SimulinkBlock*>(block); }

SimulinkHook* SimulinkHook::get() { return &g_simulinkHook; }

void SimulinkHook::initialize(Factory factory) {
  if (initialized || !factory) return;
  interfaceFactory = factory;
  initialized = true;
}

void SimulinkHook::loadLibrary(const String& name) {
  // A fresh handle for each library: the one loaded before stays loaded (its blocks may be in
  // use) and a library that does not load leaves the last one in place.
  Posix::Lib next;
  if (next.load(Path(String::format("%0/Simulink-%1.dll", folder, name))) == STATUS_SUCCESS) library = next;
}
