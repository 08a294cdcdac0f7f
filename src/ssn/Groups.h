#pragma once
// A swarm: the groups that one thread computes in a step's preprocess and postprocess. Swarm 0
// runs on the step thread; in parallel mode every other swarm runs on a worker task started
// for the step, and meets the step thread twice: after its preprocess (the step thread then
// solves the nodal system) and after the solve (the worker then completes its groups).
#include <atomic>
#include <cstdint>
#include <vector>

namespace Vexa {
struct VexaTask;
}
class SSN;
class Group;

class Groups {
 public:
  Groups(SSN& ssn, int index);
  Groups(const Groups&) = delete;
  Groups& operator=(const Groups&) = delete;

  // Set-up (initialising thread): appends a group, in computing order.
  void append(Group* group) { groups.push_back(group); }

  // The step protocol. Step thread: start, waitForPreProcess, triggerPostProcess, stop. The
  // swarm's thread (the worker, or the step thread when the swarm runs inline): preprocess,
  // waitForLU, postprocess.
  //
  // start: posts the swarm's task in parallel mode (none for an empty swarm); without a task
  // the preprocess runs here and now.
  void start();
  void preprocess();
  // Spins until the swarm's preprocess is done (acquire), then re-arms the flag.
  void waitForPreProcess();
  // Releases the worker's postprocess (release). Only a swarm with a task is released: a flag
  // left set for an inline swarm would let next step's worker skip its wait.
  void triggerPostProcess();
  void waitForLU();
  void postprocess();
  // Waits for and releases the task; without one the postprocess runs here and now.
  void stop();

  // Sum of the groups' costs (0 for an empty swarm).
  int getCost() const;
  void enableMonitoring();

  const std::vector<Group*>& getGroups() const { return groups; }
  int getIndex() const { return int(index); }
  bool hasTask() const { return task != nullptr; }

 private:
  std::vector<Group*> groups;
  SSN* ssn;
  Vexa::VexaTask* task = nullptr;
  uint32_t index;
  int probes[2] = {0, 0};  // preprocess, postprocess; 0: none
  // Each flag on its own cache line: the worker spins on one while the step thread writes it.
  alignas(64) std::atomic<int> donePreProcess{0};
  alignas(64) std::atomic<int> doneLU{0};
};

// The worker task's entry; the argument is the swarm.
int taskMain(void* argument);
