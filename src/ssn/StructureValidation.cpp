// Checks of a loaded structure file. The file is outside input: every count, shape and
// 1-based index that sizing, the pre-computation or the solver uses is compared here with
// what it indexes, so that later code can trust it. One error line names the first fault.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ssn/StructureReaders.h"

int ssnRefuseStructure(const SsnContext* ctx, const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ssnReportError(ctx, "SSN: Invalid structure file%s%s: %s\n", ctx && ctx->path ? " of " : "",
                 ctx && ctx->path ? ctx->path : "", text);
  return -1;
}

namespace {
// Largest dimension (states, inputs, outputs, nodes) a group or the nodal system may declare.
constexpr int kMaxDimension = 65535;


long long cellCount(int rows, int cols) { return (long long)rows * cols; }

// Dimension e (0-based) of group g's dims row, as an integer; -1 when not a usable count.
int dim(const LocalData* ld, int g, int e) {
  const double v = ld->SPS.VEXAssn.dims[g][e];
  if (!std::isfinite(v) || v < 0 || v > kMaxDimension) return -1;
  return int(v);
}

bool indicesWithin(const int* values, long long count, long long upper) {
  for (long long i = 0; i < count; ++i)
    if (values[i] < 1 || values[i] > upper) return false;
  return true;
}
}  // namespace

int ssnValidateInitSection(const SsnContext* ctx, const LocalData* ld) {
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int n = v.number_of_groups;
  if (n < 1 || n > SSN_MAX_GROUPS) return ssnRefuseStructure(ctx, "number of groups %d outside 1..%d", n, SSN_MAX_GROUPS);
  if (cellCount(s.dimsSizeRow, s.dimsSizeCol) != n)
    return ssnRefuseStructure(ctx, "%lld dimension rows for %d groups", cellCount(s.dimsSizeRow, s.dimsSizeCol), n);
  for (int g = 0; g < n; ++g) {
    if (cellCount(s.dimsMatSizeRow[g], s.dimsMatSizeCol[g]) < 6)
      return ssnRefuseStructure(ctx, "group %d: dimension row shorter than 6", g + 1);
    for (int e = 0; e < 5; ++e)
      if (dim(ld, g, e) < 0) return ssnRefuseStructure(ctx, "group %d: dimension %d is not a count", g + 1, e + 1);
    if (dim(ld, g, 3) > SSN_MAX_SWITCHES)
      return ssnRefuseStructure(ctx, "group %d: %d switches, at most %d", g + 1, dim(ld, g, 3), SSN_MAX_SWITCHES);
    const double ts = v.dims[g][5];
    if (!std::isfinite(ts) || ts <= 0) return ssnRefuseStructure(ctx, "group %d: time step %g", g + 1, ts);
    // The block has one sample time, that of the first group.
    if (ts != v.dims[0][5]) return ssnRefuseStructure(ctx, "group %d: time step %g differs from %g", g + 1, ts, v.dims[0][5]);
  }
  if (v.Params.ext == 1) {
    const int m = v.NumberOfExternalGroup;
    if (m < 0 || m > n) return ssnRefuseStructure(ctx, "%d external groups for %d groups", m, n);
    const long long cells = cellCount(s.ExternalBlockNumNodeSizeRow, s.ExternalBlockNumNodeSizeCol);
    if (cellCount(s.ExternalBlockNumIndicesSizeRow, s.ExternalBlockNumIndicesSizeCol) < m)
      return ssnRefuseStructure(ctx, "fewer external block indices than %d external groups", m);
    for (int i = 0; i < m; ++i) {
      const int k = v.ExternalBlockNumIndices[i];
      if (k < 1 || k > cells) return ssnRefuseStructure(ctx, "external block index %d outside 1..%lld", k, cells);
      if (cellCount(s.ExternalBlockNumNodeMatSizeRow[k - 1], s.ExternalBlockNumNodeMatSizeCol[k - 1]) < 1)
        return ssnRefuseStructure(ctx, "external block %d has no node count", k);
      const int width = v.ExternalBlockNumNode[k - 1][0];
      if (width < 0 || width > kMaxDimension) return ssnRefuseStructure(ctx, "external block %d has %d nodes", k, width);
    }
  }
  return 0;
}

