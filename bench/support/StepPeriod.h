#pragma once
// Model steps at the model's period, as the executive's clock releases them: wait() returns
// when the next step is due, one period after the one before began (at once after an overrun,
// with no burst to catch up). The wait spins, so that the CPU stays with the step as a
// real-time step thread has it; it belongs to no step's time. Paced, the threads beside the
// step (the acquisition plug-in's consumer, the network solvers' helpers) see the steps at the
// rate they see in a run.
#include <chrono>

namespace vxbench {

class StepPeriod {
 public:
  explicit StepPeriod(double seconds) : period(long(seconds * 1e9 + 0.5)) {}
  void wait() {
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      next = now;
      return;
    }
    while (std::chrono::steady_clock::now() < next) {
    }
  }

 private:
  std::chrono::nanoseconds period;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

}  // namespace vxbench
