#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "SsnTestSupport.h"
#include "ssn/NetworkPrecalc.h"
#include "ssn_tool/NetworkJson.h"

using namespace ssntest;
using ssntool::DoubleTable;

namespace {
constexpr double kH = 5e-5;

class NetworkPrecalc : public ScratchDir {
 protected:
  // Writes, loads (checked) and pre-computes the network under the block path "net".
  void load(const ssntool::Network& net) {
    const std::vector<uint8_t> bytes = ssntool::writeStructure(net);
    writeBytes("net.ssn", bytes, bytes.size());
    loadFile("net");
  }
  void loadFile(const char* path) {
    Capture capture;
    capture.ctx.path = path;
    ASSERT_EQ(Zq_LoadStructFromFile(&capture.ctx, loaded.ld), 0) << (capture.status ? capture.status : "");
    ASSERT_EQ(Zq_fts6snet(&capture.ctx, loaded.ld), 0);
  }
  const VEXAssnStruct& v() const { return loaded.ld->SPS.VEXAssn; }
  Loaded loaded;
};

// Trapezoidal rule by direct solves: Ad, Bd (= Bd1 = Bd2).
std::pair<Mat, Mat> trapezoid(const Mat& A, const Mat& B, int n, int p) {
  Mat lhs = identity(n), rhs = identity(n), halfB = B;
  for (size_t i = 0; i < A.size(); ++i) {
    lhs[i] -= 0.5 * kH * A[i];
    rhs[i] += 0.5 * kH * A[i];
  }
  for (double& x : halfB) x *= 0.5 * kH;
  return {lapackSolve(lhs, rhs, n, n), lapackSolve(lhs, halfB, n, p)};
}

Mat rowsOf(const Mat& m, int rows, int r0, int nr, int c0, int nc) {
  Mat out;
  for (int c = c0; c < c0 + nc; ++c)
    for (int r = r0; r < r0 + nr; ++r) out.push_back(m[size_t(c) * rows + r]);
  return out;
}
}  // namespace

// Every combination of group 0 (trapezoidal, no ports) against the closed model built by one
// block elimination and discretised by direct solves.
void expectDirectSolves(const VEXAssnStruct& v, const VEXAssnSizeStruct& sz, double tolerance) {
  const int ns = sz.AMatSizeRow[0], nin = sz.BMatSizeCol[0], nout = sz.CMatSizeRow[0], nsw = sz.switchesMatSizeRow[0];
  const Mat A(v.A[0], v.A[0] + ns * ns), B(v.B[0], v.B[0] + ns * nin), C(v.C[0], v.C[0] + nout * ns),
      D(v.D[0], v.D[0] + nout * nin);
  for (int k = 0; k < (1 << nsw); ++k) {
      // Closed set S with conductances G: y_S = M^-1 (C_S x + D_S u), M = I - D_SS G; then
      // A' = A + B_S G M^-1 C_S and likewise for B', C', D' (one block elimination).
      std::vector<int> S;
      for (int i = 0; i < nsw; ++i)
        if ((k >> (nsw - 1 - i)) & 1) S.push_back(i);
      const int s = int(S.size());
      Mat M = identity(s), CS(size_t(s) * ns), DS(size_t(s) * nin), BSG(size_t(ns) * s), DcolSG(size_t(nout) * s);
      for (int a = 0; a < s; ++a) {
        const double G = 1 / v.switches[0][3 * nsw + S[a]];
        for (int b = 0; b < s; ++b) M[size_t(a) * s + b] -= D[size_t(S[a]) * nout + S[b]] * G;
        for (int j = 0; j < ns; ++j) CS[size_t(j) * s + a] = C[size_t(j) * nout + S[a]];
        for (int j = 0; j < nin; ++j) DS[size_t(j) * s + a] = D[size_t(j) * nout + S[a]];
        for (int r = 0; r < ns; ++r) BSG[size_t(a) * ns + r] = B[size_t(S[a]) * ns + r] * G;
        for (int r = 0; r < nout; ++r) DcolSG[size_t(a) * nout + r] = D[size_t(S[a]) * nout + r] * G;
      }
      const Mat yC = lapackSolve(M, CS, s, ns), yD = lapackSolve(M, DS, s, nin);
      Mat Ac = A, Bc = B, Cc = C, Dc = D;
      if (s) {
        const Mat dA = multiply(BSG, yC, ns, s, ns), dB = multiply(BSG, yD, ns, s, nin);
        const Mat dC = multiply(DcolSG, yC, nout, s, ns), dD = multiply(DcolSG, yD, nout, s, nin);
        for (size_t i = 0; i < Ac.size(); ++i) Ac[i] += dA[i];
        for (size_t i = 0; i < Bc.size(); ++i) Bc[i] += dB[i];
        for (size_t i = 0; i < Cc.size(); ++i) Cc[i] += dC[i];
        for (size_t i = 0; i < Dc.size(); ++i) Dc[i] += dD[i];
      }
      const auto [Ad, Bd] = trapezoid(Ac, Bc, ns, nin);
      SCOPED_TRACE(k);
      EXPECT_LT(relativeError(v.Aperm[0][k], Ad), tolerance);
      EXPECT_LT(relativeError(v.Bperm[0][k], Bd), tolerance);
      EXPECT_LT(relativeError(v.B2perm[0][k], Bd), tolerance);
      EXPECT_LT(relativeError(v.Cperm[0][k], Cc), tolerance);
      EXPECT_LT(relativeError(v.Dperm[0][k], Dc), tolerance);
  }
}

