#pragma once
// Dense inverses and a small complex-matrix toolkit for the pre-computation (never in a step).
// Real matrices are column-major; a complex M x N matrix is "split": its M*N real parts, then
// its M*N imaginary parts, so its real plane is itself a valid real matrix.

// In-place inverse by LU with partial pivoting and unit-vector solves. quad_flag 1: every
// operation in 128-bit floating point. No singularity test: a zero pivot gives inf/NaN.
void MatriceMatLabInv(double* A, int N, int quad_flag);
// In-place complex inverse through the real matrix [P Q; -Q P] of order 2N. Returns 0.
int MatrivInvComplex(double* A, int N, int quad_flag);

void MatrixAdd(int M, int N, const double* A, const double* B, double* C);
void MatrixSub(int M, int N, const double* A, const double* B, double* C);
void MatrixMultScalaire(int M, int N, const double* A, double B, double* C);
// C = A * (Breel + i Bima); C distinct from A.
void MatriceMultComplex(int M, int N, const double* A, double Breel, double Bima, double* C);
void MatrixComplexeAdd(int M, int N, const double* A, const double* B, double* C);
// C (M x N) = A (M x K) * B (K x N), complex; lda unused; C distinct from A and B.
int MatrixMultMatriceComplexe(int lda, int M, int N, int K, const double* A, const double* B, double* C);
// New zeroed complex nbLigne x nbCol matrix (free with free), null when empty.
double* InitComplexeMatrix(double* matrix, int nbLigne, int nbCol);

// Real C (m x p) = A (m x k) * B (k x p), each element summed over k in increasing order.
void ssnMatrixProduct(int m, int k, int p, const double* A, const double* B, double* C);

// Quadruple-precision inversions done by this process (the notice prints at the first).
int ssnQuadInversionCount();
