#pragma once
// Prints a loaded structure: options, block sizes and every group's tables; with `values`
// the matrices' values too (for the per-combination cells, after the pre-computation).
#include <cstdio>
#include <string>

#include "ssn/StructureFile.h"

namespace ssntool {
void printStructure(FILE* out, const LocalData& ld, bool values);
// Loads "<dir>/<stem>.ssn" (the loader forms names from a block path) into ld; 0 or -1.
int loadStructureFile(const std::string& fileName, LocalData& ld);
}  // namespace ssntool
