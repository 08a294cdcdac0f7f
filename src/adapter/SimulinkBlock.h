#pragma once
// Blocks written as objects: a block type (its name and a creator of instances), the block
// being executed, and the process's hook that turns an S-function's SimStruct into a
// Simulink interface through the factory the hosting environment installs.
#include "adapter/Simulink.h"
#include "system/containers/Delegate.h"
#include "system/core/Posix.h"
#include "system/text/Path.h"

class SimulinkBlock {
 public:
  using Creator = Delegate<Simulink::Function*()>;
  SimulinkBlock(const String& name, const Creator& creator);

  const char* getName() const { return name.get(); }
  // MEX level2 S-function "name"
  const char* getFullName() const { return fullName.get(); }
  // A new instance, owned by the caller.
  Simulink::Function* createBlock() const { return creator(); }

  static SimulinkBlock* getCurrent();
  static void setCurrent(const SimulinkBlock* block);

  String name;
  String fullName;
  Creator creator;
};

class SimulinkHook {
 public:
  using Factory = Simulink* (*)(void* simStruct);
  static SimulinkHook* get();
  // The first factory stays; later ones are ignored.
  void initialize(Factory factory);
  Simulink* getSimulinkInterface(void* simStruct) const { return interfaceFactory ? interfaceFactory(simStruct) : nullptr; }
  // Loads "<folder>/Simulink-<name>.dll", which becomes the last library loaded; a failure is
  // not reported. No library is unloaded.
  void loadLibrary(const String& name);
  int runMexFunction(int, double**, int, const double**, const SimulinkBlock*) { return 0; }

  bool initialized = false;
  Path folder;
  Posix::Lib library;
  Factory interfaceFactory = nullptr;
};
