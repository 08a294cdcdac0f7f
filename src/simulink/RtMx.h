#pragma once
// Run-time arrays: what an S-function's dialog parameter points to in this runtime. One heap
// block of doubles: rows, columns, then the rows × columns values column after column
// (characters one double each). Blocks come from malloc/calloc and are released with free.
#ifdef __cplusplus
extern "C" {
#endif

// rows × columns of zeros; null for a complex request (complexity not 0) or no memory.
void* rt_mxCreateDoubleMatrix(int m, int n, int complexity);
// Two dimensions of the double class (6) only, as rt_mxCreateDoubleMatrix; else null.
void* rt_mxCreateNumericArray(int numberOfDimensions, const int* dimensions, int classId, int complexity);
// 1 × length, one code per character (read unsigned).
void* rt_mxCreateString(const char* text);
// m × the longest length: row i holds texts[i] (characters read signed), padded with 0.0.
void* rt_mxCreateCharMatrixFromStrings(int m, const char** texts);
// A copy of the whole block.
void* rt_mxDuplicateArray(const void* block);
// {rows, columns} in one process-wide array that the next call overwrites.
int* rt_mxGetDimensions(const void* block);
double rt_mxGetEps(void);
// The characters of a text parameter (all rows × columns, in storage order, each rounded to
// the nearest code) into buffer, at most size - 1 of them, then a NUL: 0 when all fitted, 1
// when cut. A null buffer or a size below 1 writes nothing and answers 1.
int rt_mxGetString(const void* block, char* buffer, int size);

#ifdef __cplusplus
}
#endif
