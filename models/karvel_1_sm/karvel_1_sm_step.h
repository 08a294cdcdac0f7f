#pragma once
// The model's per-step routines: the outputs of one evaluation, the update of one base step
// with its fourth-order integration, and the derivatives of the 56 continuous states.
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

// One evaluation of every block output; in a major step also the discrete blocks and the
// eleven children, in index order.
void karvel_1_sm_master_output(void);
// Discrete commits, history writes, one ode4 step over the continuous states, time and ticks.
void karvel_1_sm_master_update(void);
// Fills the vector the solver's derivative reference designates.
void karvel_1_sm_master_derivatives(void);
// One fixed step of the classical fourth-order Runge-Kutta method; three further output
// evaluations in minor steps.
void rt_ertODEUpdateContinuousStates(RTWSolverInfo* si);

}  // extern "C"

namespace karvel {

// Evaluations of the outputs since the process started, in major or in minor steps. Written by
// the step thread only; read by tests and the step benchmark between steps.
std::uint64_t outputEvaluations(bool minor);

}  // namespace karvel