TEST_F(NetworkPrecalc, ClosingSwitchesEqualsTheModelWithOnResistances) {
  // An inductor fed by a current source I into a node with a snubber Rs and two switches to
  // ground; the node voltage is algebraic, so D(i,i) = -Rs and closing needs the gain g.
  const double L = 1e-3, Rs = 1e3, Ron[2] = {0.5, 2.0};
  ssntool::Group g;
  g.A = DoubleTable{1, 1, {-Rs / L}};
  g.B = DoubleTable{1, 3, {-Rs / L, -Rs / L, Rs / L}};
  g.C = DoubleTable{3, 1, {-Rs, -Rs, 1}};
  g.D = DoubleTable{3, 3, {-Rs, -Rs, 0, -Rs, -Rs, 0, Rs, Rs, 0}};
  g.switches = DoubleTable{2, 4, {1, 2, 0, 0, 0, 0, Ron[0], Ron[1]}};
  g.switchTypes = {1, 1};
  g.Ts = kH;
  ssntool::Network net;
  net.groups = {g};
  load(net);
  for (int k = 0; k < 4; ++k) {
    // Switch 0 is the most significant bit.
    double conductance = 1 / Rs;
    if (k & 2) conductance += 1 / Ron[0];
    if (k & 1) conductance += 1 / Ron[1];
    const double rpar = 1 / conductance, a = -rpar / L;
    EXPECT_NEAR(v().Aperm[0][k][0], (1 + kH * a / 2) / (1 - kH * a / 2), 1e-14) << k;
    EXPECT_NEAR(v().Bperm[0][k][2], (kH / 2) / (1 - kH * a / 2) * rpar / L, 1e-14) << k;
    EXPECT_EQ(v().B2perm[0][k][2], v().Bperm[0][k][2]);
    EXPECT_NEAR(v().Cperm[0][k][0], -rpar, 1e-12 * Rs) << k;
    EXPECT_NEAR(v().Dperm[0][k][6], rpar, 1e-12 * Rs) << k;  // row 0, column 2
    EXPECT_EQ(v().Cperm[0][k][2], 1.0);
  }
}

