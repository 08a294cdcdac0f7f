#pragma once
// The second model's static data areas: parameters, block outputs (signals) and work data.
#include <cstddef>

#include "simulink/RtwTypes.h"
#include "tolvane__1_sm/tolvane__1_sm_master_layout.h"

// Parameters: entry e starts at tolvane::paramIndex(e).
struct P_tolvane__1_sm_master_T {
  real_T values[tolvane::kNumParamValues];
};

// Block outputs: signal s starts at tolvane::signalIndex(s).
struct B_tolvane__1_sm_master_T {
  real_T values[tolvane::kNumSignalValues];
};

// Work of a block this model reserves and never reads.
struct DW_Reserved_tolvane__1_sm_T {
  real_T words[5];
  int32_T value;
};

// The work data, in the generated order. The pointer work holds the matrices the start
// routine allocates (row by row) and the blocks' private records; a snapshot leaves it alone.
struct DW_tolvane__1_sm_master_T {
  real_T Network2_DSTATE[6];
  real_T Delay_DSTATE;
  real_T SineMemory[6][2];  // sines A to F: (last sine, last cosine)
  void* Receive_PWORK;
  void* Network1_PWORK[24];  // [3]: the 6 x 6 matrix
  void* Network2_PWORK[24];  // [0..3]: A, B, C, D; [8]: the scratch state
  void* SendAsync_PWORK;
  void* Controller_PWORK;
  int32_T SineFirstStep[6];
  int32_T PulseCounter;
  DW_Reserved_tolvane__1_sm_T Reserved[2];
  int32_T SendHost_IWORK[5];
};

// Slots of the pointer work that hold the model's matrices.
enum {
  TOLVANE_NETWORK1_MATRIX = 3,
  TOLVANE_NETWORK2_A = 0,
  TOLVANE_NETWORK2_B = 1,
  TOLVANE_NETWORK2_C = 2,
  TOLVANE_NETWORK2_D = 3,
  TOLVANE_NETWORK2_SCRATCH = 8
};

extern P_tolvane__1_sm_master_T tolvane__1_sm_master_P;
extern B_tolvane__1_sm_master_T tolvane__1_sm_master_B;
extern DW_tolvane__1_sm_master_T tolvane__1_sm_master_DW;

namespace tolvane {

// Address of value `element` of parameter entry or signal `entry`, or null when either number
// is out of range.
real_T* paramAddress(P_tolvane__1_sm_master_T& p, std::uint32_t entry, std::uint32_t element = 0);
real_T* signalAddress(B_tolvane__1_sm_master_T& b, std::uint32_t entry, std::uint32_t element = 0);

// Parameters back to the program image's initial values.
void loadParamDefaults(P_tolvane__1_sm_master_T& p);

}  // namespace tolvane
