#pragma once
// The nodal system that couples a block's groups: N node voltages, a matrix every group adds
// its admittances to and a right-hand side for its injections. Nodes come in three ranges:
// the fixed part (factor rows loaded with the structure, never recomputed), the switching
// part (refactorised once per step) and the iterative part (once per iteration pass).
// Two schemes: dense LU without pivoting in place in `a` (option value 1), or an envelope
// LDLt of the symmetric matrix (any other value). All work runs on the solver's step thread,
// between the groups' parallel phases; nothing allocates after initialize.
#include <cstdint>
#include <initializer_list>

#include "ssn/Matrix.h"

class SimpleLinearEquationSolver {
 public:
  SimpleLinearEquationSolver() = default;
  SimpleLinearEquationSolver(const SimpleLinearEquationSolver&) = delete;
  SimpleLinearEquationSolver& operator=(const SimpleLinearEquationSolver&) = delete;

  // Sizes and loads the solver. The arrays are N x N read as [r * N + c] (Dpart: N values)
  // and are copied; row_zero / col_zero are borrowed and must outlive the solver.
  void initialize(int size, int er, int es, const double* Lpart, const double* Dpart, const double* Upart,
                  const double* Amod, const double* bigY, int useLUFlag, const int* row_zero, const int* col_zero);

  // Per-step protocol (as the solver object drives it): Ab_init, clear_b_only, the groups
  // add their entries, switchfactorize, Ab_partialcopy(1), then per pass: Ab_partialcopy(0)
  // in LU mode, the iterative groups add theirs, factorize_iterative_part, findSolution.
  void Ab_init();
  void clear_b_only();
  void switchfactorize();
  void Ab_partialcopy(int dir);
  void factorize_iterative_part();
  void findSolution();
  void clear();

  // Addresses the groups keep and add into directly (0-based).
  double* getMatrix(int r, int c) { return &a.m[r * a.pitch + c]; }
  double* getVector(int r) { return &b.m[r]; }
  double* getResult(int r) { return &x.m[r]; }

  // The one reading of the factorisation option: LU exactly when it is 1. The solver object
  // restores the iterative rows between passes on this flag too, so the two never disagree.
  bool usesLU() const { return use_lu_factorization == 1; }
  int getSize() const { return last_row; }
  int getSwitchingRow() const { return NoSwitch_number_of_nodes; }
  int getIterativeRow() const { return MOV_first_node; }
  // Read access for checks and tools.
  const Matrix& matrixA() const { return a; }
  const Matrix& matrixL() const { return l; }
  const Matrix& vectorD() const { return d; }
  const Matrix& vectorB() const { return b; }
  const Matrix& vectorX() const { return x; }

  // Small LU systems (1 to kFixedKernelNodes nodes) are eliminated and solved by kernels of
  // their fixed size; they give the same values bit for bit. Set by initialize; clearing it
  // runs the general form.
  static constexpr int kFixedKernelNodes = 8;
  bool fixedKernels = false;
  // Every matrix of the solver, for the check of restored snapshot sizes.
  template <class F>
  void forEachMatrix(F&& f) {
    for (Matrix* m : {&a, &a_internal, &a_preRT, &b, &b_internal, &b_preRT, &l, &d, &u, &x, &c, &l_part, &d_part,
                      &u_part, &amod, &bigy})
      f(*m);
  }

 private:
  void factorizeRows(int s, int e);
  void factorizeRowsLU(int s, int e);
  void factorizeRowsLDLt(int s, int e);
  void copyRows(Matrix& to, const Matrix& from, int first);
  // The fixed-size kernels (FixedKernels.cpp).
  void eliminateFixed(int s, int e);
  void substituteFixed();

  Matrix a, a_internal, a_preRT;
  Matrix b, b_internal, b_preRT;
  Matrix l, d, u, x, c;
  Matrix l_part, d_part, u_part, amod, bigy;
  int32_t start_row = 0, end_row = 0;
  int32_t NoSwitch_number_of_nodes = 0;
  int32_t MOV_first_node = 0;
  int32_t last_row = 0;
  int32_t use_lu_factorization = 0;
  const int* rowZero = nullptr;
  const int* colZero = nullptr;
};
