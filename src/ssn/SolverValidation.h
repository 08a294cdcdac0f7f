#pragma once
// Checks of what the solver indexes in a loaded structure beyond its shapes: node ranges of
// the nodal system, switch tables and type codes, the cells the components write, and the
// terms the iterative groups read. 0, or -1 after one error line and the error status.
#include "ssn/StructureFile.h"

int ssnValidateSolverTables(const SsnContext* ctx, const LocalData* ld);
