#pragma once
// Chosen children of the first model, with the model's own parameters, on the S-function host
// and the executive's callback registry: the real-time-event pair (children 2 and 3) and the
// asynchronous trio (receive 0, send 9, controller 10).
#include <string>
#include <vector>

#include "simulink/SfunctionHost.h"

namespace blockharness {

using Param = Vexa::SfunctionHost::ChildSpec::Param;

// SVPWM (child 2) into the conversion block (child 3): the main signals feed conversion
// elements 0-2, the complementary ones 3-5.
class QevPair {
 public:
  QevPair();
  ~QevPair();
  int start();  // -1 when every child started
  void setCarrier(double hz);
  void setDuties(const double duties[3]);
  void step();  // outputs of both (wired), then the update
  const double* gates() const;  // six conversion outputs
  SimStruct* svpwm() { return host.child(0); }
  double time() const { return host.time(); }
  Vexa::SfunctionHost host{5e-05};
};

// Receive (0), send (1) and controller (2). Sets the runtime's globals a model executable
// would have (model name, running state, the initialisation flag).
class AsyncTrio {
 public:
  explicit AsyncTrio(const char* modelName);
  ~AsyncTrio();
  SimStruct* add(void (*registration)(SimStruct*), std::vector<Param> params, int width, const char* path);
  void addModelChildren(const std::string& exe);
  SimStruct* addController(std::vector<Param> params, const std::string& exe);
  // Starts the children and runs the after-initialisation callbacks; after terminate, starts
  // them again.
  int start();
  void step();  // pre-execute callbacks, outputs, update
  void terminate();
  bool terminated() const { return done; }
  Vexa::SfunctionHost host{5e-05};

 private:
  bool done = false;
};

}  // namespace blockharness
