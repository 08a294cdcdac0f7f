#pragma once
// Discretisation of one group's continuous model dx/dt = Ax + Bu, y = Cx + Du into
// x(k+1) = Ad x(k) + Bd1 u(k) + Bd2 u(k+1), y = Cd x + Dd u.
// disc: 1 trapezoidal, 2 backward Euler, 5/3/51/6 hold types 1/2/3/11 on the (2,3) Pade
// approximant of e^{hA}; any other code leaves every output zero.
#include "ssn/StructureFile.h"

// Shapes of one group's matrices; quad selects quadruple-precision inverses.
struct SsnDiscShape {
  int n = 0;      // states: order of A
  int p = 0;      // inputs: columns of B
  int cRows = 0;  // C is cRows x cCols
  int cCols = 0;
  int dRows = 0;  // D is dRows x dCols
  int dCols = 0;
  int quad = 0;
};

// The outputs are caller buffers arrive zeroed; I is the n x n identity in split complex layout.
void ssnDiscretise(const SsnDiscShape& shape, const double* A, const double* B, const double* C,
                   const double* D, const double* I, double h, int disc, double* Ad, double* Bd1,
                   double* Bd2, double* Cd, double* Dd, int nb_nodal_nodes);

// The same with the shapes of group ssnGroup read from ld's size record.
void Zq_ftssDISCM(const LocalData* ld, int ssnGroup, const double* A, const double* B, const double* C,
                  const double* D, const double* I, double h, int disc, double* Ad, double* Bd1,
                  double* Bd2, double* Cd, double* Dd, int nb_nodal_nodes);