TEST_F(NetworkPrecalc, PortMatricesByPortType) {
  // Two states, one source and two ports; Z checked against direct solves.
  const Mat A = {-2e3, 1e3, 5e2, -3e3}, B = {10, 0, 1, 2, 0.5, 1};
  const Mat C = {1, 0, 0.5, 0, 1, 0.25}, D = {0, 0.1, 0.3, 0, 0.2, 0.05, 0, 0.05, 0.4};  // 3 x 3
  const auto [Ad, Bd] = trapezoid(A, B, 2, 3);
  const Mat Cinj0 = rowsOf(C, 3, 1, 2, 0, 2), Dinj0 = rowsOf(D, 3, 1, 2, 0, 1);
  Mat Z = multiply(Cinj0, rowsOf(Bd, 2, 0, 2, 1, 2), 2, 2, 2);
  const Mat Dports = rowsOf(D, 3, 1, 2, 1, 2);
  for (int i = 0; i < 4; ++i) Z[i] += Dports[i];
  const Mat Zinv = lapackInverse(Z, 2);
  auto negate = [](Mat m) {
    for (double& x : m) x = -x;
    return m;
  };
  const double z00 = Z[0], z10 = Z[1], z01 = Z[2], z11 = Z[3];
  const Mat hybrid = {1 / z00, z10 / z00, -z01 / z00, z11 - z10 * z01 / z00};
  const Mat T = {-1 / z00, -z10 / z00, 0, 1};
  struct Case {
    std::vector<int> types;
    Mat Y, Cinj, Dinj;
  };
  const Case cases[] = {
      {{1, 1}, Zinv, multiply(negate(Zinv), Cinj0, 2, 2, 2), multiply(negate(Zinv), Dinj0, 2, 2, 1)},
      {{2, 3}, Z, Cinj0, Dinj0},
      {{1, 2}, hybrid, multiply(T, Cinj0, 2, 2, 2), multiply(T, Dinj0, 2, 2, 1)},
      {{2, 1}, hybrid, multiply(T, Cinj0, 2, 2, 2), multiply(T, Dinj0, 2, 2, 1)},  // by position
  };
  for (const Case& c : cases) {
    Zq_FreeStruct(loaded.ld);
    ssntool::Group g;
    g.A = DoubleTable{2, 2, A};
    g.B = DoubleTable{2, 3, B};
    g.C = DoubleTable{3, 2, C};
    g.D = DoubleTable{3, 3, D};
    g.portTypes = c.types;
    g.nodeIndex = {1, 2};
    g.Ts = kH;
    ssntool::Network net;
    net.groups = {g};
    net.numberOfNodalNodes = 2;
    // Port kinds 2 and 3 make the group external: it needs its block ports.
    net.ext = 1;
    net.numberOfExternalGroup = 1;
    net.externalBlockNumNode = {2};
    net.externalBlockNumIndices = {1};
    net.preRT_L = net.preRT_Amod = net.preRT_bigY = {1, 0, 0, 1};
    net.preRT_D = {1, 1};
    net.rowZero = {0, 0};
    net.colZero = {1, 1};
    load(net);
    SCOPED_TRACE(c.types[0] * 10 + c.types[1]);
    EXPECT_LT(relativeError(v().Yperm[0][0], c.Y), 1e-12);
    EXPECT_LT(relativeError(v().Cinj_perm[0][0], c.Cinj), 1e-12);
    EXPECT_LT(relativeError(v().Dinj_perm[0][0], c.Dinj), 1e-12);
    const bool mixed = c.types[0] != c.types[1] && (c.types[0] == 1 || c.types[1] == 1);
    if (mixed) {
      EXPECT_NEAR(v().z_perm[0][0][0], -1 / z00, 1e-12 / std::fabs(z00));
      EXPECT_NEAR(v().x_perm[0][0][0], z01, 1e-15);
    }
  }
}

TEST_F(NetworkPrecalc, SwitchingGroupMatchesDirectSolves) {
  // A well-conditioned random group with four switches (on-resistances near the snubbers').
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  const int ns = 5, nin = 6, nout = 7;
  auto random = [&](int r, int c, double scale, double diagonal) {
    DoubleTable t{r, c, Mat(size_t(r) * c)};
    for (double& x : t.values) x = scale * d(gen);
    for (int i = 0; i < std::min(r, c); ++i) t.at(i, i) += diagonal;
    return t;
  };
  ssntool::Group g;
  g.A = random(ns, ns, 1e3, -5e3);
  g.B = random(ns, nin, 10, 0);
  g.C = random(nout, ns, 1, 0);
  g.D = random(nout, nin, 0.2, -1);
  g.switches = DoubleTable{4, 4, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 1, 2, 4}};
  g.switchTypes = {1, 1, 1, 1};
  g.Ts = kH;
  ssntool::Network net;
  net.groups = {g};
  load(net);
  expectDirectSolves(v(), loaded.ld->SPSVEXAssnSize, 1e-12);
}

TEST_F(NetworkPrecalc, FirstModelNetworksMatchDirectSolves) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (int block : {1, 2}) {
    SCOPED_TRACE(block);
    const std::string stem = "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(block) + "_State-Space";
    const std::string dir = std::string(source) + "/models/karvel_1_sm/";
    // The kept file is what the tool writes from the kept description.
    ssntool::Network net;
    std::string error;
    ASSERT_TRUE(ssntool::readNetworkJsonFile(dir + stem + ".json", net, error)) << error;
    std::ifstream in(dir + stem + ".ssn", std::ios::binary);
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(kept, ssntool::writeStructure(net));
    writeBytes(stem + ".ssn", kept, kept.size());
    Zq_FreeStruct(loaded.ld);
    loadFile(("karvel_1_sm_master/powergui/EquivalentModel" + std::to_string(block) + "/State-Space").c_str());

    const double* dims = v().dims[0];
    const double nout = block == 1 ? 18 : 15;
    EXPECT_EQ(std::vector<double>(dims, dims + 6), (std::vector<double>{14, 16, nout, 6, 0, 5e-5}));
    // The snubbers are 1e8 times the on-resistances: closing a switch cancels that many
    // digits in either elimination, so agreement is bounded by about 1e8 * eps.
    expectDirectSolves(v(), loaded.ld->SPSVEXAssnSize, 1e-8);
  }
}
