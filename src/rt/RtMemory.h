#pragma once
// The RT memory's life: created at start-up under the model's name (the fields both layers
// read are in rtbase/RunState.h), removed at the close.
#include <cstdint>

#include "rtbase/NodeMap.h"

extern "C" {

extern LogicalNodeTable LogicalNodes;  // the model's logical nodes, master first
extern int32_t VexaNeedSync;           // this machine's clock master triggers others
int RT_Init(const char* name, unsigned char** mem, int* handle);
void RT_Stop(void);

}  // extern "C"
