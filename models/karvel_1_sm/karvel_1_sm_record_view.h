#pragma once
// The members of the run-time model record that the step routines use, named once here.
#include "karvel_1_sm/karvel_1_sm_master.h"

namespace karvel::rec {

inline RT_MODEL_karvel_1_sm_master_T& M() { return karvel_1_sm_master_M_; }
inline SimTimeStep& simTimeStep() { return M().Timing.simTimeStep; }
// [0] the model time, [1] the time of the discrete rate.
inline time_T* time() { return M().Timing.t; }
inline RTWSolverInfo* solverInfo() { return &M().solverInfo; }
inline SimStruct* child(int i) { return M().childSFunctionPtrs[i]; }
inline boolean_T& stopRequested() { return M().Timing.stopRequestedFlag; }
inline uint32_T& tick0Low() { return M().Timing.clockTick0; }
inline uint32_T& tick0High() { return M().Timing.clockTickH0; }
inline uint32_T& tick1Low() { return M().Timing.clockTick1; }
inline uint32_T& tick1High() { return M().Timing.clockTickH1; }
inline time_T stepSize0() { return M().Timing.stepSize0; }
inline time_T stepSize1() { return M().Timing.stepSize1; }
inline real_T* odeY() { return M().ModelData.odeY; }
inline real_T* odeF(int k) { return M().ModelData.odeF[k]; }

}  // namespace karvel::rec