int ssnValidateStructure(const SsnContext* ctx, const LocalData* ld) {
  if (ssnValidateInitSection(ctx, ld)) return -1;
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const SPSUtileSize& z = ld->SPSSize;
  const int n = v.number_of_groups;

  struct CellField {
    const char* name;
    int rows, cols;
  };
  const CellField perGroup[] = {
      {"Stateindice", s.StateindiceSizeRow, s.StateindiceSizeCol},
      {"colIN", s.colINSizeRow, s.colINSizeCol},
      {"rowOUT", s.rowOUTSizeRow, s.rowOUTSizeCol},
      {"A", s.ASizeRow, s.ASizeCol},
      {"B", s.BSizeRow, s.BSizeCol},
      {"C", s.CSizeRow, s.CSizeCol},
      {"D", s.DSizeRow, s.DSizeCol},
      {"switches", s.switchesSizeRow, s.switchesSizeCol},
      {"switchesIN", s.switchesINSizeRow, s.switchesINSizeCol},
      {"switches_type", s.switches_typeSizeRow, s.switches_typeSizeCol},
      {"PortType", s.PortTypeSizeRow, s.PortTypeSizeCol},
      {"Thy_ind_src", s.Thy_ind_srcSizeRow, s.Thy_ind_srcSizeCol},
      {"NodeIndex", s.NodeIndexSizeRow, s.NodeIndexSizeCol},
      {"PortType_num", s.PortType_numSizeRow, s.PortType_numSizeCol},
      {"IGBTDIODE_Universal_Bridge_code71_Output_current",
       s.IGBTDIODE_Universal_Bridge_code71_Output_currentSizeRow,
       s.IGBTDIODE_Universal_Bridge_code71_Output_currentSizeCol},
      {"IGBTDIODE_Universal_Bridge_code71_ind_src", s.IGBTDIODE_Universal_Bridge_code71_ind_srcSizeRow,
       s.IGBTDIODE_Universal_Bridge_code71_ind_srcSizeCol},
      {"IGBTDIODE_Universal_Bridge_code72_Output_current",
       s.IGBTDIODE_Universal_Bridge_code72_Output_currentSizeRow,
       s.IGBTDIODE_Universal_Bridge_code72_Output_currentSizeCol},
      {"IGBTDIODE_Universal_Bridge_code72_ind_src", s.IGBTDIODE_Universal_Bridge_code72_ind_srcSizeRow,
       s.IGBTDIODE_Universal_Bridge_code72_ind_srcSizeCol},
      {"Aperm", s.ApermSizeRow, s.ApermSizeCol},
      {"Bperm", s.BpermSizeRow, s.BpermSizeCol},
      {"B2perm", s.B2permSizeRow, s.B2permSizeCol},
      {"Cperm", s.CpermSizeRow, s.CpermSizeCol},
      {"Dperm", s.DpermSizeRow, s.DpermSizeCol},
      {"Yperm", s.YpermSizeRow, s.YpermSizeCol},
      {"Cinj_perm", s.Cinj_permSizeRow, s.Cinj_permSizeCol},
      {"Dinj_perm", s.Dinj_permSizeRow, s.Dinj_permSizeCol},
      {"z_perm", s.z_permSizeRow, s.z_permSizeCol},
      {"x_perm", s.x_permSizeRow, s.x_permSizeCol},
  };
  for (const CellField& f : perGroup)
    if (cellCount(f.rows, f.cols) != n)
      return ssnRefuseStructure(ctx, "%s has %lld cells for %d groups", f.name, cellCount(f.rows, f.cols), n);

  const long long x0Count = cellCount(z.x0SizeRow, z.x0SizeCol);
  const long long u0Count = cellCount(z.u0SizeRow, z.u0SizeCol);
  const int nodes = v.NumberOfNodalNodes;
  if (nodes < 0 || nodes > kMaxDimension) return ssnRefuseStructure(ctx, "%d nodal nodes", nodes);

  struct PermField {
    const char* name;
    int* innerRows;
    int* innerCols;
    int** rows;
    int** cols;
  };
  const PermField perms[] = {
      {"Aperm", s.ApermCellSizeRow, s.ApermCellSizeCol, s.ApermMatSizeRow, s.ApermMatSizeCol},
      {"Bperm", s.BpermCellSizeRow, s.BpermCellSizeCol, s.BpermMatSizeRow, s.BpermMatSizeCol},
      {"B2perm", s.B2permCellSizeRow, s.B2permCellSizeCol, s.B2permMatSizeRow, s.B2permMatSizeCol},
      {"Cperm", s.CpermCellSizeRow, s.CpermCellSizeCol, s.CpermMatSizeRow, s.CpermMatSizeCol},
      {"Dperm", s.DpermCellSizeRow, s.DpermCellSizeCol, s.DpermMatSizeRow, s.DpermMatSizeCol},
      {"Yperm", s.YpermCellSizeRow, s.YpermCellSizeCol, s.YpermMatSizeRow, s.YpermMatSizeCol},
      {"Cinj_perm", s.Cinj_permCellSizeRow, s.Cinj_permCellSizeCol, s.Cinj_permMatSizeRow, s.Cinj_permMatSizeCol},
      {"Dinj_perm", s.Dinj_permCellSizeRow, s.Dinj_permCellSizeCol, s.Dinj_permMatSizeRow, s.Dinj_permMatSizeCol},
      {"z_perm", s.z_permCellSizeRow, s.z_permCellSizeCol, s.z_permMatSizeRow, s.z_permMatSizeCol},
      {"x_perm", s.x_permCellSizeRow, s.x_permCellSizeCol, s.x_permMatSizeRow, s.x_permMatSizeCol},
  };

  for (int g = 0; g < n; ++g) {
    const int ns = dim(ld, g, 0), nin = dim(ld, g, 1), nout = dim(ld, g, 2), nsw = dim(ld, g, 3), nb = dim(ld, g, 4);
    const int G = g + 1;
    auto shapeIs = [&](const char* name, int rows, int cols, int wantRows, int wantCols) {
      if (rows == wantRows && cols == wantCols) return true;
      ssnRefuseStructure(ctx, "group %d: %s is %d x %d, expected %d x %d", G, name, rows, cols, wantRows, wantCols);
      return false;
    };
    if (!shapeIs("A", s.AMatSizeRow[g], s.AMatSizeCol[g], ns, ns) ||
        !shapeIs("B", s.BMatSizeRow[g], s.BMatSizeCol[g], ns, nin) ||
        !shapeIs("C", s.CMatSizeRow[g], s.CMatSizeCol[g], nout, ns) ||
        !shapeIs("D", s.DMatSizeRow[g], s.DMatSizeCol[g], nout, nin))
      return -1;
    // Switch i is input column i and output row i; the ports are the last nb of each.
    if (nsw > nin || nsw > nout || nb > nin || nb > nout)
      return ssnRefuseStructure(ctx, "group %d: %d switches and %d ports for %d inputs and %d outputs", G, nsw, nb, nin, nout);
    if (s.switchesMatSizeRow[g] != nsw)
      return ssnRefuseStructure(ctx, "group %d: switch table has %d rows for %d switches", G, s.switchesMatSizeRow[g], nsw);
    if (nsw > 0 && s.switchesMatSizeCol[g] < 4)
      return ssnRefuseStructure(ctx, "group %d: switch table has %d columns, at least 4 needed", G, s.switchesMatSizeCol[g]);
    const long long ports = cellCount(s.PortTypeMatSizeRow[g], s.PortTypeMatSizeCol[g]);
    if (ports != nb) return ssnRefuseStructure(ctx, "group %d: %lld port types for %d nodal nodes", G, ports, nb);
    const long long nodeCount = cellCount(s.NodeIndexMatSizeRow[g], s.NodeIndexMatSizeCol[g]);
    if (nodeCount != nb) return ssnRefuseStructure(ctx, "group %d: %lld node indices for %d nodal nodes", G, nodeCount, nb);
    if (!indicesWithin(v.NodeIndex[g], nodeCount, nodes))
      return ssnRefuseStructure(ctx, "group %d: node index outside 1..%d", G, nodes);

    const long long states = cellCount(s.StateindiceMatSizeRow[g], s.StateindiceMatSizeCol[g]);
    if (states > (ns > 0 ? ns : 1)) return ssnRefuseStructure(ctx, "group %d: %lld state indices for %d states", G, states, ns);
    if (!indicesWithin(v.Stateindice[g], states, x0Count))
      return ssnRefuseStructure(ctx, "group %d: state index outside 1..%lld", G, x0Count);
    const long long inputs = cellCount(s.colINMatSizeRow[g], s.colINMatSizeCol[g]);
    if (inputs > nin) return ssnRefuseStructure(ctx, "group %d: %lld input indices for %d inputs", G, inputs, nin);
    const long long inputUpper = u0Count < z.DSizeCol ? u0Count : z.DSizeCol;
    if (!indicesWithin(v.colIN[g], inputs, inputUpper))
      return ssnRefuseStructure(ctx, "group %d: input index outside 1..%lld", G, inputUpper);
    const long long outputs = cellCount(s.rowOUTMatSizeRow[g], s.rowOUTMatSizeCol[g]);
    if (outputs > nout) return ssnRefuseStructure(ctx, "group %d: %lld output indices for %d outputs", G, outputs, nout);
    if (!indicesWithin(v.rowOUT[g], outputs, z.DSizeRow))
      return ssnRefuseStructure(ctx, "group %d: output index outside 1..%d", G, z.DSizeRow);

    int ac = 0;
    for (long long j = 0; j < ports; ++j) ac += v.PortType[g][j] == 1;
    const bool mixed = ac > 0 && ac < nb;
    const int want[10][2] = {{ns, ns}, {ns, nin}, {ns, nin}, {nout, ns}, {nout, nin}, {nb, nb}, {nb, ns},
                             {nb, nin - nb}, {mixed ? ac : 0, mixed ? ac : 0}, {mixed ? ac : 0, mixed ? nb - ac : 0}};
    const long long combinations = 1LL << nsw;
    for (int f = 0; f < 10; ++f) {
      const PermField& p = perms[f];
      const long long inner = cellCount(p.innerRows[g], p.innerCols[g]);
      if (inner != combinations)
        return ssnRefuseStructure(ctx, "group %d: %s has %lld combinations, expected %lld", G, p.name, inner, combinations);
      for (long long k = 0; k < inner; ++k)
        if (p.rows[g][k] != want[f][0] || p.cols[g][k] != want[f][1])
          return ssnRefuseStructure(ctx, "group %d: %s combination %lld is %d x %d, expected %d x %d", G, p.name, k,
                        p.rows[g][k], p.cols[g][k], want[f][0], want[f][1]);
    }
  }

  const long long squares = (long long)nodes * nodes;
  if (s.preRT_LCount != squares || s.preRT_AmodCount != squares || s.preRT_bigYCount != squares ||
      s.preRT_DCount != nodes || (s.preRT_UCount != 0 && s.preRT_UCount != squares))
    return ssnRefuseStructure(ctx, "pre-factorised nodal arrays do not match %d nodal nodes", nodes);
  if (cellCount(s.Y_row_zeroSizeRow, s.Y_row_zeroSizeCol) != nodes ||
      cellCount(s.Y_col_zeroSizeRow, s.Y_col_zeroSizeCol) != nodes)
    return ssnRefuseStructure(ctx, "envelope tables do not have %d entries", nodes);
  for (int i = 0; i < nodes; ++i)
    if (v.Y_row_zero[i] < 0 || v.Y_row_zero[i] > i || v.Y_col_zero[i] < i || v.Y_col_zero[i] >= nodes)
      return ssnRefuseStructure(ctx, "envelope of row %d is %d..%d", i, v.Y_row_zero[i], v.Y_col_zero[i]);
  if (cellCount(s.impulse_eventsSizeRow, s.impulse_eventsSizeCol) != n)
    return ssnRefuseStructure(ctx, "impulse event flags do not have %d entries", n);

  // The solver reads this option as "LU when 1": any other value than 0 or 1 would be read
  // both ways by its parts.
  if (v.zq_ssn_use_standard_lu_factorization != 0 && v.zq_ssn_use_standard_lu_factorization != 1)
    return ssnRefuseStructure(ctx, "factorisation option %d is neither 0 nor 1", v.zq_ssn_use_standard_lu_factorization);
  if (v.MOV_maximum_iterations < 0) return ssnRefuseStructure(ctx, "iteration limit %d", v.MOV_maximum_iterations);
  if (v.NumberOfIterativeGroup < 0 || v.NumberOfIterativeSwitchGroup < 0 ||
      v.NumberOfIterativeGroup > n - v.NumberOfIterativeSwitchGroup || v.NumberOfNONSwitchingGroup < 0 ||
      v.NumberOfNONSwitchingGroup > n)
    return ssnRefuseStructure(ctx, "group kind counts %d/%d/%d for %d groups", v.NumberOfNONSwitchingGroup,
                  v.NumberOfIterativeSwitchGroup, v.NumberOfIterativeGroup, n);
  if (v.MOV_number_of_nodes < 0 || v.MOV_number_of_nodes > nodes || v.NoSwitch_number_of_nodes < 0 ||
      v.NoSwitch_number_of_nodes > nodes)
    return ssnRefuseStructure(ctx, "node partition %d/%d for %d nodal nodes", v.NoSwitch_number_of_nodes, v.MOV_number_of_nodes,
                  nodes);

  // Varistor tables: segment s spans Limits[s]..Limits[s+1], so a segment index can only be
  // kept inside its table when the limits enclose every segment in increasing order.
  const int records = s.IterativeBlockParamsSizeCol;
  if (records > n) return ssnRefuseStructure(ctx, "%d varistor records for %d groups", records, n);
  for (int g = n - v.NumberOfIterativeGroup; g < n; ++g)
    if (g >= records) return ssnRefuseStructure(ctx, "varistor group %d has no record", g + 1);
  for (int r = 0; r < records; ++r) {
    const IterativeBlockParams_t& p = v.IterativeBlockParams[r];
    const bool isMov = r >= n - v.NumberOfIterativeGroup;
    if (!isMov && p.YmovSize == 0 && p.ImovSize == 0 && p.LimitsSize == 0) continue;
    if (p.YmovSize < 1 || p.ImovSize != p.YmovSize || p.LimitsSize != p.YmovSize + 1)
      return ssnRefuseStructure(ctx, "varistor record %d: %d conductances, %d currents, %d limits", r + 1, p.YmovSize,
                    p.ImovSize, p.LimitsSize);
    for (int i = 0; i + 1 < p.LimitsSize; ++i)
      if (!(p.Limits[i] < p.Limits[i + 1]))
        return ssnRefuseStructure(ctx, "varistor record %d: limits not increasing at %d", r + 1, i + 1);
  }
  return 0;
}

