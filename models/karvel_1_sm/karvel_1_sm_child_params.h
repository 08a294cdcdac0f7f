#pragma once
// The dialog parameters of one child S-function as its host hands them over: the model's
// numeric-array records with the infinities the registration writes.
#include <vector>

#include "simulink/SfunctionHost.h"

namespace karvel {

// Empty for a child the model does not have.
std::vector<Vexa::SfunctionHost::ChildSpec::Param> childDialogParams(int child);

}  // namespace karvel
