#pragma once
// What a model gives the model-side adapter until the adapter's own registry exists: its data
// points by name, so that connection files can name them. The adapter stand-in in
// rt/NeighbourStandIns.cpp answers the manager's data-point lookup from this table.
#include "rtbase/Neighbours.h"

class SyncExchangerManager;

extern "C" {

// Element types of a registered data point.
enum VexaDataPointType {
  VEXA_DP_DOUBLE = 0,
  VEXA_DP_SINGLE = 1,
  VEXA_DP_INT32 = 2,
  VEXA_DP_UINT32 = 3,
  VEXA_DP_INT16 = 4,
  VEXA_DP_UINT16 = 5,
  VEXA_DP_INT8 = 6,
  VEXA_DP_UINT8 = 7,
  VEXA_DP_BOOLEAN = 8,
};
// Directions as the manager sees them: an input of the model is written by exchangers, an
// output is read by them.
enum { VEXA_DP_INPUT = 0, VEXA_DP_OUTPUT = 1 };
// Adds (name, address, type, element count, direction) to the table; 0, or -1 for a bad
// argument, a name of 128 characters or more, or a full table. A second point of one name and
// direction replaces the first.
int VexaAdapter_RegisterDataPoint(const char* name, void* address, int type, int count, int direction);
// Forgets every registered point (a model that ends).
void VexaAdapter_ClearDataPoints(void);

}  // extern "C"

// The process's manager while the adapter holds one (after _Initialize, before
// _Uninitialize), else null.
SyncExchangerManager* VexaSyncExchangerManager_Get();
