#pragma once
// The direction of a data point, a lookup or a connection, always seen from the process side;
// the manager asks an exchanger for the opposite direction.
#include "system/core/Types.h"

namespace Vexa {
namespace InOrOut {
enum Type : Integer { INPUT = 0, OUTPUT = 1 };
}  // namespace InOrOut
}  // namespace Vexa
