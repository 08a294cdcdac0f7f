#pragma once
// What the MAT tests share: a scratch folder removed with everything in it, and matio's own
// calls for files written without our wrapper.
#include <matio.h>

#include <string>
#include <vector>

#include "framework/ScratchDir.h"

// Writes the variables with matio directly and frees them.
inline bool writeWithMatio(const std::string& path, const std::vector<matvar_t*>& variables) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  bool ok = mat != nullptr;
  for (matvar_t* v : variables) {
    ok = ok && v && Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE) == 0;
    if (v) Mat_VarFree(v);
  }
  if (mat) Mat_Close(mat);
  return ok;
}

inline matvar_t* matChar(const char* name, size_t rows, size_t columns, const char* text) {
  size_t dims[2] = {rows, columns};
  return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT8, 2, dims, const_cast<char*>(text), 0);
}

inline matvar_t* matDoubles(const char* name, size_t rows, size_t columns, const double* values) {
  size_t dims[2] = {rows, columns};
  return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(values), 0);
}

// A structure array of the fields (n elements, fields[k] the k-th element's fields in order).
inline matvar_t* matStruct(const char* name, size_t n, std::vector<matvar_t*> fields) {
  fields.push_back(nullptr);
  size_t dims[2] = {1, n};
  return Mat_VarCreate(name, MAT_C_STRUCT, MAT_T_STRUCT, 2, dims, fields.data(), 0);
}
