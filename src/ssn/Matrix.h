#pragma once
// The solver's matrix: 128-byte aligned block, lines padded to a multiple of 4 values and
// kept zero in the padding, so the step's products run over whole lines without remainders.
// Column layout (set, copy): one line per column. Row layout (set2, copy2): one line per row.
// Source arrays are always column-major. Sizing allocates and is done only at initialisation.
#include <cstdint>

struct Matrix {
  int32_t count = 0;  // lines x pitch
  int32_t pitch = 0;  // values per line, a multiple of 4
  int32_t bytes = 0;  // raw allocation: count * 8 + 128
  int32_t x = 0;      // rows
  int32_t y = 0;      // columns
  double* p = nullptr;  // raw allocation, owned
  double* m = nullptr;  // first value, p rounded up to 128 bytes

  // Registers the five size fields with the snapshot registry: a Matrix never moves.
  Matrix();
  ~Matrix();
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  void set(int x_, int y_);
  void set(int x_) { set(x_, 1); }
  void set2(int x_, int y_);
  void set2(int x_) { set2(x_, 1); }
  void set2(const double* items, int x_, int y_);

  void copy(const double* items);
  void copy2(const double* items);
  // Copies `count` values (this matrix's) from other.
  void set(const Matrix& other);
  void setZero();
  // Row layout: the first y columns of B2's rows.
  void copy2ReducedY(const Matrix& B2);
  unsigned getCacheLineCount() const;
  void clear();

  double& at(int r, int c) { return m[c * pitch + r]; }    // column layout
  double& at2(int r, int c) { return m[r * pitch + c]; }   // row layout

 private:
  bool allocate(int lines, int pitch_);
};

void createMatrix(Matrix* m, int x, int y);
void createMatrix2(Matrix* m, int x, int y);
void createVector(Matrix* m, int x);
void createVector2(Matrix* m, int x);
void deleteMatrix(Matrix* m);

// Compressed row index of the positions used by a set of row-layout matrices.
struct SparseIndex {
  int32_t* p = nullptr;
  int32_t* xIndices = nullptr;  // rows + 1 row starts
  int32_t* yIndices = nullptr;  // column of each stored value
  int32_t count = 0;            // 0: the matrices stay dense

  SparseIndex() = default;
  ~SparseIndex();
  SparseIndex(const SparseIndex&) = delete;
  SparseIndex& operator=(const SparseIndex&) = delete;
};

struct SparseMatrix {
  const SparseIndex* index = nullptr;
  double* p = nullptr;
  double* sparseValues = nullptr;

  SparseMatrix() = default;
  ~SparseMatrix();
  SparseMatrix(const SparseMatrix&) = delete;
  SparseMatrix& operator=(const SparseMatrix&) = delete;

  // Gathers the indexed values of the row-layout matrix `mat`.
  void set(const Matrix& mat, const SparseIndex& indices);
};

// Builds `result` when the `count` row-layout matrices (same shape) are sparse enough:
// 1 - used/total >= min_sparcity_trigger and more than 10 positions; a position is used when
// some matrix holds a magnitude strictly above epsilon there. Otherwise `result` is untouched.
void getSparseIndices(Matrix* const* matrices, int count, double epsilon, double min_sparcity_trigger,
                      SparseIndex& result);