int ssnCompareInitSection(const SsnContext* ctx, const LocalData* init, const LocalData* ld) {
  const VEXAssnStruct& a = init->SPS.VEXAssn;
  const VEXAssnStruct& b = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& sa = init->SPSVEXAssnSize;
  const VEXAssnSizeStruct& sb = ld->SPSVEXAssnSize;
  auto sameMatrix = [](const double* x, int xr, int xc, const double* y, int yr, int yc) {
    return xr == yr && xc == yc && (cellCount(xr, xc) == 0 || !std::memcmp(x, y, sizeof(double) * xr * xc));
  };
  const char* what = nullptr;
  if (a.number_of_groups != b.number_of_groups) what = "number_of_groups";
  else if (a.Params.ext != b.Params.ext) what = "ext";
  else if (a.NumberOfExternalGroup != b.NumberOfExternalGroup) what = "NumberOfExternalGroup";
  else if (!sameMatrix(init->SPS.switches, init->SPSSize.switchesSizeRow, init->SPSSize.switchesSizeCol,
                       ld->SPS.switches, ld->SPSSize.switchesSizeRow, ld->SPSSize.switchesSizeCol)) what = "switches";
  else if (!sameMatrix(init->SPS.D, init->SPSSize.DSizeRow, init->SPSSize.DSizeCol, ld->SPS.D, ld->SPSSize.DSizeRow,
                       ld->SPSSize.DSizeCol)) what = "D";
  else if (!sameMatrix(init->SPS.x0, init->SPSSize.x0SizeRow, init->SPSSize.x0SizeCol, ld->SPS.x0,
                       ld->SPSSize.x0SizeRow, ld->SPSSize.x0SizeCol)) what = "x0";
  else if (!sameMatrix(init->SPS.u0, init->SPSSize.u0SizeRow, init->SPSSize.u0SizeCol, ld->SPS.u0,
                       ld->SPSSize.u0SizeRow, ld->SPSSize.u0SizeCol)) what = "u0";
  else if (sa.ExternalBlockNumIndicesSizeRow != sb.ExternalBlockNumIndicesSizeRow ||
           sa.ExternalBlockNumIndicesSizeCol != sb.ExternalBlockNumIndicesSizeCol ||
           std::memcmp(a.ExternalBlockNumIndices, b.ExternalBlockNumIndices,
                       sizeof(int) * cellCount(sa.ExternalBlockNumIndicesSizeRow, sa.ExternalBlockNumIndicesSizeCol)))
    what = "ExternalBlockNumIndices";
  else if (cellCount(sa.dimsSizeRow, sa.dimsSizeCol) != cellCount(sb.dimsSizeRow, sb.dimsSizeCol)) what = "dims";
  else if (cellCount(sa.ExternalBlockNumNodeSizeRow, sa.ExternalBlockNumNodeSizeCol) !=
           cellCount(sb.ExternalBlockNumNodeSizeRow, sb.ExternalBlockNumNodeSizeCol))
    what = "ExternalBlockNumNode";
  for (long long g = 0; !what && g < cellCount(sa.dimsSizeRow, sa.dimsSizeCol); ++g)
    if (!sameMatrix(a.dims[g], sa.dimsMatSizeRow[g], sa.dimsMatSizeCol[g], b.dims[g], sb.dimsMatSizeRow[g],
                    sb.dimsMatSizeCol[g]))
      what = "dims";
  for (long long k = 0; !what && k < cellCount(sa.ExternalBlockNumNodeSizeRow, sa.ExternalBlockNumNodeSizeCol); ++k) {
    const int r = sa.ExternalBlockNumNodeMatSizeRow[k], c = sa.ExternalBlockNumNodeMatSizeCol[k];
    if (r != sb.ExternalBlockNumNodeMatSizeRow[k] || c != sb.ExternalBlockNumNodeMatSizeCol[k] ||
        (cellCount(r, c) && std::memcmp(a.ExternalBlockNumNode[k], b.ExternalBlockNumNode[k], sizeof(int) * r * c)))
      what = "ExternalBlockNumNode";
  }
  if (what) return ssnRefuseStructure(ctx, "init section and structure section differ in %s", what);
  return 0;
}
