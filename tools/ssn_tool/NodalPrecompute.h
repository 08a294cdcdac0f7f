#pragma once
// What a generator puts in a structure file for the nodal solver: the envelope tables of the
// nodal pattern (with fill-in), the fixed part's factor rows in LU and LDLt form, and the
// arrays in the file's [r * N + c] layout. Also a random envelope system and the run-time
// protocol on it, for the tool's `nodal` command, the tests and the benchmarks.
#include <string>
#include <vector>

class SimpleLinearEquationSolver;

namespace ssntool {

// N x N arrays read as [r * N + c]; D has N values.
struct NodalTables {
  int N = 0;
  std::vector<double> L, U, Amod, D, bigY;
  std::vector<int> rowZero, colZero;
};

// rowZero[i]: first column of row i holding a value (0-based); colZero[i]: last row k >= i
// whose envelope reaches column i, which is where LDLt's fill-in can reach.
void envelopeTables(const std::vector<bool>& pattern, int N, std::vector<int>& rowZero, std::vector<int>& colZero);
// Doolittle rows 0 .. rows-1 of Y in place (multipliers below the diagonal, U on and above).
void doolittleRows(std::vector<double>& Y, int N, int rows);
// Dense LDLt of rows 0 .. rows-1: L stored transposed (l(i, k) = L(k, i), k > i), D.
void ldltRows(const std::vector<double>& Y, int N, int rows, std::vector<double>& L, std::vector<double>& D);
// The file's arrays for nodal matrix Y whose first `fixedRows` rows never change; the
// envelope comes from `pattern` (every position any group can fill), or from Y when empty.
NodalTables prefactorise(const std::vector<double>& Y, int N, int fixedRows, const std::vector<bool>& pattern = {});

// A random symmetric positive definite envelope system split the way a network fills it.
struct RandomNodalSystem {
  int N = 0, er = 0, es = 0, mode = 1;     // mode: the factorisation option (1 LU, 0 LDLt)
  NodalTables tables;                      // loaded part: Y0
  std::vector<double> switching, iterative;  // stamps on rows/columns >= er and >= es
  std::vector<double> rhs;                 // right-hand side
  std::vector<double> full() const;        // Y0 + switching + iterative
};
RandomNodalSystem makeRandomNodalSystem(int N, int fixedRows, int iterativeRows, int mode, unsigned seed,
                                        bool nonMonotone);
// Initialises `solver` with the system's tables.
void loadNodalSystem(SimpleLinearEquationSolver& solver, const RandomNodalSystem& sys);
// One step of the run-time protocol with `passes` iteration passes; the solution is in x.
void runNodalStep(SimpleLinearEquationSolver& solver, const RandomNodalSystem& sys, int passes = 2);

struct NodalCheck {
  double residual = 0;         // |Ax - b|inf / |b|inf
  double lapackDeviation = 0;  // max |x - x_dgesv| / max |x_dgesv|
};
NodalCheck checkNodalSolution(const RandomNodalSystem& sys, const double* x);
// dgesv of an N x N [r * N + c] system; the solution.
std::vector<double> lapackSolveRows(const std::vector<double>& Y, const std::vector<double>& b, int N);

}  // namespace ssntool

namespace ssntool {
struct Network;
// Fills the nodal arrays and envelope tables of a network that has nodal nodes and no
// pre-factorised arrays yet: the non-switching ordinary groups' port matrices from the
// project's pre-computation, stamped transposed into the nodal matrix (the nodal row of
// node NI[c] takes column c), the fixed rows factorised in both forms, the envelope of
// every position any group can fill. false with a message when the network cannot be
// loaded as written.
bool completeNodalTables(Network& net, std::string& error);
}  // namespace ssntool
