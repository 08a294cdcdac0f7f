#pragma once
// What the MAT tests share: a scratch folder removed with everything in it, and matio's own
// calls for files written without our wrapper.
#include <matio.h>

#include <cstdint>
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

// Little-endian MAT elements put together by hand, for files that matio would not write.
inline std::string u32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
inline std::string element(uint32_t type, const std::string& data) {
  return u32(type) + u32(uint32_t(data.size())) + data + std::string((8 - data.size() % 8) % 8, '\0');
}
// A level-5 file of the one top-level element.
inline std::string matFile(const std::string& element) {
  std::string header = "MATLAB 5.0 MAT-file";
  header.resize(124, ' ');
  return header + std::string{0x00, 0x01, 'I', 'M'} + element;
}
