// The version record and the executive's started flag.
#include "rt/TembraVersionInfo.h"

#include "rtbase/RunState.h"

namespace {
// Zero-padded to the field sizes by aggregate initialisation.
const TembraVersionInfoStruct versionInfo = {"Tembra information tag", "v1.0", "v2022.1.0.405", "undefined"};
}  // namespace

extern "C" {

const TembraVersionInfoStruct* GetTembraVersionInfo(void) { return &versionInfo; }

void tembrastructInit(void) { tembrastruct = 1; }
}
