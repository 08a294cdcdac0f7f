#pragma once
// What the generated code of this model takes from the generated-code runtime: its scalar
// types and the non-finite values.
#include "simulink/NonFinite.h"
#include "simulink/RtwTypes.h"
