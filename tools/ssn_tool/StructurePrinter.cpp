#include "ssn_tool/StructurePrinter.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ssntool {
namespace {
void matrix(FILE* out, const char* name, const double* v, int rows, int cols, bool values) {
  std::fprintf(out, "    %-10s %d x %d\n", name, rows, cols);
  if (!values || !v) return;
  for (int r = 0; r < rows; ++r) {
    std::fprintf(out, "      ");
    for (int c = 0; c < cols; ++c) std::fprintf(out, " % .17g", v[size_t(c) * rows + r]);
    std::fprintf(out, "\n");
  }
}

void ints(FILE* out, const char* name, const int* v, long long count) {
  std::fprintf(out, "    %-10s", name);
  for (long long i = 0; i < count; ++i) std::fprintf(out, " %d", v[i]);
  std::fprintf(out, "\n");
}
}  // namespace

void printStructure(FILE* out, const LocalData& ld, bool values) {
  const VEXAssnStruct& v = ld.SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld.SPSVEXAssnSize;
  const SPSUtileSize& z = ld.SPSSize;
  std::fprintf(out, "groups %d, disc %d, ext %d, external groups %d, ivc %d, VEXApara %d\n", v.number_of_groups,
               v.Params.disc, v.Params.ext, v.NumberOfExternalGroup, v.Params.ivc, ld.SPS.VEXApara);
  std::fprintf(out, "port 0: %d inputs, %d outputs; switch ports: %d; x0 %d, u0 %d\n", z.DSizeCol, z.DSizeRow,
               z.switchesSizeRow, z.x0SizeRow * z.x0SizeCol, z.u0SizeRow * z.u0SizeCol);
  std::fprintf(out, "nodal nodes %d (no-switch %d, iterative %d), unique group %d, LU %d, quad %d\n",
               v.NumberOfNodalNodes, v.NoSwitch_number_of_nodes, v.MOV_number_of_nodes, v.UniqueGroup,
               v.zq_ssn_use_standard_lu_factorization, v.zq_ssn_online_quad_precision_inversion);
  std::fprintf(out, "impulse loop %d, blocked-state update %d, quasi-impulse off %d, sparsity %g / %g\n",
               v.ImpulseLoop, v.ImpulseLoopBlockedStateUpdate, v.DisableQuasImpulse, v.CD_SparcityEpsilon,
               v.CD_SparcityRateTrigger);
  std::fprintf(out, "group kinds: non-switching %d, ISW %d, MOV %d; iteration limit %d; MOV records %d\n",
               v.NumberOfNONSwitchingGroup, v.NumberOfIterativeSwitchGroup, v.NumberOfIterativeGroup,
               v.MOV_maximum_iterations, s.IterativeBlockParamsSizeCol);
  for (int g = 0; g < v.number_of_groups; ++g) {
    const double* d = v.dims[g];
    std::fprintf(out, "group %d: states %g, inputs %g, outputs %g, switches %g, nodal nodes %g, Ts %g\n", g + 1, d[0],
                 d[1], d[2], d[3], d[4], d[5]);
    ints(out, "states", v.Stateindice[g], (long long)s.StateindiceMatSizeRow[g] * s.StateindiceMatSizeCol[g]);
    ints(out, "colIN", v.colIN[g], (long long)s.colINMatSizeRow[g] * s.colINMatSizeCol[g]);
    ints(out, "rowOUT", v.rowOUT[g], (long long)s.rowOUTMatSizeRow[g] * s.rowOUTMatSizeCol[g]);
    ints(out, "sw types", v.switches_type[g], (long long)s.switches_typeMatSizeRow[g] * s.switches_typeMatSizeCol[g]);
    ints(out, "port types", v.PortType[g], (long long)s.PortTypeMatSizeRow[g] * s.PortTypeMatSizeCol[g]);
    matrix(out, "A", v.A[g], s.AMatSizeRow[g], s.AMatSizeCol[g], values);
    matrix(out, "B", v.B[g], s.BMatSizeRow[g], s.BMatSizeCol[g], values);
    matrix(out, "C", v.C[g], s.CMatSizeRow[g], s.CMatSizeCol[g], values);
    matrix(out, "D", v.D[g], s.DMatSizeRow[g], s.DMatSizeCol[g], values);
    matrix(out, "switches", v.switches[g], s.switchesMatSizeRow[g], s.switchesMatSizeCol[g], values);
    const int combinations = s.ApermCellSizeRow[g] * s.ApermCellSizeCol[g];
    std::fprintf(out, "  %d switch combinations\n", combinations);
    if (!values) continue;
    for (int k = 0; k < combinations; ++k) {
      std::fprintf(out, "  combination %d\n", k);
      matrix(out, "Aperm", v.Aperm[g][k], s.ApermMatSizeRow[g][k], s.ApermMatSizeCol[g][k], true);
      matrix(out, "Bperm", v.Bperm[g][k], s.BpermMatSizeRow[g][k], s.BpermMatSizeCol[g][k], true);
      matrix(out, "B2perm", v.B2perm[g][k], s.B2permMatSizeRow[g][k], s.B2permMatSizeCol[g][k], true);
      matrix(out, "Cperm", v.Cperm[g][k], s.CpermMatSizeRow[g][k], s.CpermMatSizeCol[g][k], true);
      matrix(out, "Dperm", v.Dperm[g][k], s.DpermMatSizeRow[g][k], s.DpermMatSizeCol[g][k], true);
      matrix(out, "Yperm", v.Yperm[g][k], s.YpermMatSizeRow[g][k], s.YpermMatSizeCol[g][k], true);
      matrix(out, "Cinj_perm", v.Cinj_perm[g][k], s.Cinj_permMatSizeRow[g][k], s.Cinj_permMatSizeCol[g][k], true);
      matrix(out, "Dinj_perm", v.Dinj_perm[g][k], s.Dinj_permMatSizeRow[g][k], s.Dinj_permMatSizeCol[g][k], true);
    }
  }
}

int loadStructureFile(const std::string& fileName, LocalData& ld) {
  std::string dir = ".", base = fileName;
  const size_t slash = fileName.rfind('/');
  if (slash != std::string::npos) {
    dir = fileName.substr(0, slash + 1);
    base = fileName.substr(slash + 1);
  }
  if (base.size() < 5 || base.compare(base.size() - 4, 4, ".ssn") != 0) {
    std::fprintf(stderr, "%s: a structure file name ends with .ssn\n", fileName.c_str());
    return -1;
  }
  const std::string stem = base.substr(0, base.size() - 4);
  // A file that cannot be read is refused here, before the solver's loader announces it.
  if (FILE* f = std::fopen(fileName.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "ssn_tool: cannot open %s: %s\n", fileName.c_str(), std::strerror(errno));
    return -1;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot enter %s\n", fileName.c_str(), dir.c_str());
    return -1;
  }
  SsnContext ctx;
  ctx.path = stem.c_str();
  const int rc = Zq_LoadStructFromFile(&ctx, &ld);
  if (chdir(cwd) != 0) return -1;
  return rc;
}
}  // namespace ssntool
