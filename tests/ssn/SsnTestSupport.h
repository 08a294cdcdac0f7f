#pragma once
// Shared helpers of the solver tests: LAPACK references, a scratch directory that the
// loaders read from, and captures of printed lines and of the error status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssn/SsnServices.h"
#include "ssn/StructureFile.h"
#include "ssn_tool/StructureWriter.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
}

namespace ssntest {

using Mat = std::vector<double>;  // column-major

// LAPACK inverse (dgetrf + dgetri).
inline Mat lapackInverse(Mat a, int n) {
  std::vector<int> ipiv(size_t(n > 0 ? n : 1));
  int info = 0, lwork = 64 * (n > 0 ? n : 1);
  std::vector<double> work(static_cast<size_t>(lwork));
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  return a;
}

// X = A^-1 B (A n x n, B n x p) by dgesv.
inline Mat lapackSolve(Mat a, Mat b, int n, int p) {
  std::vector<int> ipiv(size_t(n > 0 ? n : 1));
  int info = 0;
  if (n > 0 && p > 0) dgesv_(&n, &p, a.data(), &n, ipiv.data(), b.data(), &n, &info);
  return b;
}

inline Mat multiply(const Mat& a, const Mat& b, int m, int k, int p) {
  Mat c(size_t(m) * p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int t = 0; t < k; ++t)
      for (int i = 0; i < m; ++i) c[size_t(j) * m + i] += a[size_t(t) * m + i] * b[size_t(j) * k + t];
  return c;
}

inline Mat identity(int n) {
  Mat m(size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) m[size_t(i) * n + i] = 1.0;
  return m;
}

// Largest difference relative to the reference's largest magnitude (at least 1).
inline double relativeError(const double* x, const Mat& ref) {
  double worst = 0.0, scale = 1.0;
  for (double r : ref) scale = std::max(scale, std::fabs(r));
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(x[i] - ref[i]));
  return worst / scale;
}

// What the solver printed and set as error status while the capture lived.
class Capture {
 public:
  Capture() {
    lines().clear();
    ssnSetPrintSink([](const char* prefix, const char* source, const char* message) {
      lines().push_back(std::string(prefix) + "|" + source + "|" + message);
    });
    ctx.owner = this;
    ctx.setErrorStatus = [](void* owner, const char* text) { static_cast<Capture*>(owner)->status = text; };
  }
  ~Capture() { ssnSetPrintSink(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  SsnContext ctx;
  const char* status = nullptr;
};

// Runs the test inside a fresh scratch directory (the loaders open files relative to it).
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_ssn_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  static void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes, size_t length) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (length) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, length, f), length);
    }
    std::fclose(f);
  }
  std::string dir_;
  char cwd_[PATH_MAX];
};

// A zeroed record that frees itself.
struct Loaded {
  LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  ~Loaded() {
    Zq_FreeStruct(ld);
    std::free(ld);
  }
};

}  // namespace ssntest
