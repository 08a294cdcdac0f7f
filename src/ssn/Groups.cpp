#include "ssn/Groups.h"

#include <cstdio>

#include "ssn/Group.h"
#include "ssn/SSN.h"
#include "ssn/SsnServices.h"
#include "system/threads/VexaTasks.h"

Groups::Groups(SSN& ssn_, int index_) : ssn(&ssn_), index(uint32_t(index_)) {
  if (ssn_.isMonitoring()) enableMonitoring();
}

void Groups::enableMonitoring() {
  const char* names[2] = {"SSN groups #%d preprocess", "SSN groups #%d postprocess"};
  for (int p = 0; p < 2; ++p) {
    char name[40];
    std::snprintf(name, sizeof name, names[p], int(index));
    const int handle = ssnMonitoringRegister(name, 1);
    probes[p] = handle > 0 ? handle : 0;
  }
}

int Groups::getCost() const {
  int cost = 0;
  for (const Group* g : groups) cost += g->getCost();
  return cost;
}

void Groups::start() {
  if (ssn->isParallel() && !groups.empty()) task = ssn->getTasks()->startTask(taskMain, this, 2);
  if (!task) preprocess();
}

void Groups::preprocess() {
  const ProbeScope timed(probes[0]);
  for (Group* g : groups) g->preprocess();
  donePreProcess.store(1, std::memory_order_release);
}

void Groups::waitForPreProcess() {
  while (donePreProcess.load(std::memory_order_acquire) == 0) Vexa::vexaCpuRelax();
  donePreProcess.store(0, std::memory_order_relaxed);
}

void Groups::triggerPostProcess() {
  if (task) doneLU.store(1, std::memory_order_release);
}

void Groups::waitForLU() {
  while (doneLU.load(std::memory_order_acquire) == 0) Vexa::vexaCpuRelax();
  doneLU.store(0, std::memory_order_relaxed);
}

void Groups::postprocess() {
  const ProbeScope timed(probes[1]);
  for (Group* g : groups) g->postprocess();
}

void Groups::stop() {
  if (!task) {
    postprocess();
    return;
  }
  Vexa::VexaTasks* tasks = ssn->getTasks();
  tasks->waitForTask(task, -1);
  tasks->releaseTask(task);
  task = nullptr;
}

int taskMain(void* argument) {
  Groups& swarm = *static_cast<Groups*>(argument);
  swarm.preprocess();
  swarm.waitForLU();
  swarm.postprocess();
  return 0;
}
