// Stand-in for the model's update until it exists: the step counter and the time.
#include "karvel_1_sm/karvel_1_sm_master.h"

extern "C" __attribute__((weak)) void karvel_1_sm_master_update(void) {
  karvel_Timing_T& t = karvel_1_sm_master_M->Timing;
  if (++t.clockTick0 == 0) ++t.clockTickH0;
  t.tArray[0] = (t.clockTick0 + t.clockTickH0 * 4294967296.0) * t.stepSize0;
}
