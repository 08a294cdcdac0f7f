#pragma once
// The version record of this runtime: a fixed 160-byte layout of NUL-padded texts that tools
// find by its tag, and the flag that tells the blocks the executive is up.
#include <cstddef>

extern "C" {

struct TembraVersionInfoStruct {
  char tag[32];              // "Tembra information tag"
  char recordVersion[32];    // layout version of this record
  char platformVersion[64];  // the runtime's version
  char build[32];            // build text
};

// The process's one version record (never null, never changes).
const TembraVersionInfoStruct* GetTembraVersionInfo(void);
// Marks the executive as started (`tembrastruct` = 1); blocks do nothing before it.
void tembrastructInit(void);
}

static_assert(sizeof(TembraVersionInfoStruct) == 160, "the version record keeps its fixed layout");
static_assert(offsetof(TembraVersionInfoStruct, recordVersion) == 32 && offsetof(TembraVersionInfoStruct, platformVersion) == 64 &&
                  offsetof(TembraVersionInfoStruct, build) == 128,
              "field offsets of the version record");
