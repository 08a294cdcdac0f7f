// The second model's registration: the run-time record, the cleared data areas and the four
// child S-functions registered in order.
#include "tolvane__1_sm/tolvane__1_sm_master.h"

static_assert(sizeof(tolvane_Sizes_T) == 84, "the sizes group is 21 four-byte values on every target");

RT_MODEL_tolvane__1_sm_master_T tolvane__1_sm_master_M_;
RT_MODEL_tolvane__1_sm_master_T* const tolvane__1_sm_master_M = &tolvane__1_sm_master_M_;
rt_DataLoggingInfo tolvane__1_sm_master_loggingInfo;
