#pragma once
// Element readers of the structure file and the checks of what they read. Every size is
// checked against the bytes left in the file before anything is allocated; each failure
// prints one line and sets the block's error status (through the reader's context).
#include <cstdio>

#include "ssn/StructureFile.h"

struct SsnReader {
  FILE* file = nullptr;
  const SsnContext* ctx = nullptr;
  long long remaining = 0;          // bytes not yet read
  long long permutationValues = 0;  // values allocated for the per-combination cells so far
};

// Each returns 0, or -1 after reporting. Cell and matrix readers store the shapes of what they
// allocated, so a partly read field can be released with Zq_FreeStruct.
int Zq_GetIntFromFile(SsnReader* rd, int* value);
int Zq_GetDoubleFromFile(SsnReader* rd, double* value);
int Zq_GetIntMatFromFile(SsnReader* rd, int** values, int* rows, int* cols);
int Zq_GetDoubleMatFromFile(SsnReader* rd, double** values, int* rows, int* cols);
int Zq_GetIntMatCellFromFile(SsnReader* rd, int*** cells, int* rows, int* cols, int** cellRows, int** cellCols);
int Zq_GetDoubleMatCellFromFile(SsnReader* rd, double*** cells, int* rows, int* cols, int** cellRows,
                                int** cellCols);
int Zq_GetCharMatCellFromFile(SsnReader* rd, char*** cells, int* rows, int* cols, int** cellRows, int** cellCols);
int Zq_GetDoubleMatCellCellFromFile(SsnReader* rd, double**** cells, int* rows, int* cols, int** innerRows,
                                    int** innerCols, int*** matRows, int*** matCols);
// count zeroed records, filled in order; on a failed matrix read, count zeroed records whose
// first has DataSize -9999. Null only when the records cannot be allocated.
IterativeBlockParams_t* Zq_GetMOVdataFromFile(SsnReader* rd, int count);

// Sizing reads only the init section: groups, ports and work-vector widths must be usable.
int ssnValidateInitSection(const SsnContext* ctx, const LocalData* ld);
// Every count, shape and index that the solver uses, against what it indexes.
int ssnValidateStructure(const SsnContext* ctx, const LocalData* ld);
// The init section must say what the structure section says.
int ssnCompareInitSection(const SsnContext* ctx, const LocalData* init, const LocalData* ld);

// Reports a refused structure file: one error line naming the file and the first fault; -1.
int ssnRefuseStructure(const SsnContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
