#include "ssn/StructureReaders.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <cstring>

namespace {
bool readRaw(SsnReader* rd, void* to, long long bytes) {
  if (bytes < 0 || bytes > rd->remaining) {
    rd->remaining = 0;  // a short read ends the file for every later element
    return false;
  }
  if (bytes == 0) return true;
  const size_t got = std::fread(to, 1, size_t(bytes), rd->file);
  rd->remaining -= (long long)got;
  return got == size_t(bytes);
}

// Whether count items of size bytes each need more than the bytes left. No product is
// formed: a count of up to (2^31 - 1)^2 items times any item size would overflow.
bool exceedsRemaining(const SsnReader* rd, long long count, long long size) { return count > rd->remaining / size; }

bool readInt(SsnReader* rd, int* v) {
  unsigned char b[4];
  if (!readRaw(rd, b, 4)) return false;
  *v = int(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

// Reads count little-endian values of T (int, double or char).
template <class T>
bool readValues(SsnReader* rd, T* to, long long count) {
  if (!readRaw(rd, to, count * (long long)sizeof(T))) return false;
  if constexpr (sizeof(T) > 1 && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    for (long long i = 0; i < count; ++i) {
      unsigned char* p = reinterpret_cast<unsigned char*>(to + i);
      for (size_t a = 0, b = sizeof(T) - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
    }
  }
  return true;
}

struct Messages {
  const char* shape;
  const char* values;
  const char* function;
};

// rows x cols values of T, zeroed then read. Shape faults: negative sizes are refused; sizes
// beyond the bytes left are a short file, reported as the short read they would be.
template <class T>
int readMatrix(SsnReader* rd, T** values, int* rows, int* cols, const Messages& msg) {
  *values = nullptr;
  *rows = *cols = 0;
  int r = 0, c = 0;
  if (!readInt(rd, &r) || !readInt(rd, &c)) {
    ssnReportError(rd->ctx, "%s", msg.shape);
    return -1;
  }
  if (r < 0 || c < 0) {
    ssnReportError(rd->ctx, "SSN %s : Invalid matrix size %d x %d in file\n", msg.function, r, c);
    return -1;
  }
  const long long n = (long long)r * c;
  if (exceedsRemaining(rd, n, (long long)sizeof(T))) {
    rd->remaining = 0;
    ssnReportError(rd->ctx, "%s", msg.values);
    return -1;
  }
  T* p = static_cast<T*>(std::calloc(size_t(n ? n : 1), sizeof(T)));
  if (!p) {
    ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
    return -1;
  }
  *values = p;
  *rows = r;
  *cols = c;
  if (!readValues(rd, p, n)) {
    ssnReportError(rd->ctx, "%s", msg.values);
    return -1;
  }
  return 0;
}

// A cell array of matrices. Each cell needs at least its 8 shape bytes, which bounds the count.
template <class T>
int readCells(SsnReader* rd, T*** cells, int* rows, int* cols, int** cellRows, int** cellCols, const Messages& msg) {
  *cells = nullptr;
  *cellRows = *cellCols = nullptr;
  *rows = *cols = 0;
  int R = 0, C = 0;
  if (!readInt(rd, &R) || !readInt(rd, &C)) {
    ssnReportError(rd->ctx, "%s", msg.shape);
    return -1;
  }
  if (R < 0 || C < 0) {
    ssnReportError(rd->ctx, "SSN %s : Invalid cell array size %d x %d in file\n", msg.function, R, C);
    return -1;
  }
  long long n = (long long)R * C;
  // Each cell takes at least its 8 shape bytes: a count beyond the bytes left is a short file,
  // whose reads fail within the first remaining/8 + 1 cells; only those are allocated, and
  // the size record then describes what was allocated.
  const bool shortFile = exceedsRemaining(rd, n, 8);
  if (shortFile) {
    n = rd->remaining / 8 + 1;
    R = 1;
    C = int(n);
  }
  const size_t alloc = size_t(n ? n : 1);
  *cells = static_cast<T**>(std::calloc(alloc, sizeof(T*)));
  *cellRows = static_cast<int*>(std::calloc(alloc, sizeof(int)));
  *cellCols = static_cast<int*>(std::calloc(alloc, sizeof(int)));
  if (!*cells || !*cellRows || !*cellCols) {
    ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
    return -1;  // the size record stays 0: only the three arrays are released
  }
  *rows = R;
  *cols = C;
  for (long long i = 0; i < n; ++i)
    if (readMatrix(rd, &(*cells)[i], &(*cellRows)[i], &(*cellCols)[i], msg)) return -1;
  return 0;
}

const Messages kInt{"SSN Zq_GetIntFromFile : Error reading Integer from file\n", "", "Zq_GetIntFromFile"};
const Messages kDouble{"SSN Zq_GetIntFromFile : Error reading double from file\n", "", "Zq_GetIntFromFile"};
const Messages kIntMat{"SSN Zq_GetIntMatFromFile : Error reading Integer from file\n",
                       "SSN Zq_GetIntMatFromFile : Error reading Integer Matrix from file\n", "Zq_GetIntMatFromFile"};
const Messages kDoubleMat{"SSN Zq_GetDoubleMatFromFile : Error reading Integer from file\n",
                          "SSN Zq_GetDoubleMatFromFile : Error reading double Matrix from file\n",
                          "Zq_GetDoubleMatFromFile"};
const Messages kIntCell{"SSN Zq_GetIntMatCellFromFile : Error reading Integer from file\n",
                        "SSN Zq_GetIntMatCellFromFile : Error reading Integer Matrix from file\n",
                        "Zq_GetIntMatCellFromFile"};
const Messages kDoubleCell{"SSN Zq_GetDoubleMatCellFromFile : Error reading integer from file\n",
                           "SSN Zq_GetDoubleMatCellFromFile : Error reading Double Matrix from file\n",
                           "Zq_GetDoubleMatCellFromFile"};
const Messages kCharCell{"SSN Zq_GetCharMatCellFromFile : Error reading Integer from file\n",
                         "SSN Zq_GetCharMatCellFromFile : Error reading Char Matrix from file\n",
                         "Zq_GetCharMatCellFromFile"};
const char* const kPermShape = "SSN Zq_GetDoubleMatCellCellFromFile : Error reading integer from file\n";
}  // namespace

int Zq_GetIntFromFile(SsnReader* rd, int* value) {
  if (readInt(rd, value)) return 0;
  ssnReportError(rd->ctx, "%s", kInt.shape);
  return -1;
}

int Zq_GetDoubleFromFile(SsnReader* rd, double* value) {
  if (readValues(rd, value, 1)) return 0;
  ssnReportError(rd->ctx, "%s", kDouble.shape);
  return -1;
}

int Zq_GetIntMatFromFile(SsnReader* rd, int** values, int* rows, int* cols) {
  return readMatrix(rd, values, rows, cols, kIntMat);
}

int Zq_GetDoubleMatFromFile(SsnReader* rd, double** values, int* rows, int* cols) {
  return readMatrix(rd, values, rows, cols, kDoubleMat);
}

int Zq_GetIntMatCellFromFile(SsnReader* rd, int*** cells, int* rows, int* cols, int** cellRows, int** cellCols) {
  return readCells(rd, cells, rows, cols, cellRows, cellCols, kIntCell);
}

int Zq_GetDoubleMatCellFromFile(SsnReader* rd, double*** cells, int* rows, int* cols, int** cellRows,
                                int** cellCols) {
  return readCells(rd, cells, rows, cols, cellRows, cellCols, kDoubleCell);
}

int Zq_GetCharMatCellFromFile(SsnReader* rd, char*** cells, int* rows, int* cols, int** cellRows, int** cellCols) {
  return readCells(rd, cells, rows, cols, cellRows, cellCols, kCharCell);
}

int Zq_GetDoubleMatCellCellFromFile(SsnReader* rd, double**** cells, int* rows, int* cols, int** innerRows,
                                    int** innerCols, int*** matRows, int*** matCols) {
  *cells = nullptr;
  *innerRows = *innerCols = nullptr;
  *matRows = *matCols = nullptr;
  *rows = *cols = 0;
  auto shape = [&](int* r, int* c) {
    if (readInt(rd, r) && readInt(rd, c)) return true;
    ssnReportError(rd->ctx, "%s", kPermShape);
    return false;
  };
  auto badSize = [&](const char* what, int r, int c) {
    ssnReportError(rd->ctx, "SSN Zq_GetDoubleMatCellCellFromFile : Invalid %s size %d x %d in file\n", what, r, c);
    return -1;
  };
  int R = 0, C = 0;
  if (!shape(&R, &C)) return -1;
  if (R < 0 || C < 0) return badSize("cell array", R, C);
  const long long outer = (long long)R * C;
  if (exceedsRemaining(rd, outer, 8)) {
    rd->remaining = 0;
    ssnReportError(rd->ctx, "%s", kPermShape);
    return -1;
  }
  const size_t alloc = size_t(outer ? outer : 1);
  *cells = static_cast<double***>(std::calloc(alloc, sizeof(double**)));
  *innerRows = static_cast<int*>(std::calloc(alloc, sizeof(int)));
  *innerCols = static_cast<int*>(std::calloc(alloc, sizeof(int)));
  *matRows = static_cast<int**>(std::calloc(alloc, sizeof(int*)));
  *matCols = static_cast<int**>(std::calloc(alloc, sizeof(int*)));
  if (!*cells || !*innerRows || !*innerCols || !*matRows || !*matCols) {
    ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
    return -1;
  }
  *rows = R;
  *cols = C;
  for (long long g = 0; g < outer; ++g) {
    int R2 = 0, C2 = 0;
    if (!shape(&R2, &C2)) return -1;
    if (R2 < 0 || C2 < 0) return badSize("cell array", R2, C2);
    const long long inner = (long long)R2 * C2;
    if (exceedsRemaining(rd, inner, 8)) {
      rd->remaining = 0;
      ssnReportError(rd->ctx, "%s", kPermShape);
      return -1;
    }
    const size_t innerAlloc = size_t(inner ? inner : 1);
    (*cells)[g] = static_cast<double**>(std::calloc(innerAlloc, sizeof(double*)));
    (*matRows)[g] = static_cast<int*>(std::calloc(innerAlloc, sizeof(int)));
    (*matCols)[g] = static_cast<int*>(std::calloc(innerAlloc, sizeof(int)));
    if (!(*cells)[g] || !(*matRows)[g] || !(*matCols)[g]) {
      ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
      return -1;
    }
    (*innerRows)[g] = R2;
    (*innerCols)[g] = C2;
    for (long long k = 0; k < inner; ++k) {
      int r = 0, c = 0;
      if (!shape(&r, &c)) return -1;
      if (r < 0 || c < 0) return badSize("matrix", r, c);
      // The values are not in the file, so the file's length does not bound them.
      const long long n = (long long)r * c;
      rd->permutationValues += n;
      if (rd->permutationValues > SSN_MAX_PERMUTATION_VALUES) {
        ssnReportError(rd->ctx,
                       "SSN Zq_GetDoubleMatCellCellFromFile : Combination matrices exceed %lld values in file\n",
                       SSN_MAX_PERMUTATION_VALUES);
        return -1;
      }
      double* m = static_cast<double*>(std::calloc(size_t(n ? n : 1), sizeof(double)));
      if (!m) {
        ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
        return -1;
      }
      (*cells)[g][k] = m;
      (*matRows)[g][k] = r;
      (*matCols)[g][k] = c;
    }
  }
  return 0;
}

IterativeBlockParams_t* Zq_GetMOVdataFromFile(SsnReader* rd, int count) {
  const size_t alloc = size_t(count > 0 ? count : 1);
  auto* records = static_cast<IterativeBlockParams_t*>(std::calloc(alloc, sizeof(IterativeBlockParams_t)));
  if (!records) return nullptr;
  for (int i = 0; i < count; ++i) {
    IterativeBlockParams_t& r = records[i];
    int rows[4] = {0, 0, 0, 0};
    if (Zq_GetDoubleMatFromFile(rd, &r.Data, &rows[0], &r.DataSize) ||
        Zq_GetDoubleMatFromFile(rd, &r.Imov, &rows[1], &r.ImovSize) ||
        Zq_GetDoubleMatFromFile(rd, &r.Ymov, &rows[2], &r.YmovSize) ||
        Zq_GetDoubleMatFromFile(rd, &r.Limits, &rows[3], &r.LimitsSize)) {
      for (int j = 0; j <= i; ++j) {
        std::free(records[j].Data);
        std::free(records[j].Imov);
        std::free(records[j].Ymov);
        std::free(records[j].Limits);
      }
      std::memset(records, 0, alloc * sizeof(IterativeBlockParams_t));
      records[0].DataSize = -9999;
      return records;
    }
    // A vector's size is its column count; with no rows it holds no value at all.
    int* sizes[4] = {&r.DataSize, &r.ImovSize, &r.YmovSize, &r.LimitsSize};
    for (int v = 0; v < 4; ++v)
      if (rows[v] == 0) *sizes[v] = 0;
  }
  return records;
}
