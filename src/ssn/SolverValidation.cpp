// Checks of what the solver's groups, components and nodal system index in a loaded
// structure, run after the structure checks (which establish the counts and shapes these
// rely on). One error line names the first fault; nothing is built from a refused file.
#include "ssn/SolverValidation.h"

#include <cstdarg>
#include <cstdio>

#include "ssn/Components.h"
#include "ssn/StructureReaders.h"

namespace {

long long count(int rows, int cols) { return (long long)rows * cols; }

// Entry `at` of a table of `size` entries, or 0 when the table is too short.
int entry(const int* table, long long size, int at) { return at < size ? table[at] : 0; }
}  // namespace

int ssnValidateSolverTables(const SsnContext* ctx, const LocalData* ld) {
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int n = v.number_of_groups;
  const int N = v.NumberOfNodalNodes;
  const int er = v.NoSwitch_number_of_nodes, es = N - v.MOV_number_of_nodes;
  // The fixed rows end where the switching rows begin, and those before the iterative ones.
  if (er > es)
    return ssnRefuseStructure(ctx, "%d fixed and %d iterative nodal nodes overlap in %d", er, v.MOV_number_of_nodes, N);
  const bool switchPort = ld->SPSSize.switchesSizeRow != 0 && ld->SPSSize.switchesSizeCol != 0;
  const int switchPortWidth = switchPort ? ld->SPSSize.switchesSizeRow : 0;
  const int externalPorts = v.Params.ext == 1 ? v.NumberOfExternalGroup : 0;
  int ordinal = 0;

  for (int g = 0; g < n; ++g) {
    const int G = g + 1;
    const int ns = int(v.dims[g][0]), nin = int(v.dims[g][1]), nout = int(v.dims[g][2]);
    const int nsw = int(v.dims[g][3]), nb = int(v.dims[g][4]);
    const bool isMov = g >= n - v.NumberOfIterativeGroup;
    const bool isIsw = !isMov && g >= n - v.NumberOfIterativeGroup - v.NumberOfIterativeSwitchGroup;
    const long long portKinds = count(s.PortType_numMatSizeRow[g], s.PortType_numMatSizeCol[g]);
    if (portKinds < 1) return ssnRefuseStructure(ctx, "group %d has no port kind", G);
    const int portKind = v.PortType_num[g][0];
    const bool external = portKind == 2 || portKind == 3;

    // Nodal rows: a group whose stamp changes at run time must sit in the rows that are
    // refactorised at run time.
    const long long nodes = count(s.NodeIndexMatSizeRow[g], s.NodeIndexMatSizeCol[g]);
    const int lowest = isMov || isIsw ? es : (nsw > 0 || external) ? er : 0;
    for (long long r = 0; r < nodes; ++r)
      if (v.NodeIndex[g][r] - 1 < lowest)
        return ssnRefuseStructure(ctx, "group %d: nodal node %d lies below row %d where its stamps can change", G,
                      v.NodeIndex[g][r], lowest + 1);

    const long long inputs = count(s.colINMatSizeRow[g], s.colINMatSizeCol[g]);
    if (inputs < nin - nb) return ssnRefuseStructure(ctx, "group %d: %lld input indices for %d internal inputs", G, inputs, nin - nb);
    const long long outputs = count(s.rowOUTMatSizeRow[g], s.rowOUTMatSizeCol[g]);

    // Switches: gate inputs, type codes, and the cells each component writes.
    const long long gates = count(s.switchesINMatSizeRow[g], s.switchesINMatSizeCol[g]);
    const int needGates = nsw > 0 ? nsw : isIsw ? 1 : 0;
    if (needGates > 0) {
      if (!switchPort) return ssnRefuseStructure(ctx, "group %d has switches but the block has no switch port", G);
      if (gates < needGates) return ssnRefuseStructure(ctx, "group %d: %lld switch inputs for %d switches", G, gates, needGates);
      for (long long r = 0; r < gates; ++r)
        if (v.switchesIN[g][r] < 1 || v.switchesIN[g][r] > switchPortWidth)
          return ssnRefuseStructure(ctx, "group %d: switch input %d outside 1..%d", G, v.switchesIN[g][r], switchPortWidth);
      if (inputs < nsw) return ssnRefuseStructure(ctx, "group %d: %lld input indices for %d switches", G, inputs, nsw);
    }
    const long long types = count(s.switches_typeMatSizeRow[g], s.switches_typeMatSizeCol[g]);
    if (types < nsw) return ssnRefuseStructure(ctx, "group %d: %lld switch types for %d switches", G, types, nsw);
    const long long thyCount = count(s.Thy_ind_srcMatSizeRow[g], s.Thy_ind_srcMatSizeCol[g]);
    const long long out71 = count(s.IGBTDIODE_Universal_Bridge_code71_Output_currentMatSizeRow[g],
                                  s.IGBTDIODE_Universal_Bridge_code71_Output_currentMatSizeCol[g]);
    const long long src71 = count(s.IGBTDIODE_Universal_Bridge_code71_ind_srcMatSizeRow[g],
                                  s.IGBTDIODE_Universal_Bridge_code71_ind_srcMatSizeCol[g]);
    const long long out72 = count(s.IGBTDIODE_Universal_Bridge_code72_Output_currentMatSizeRow[g],
                                  s.IGBTDIODE_Universal_Bridge_code72_Output_currentMatSizeCol[g]);
    const long long src72 = count(s.IGBTDIODE_Universal_Bridge_code72_ind_srcMatSizeRow[g],
                                  s.IGBTDIODE_Universal_Bridge_code72_ind_srcMatSizeCol[g]);
    auto sourceCell = [&](const char* name, const int* table, long long size, int at) {
      const int k = entry(table, size, at);
      if (k >= 1 && k <= inputs) return true;
      ssnRefuseStructure(ctx, "group %d: %s of switch %d is %d, outside 1..%lld", G, name, at + 1, k, inputs);
      return false;
    };
    auto outputCell = [&](const char* name, const int* table, long long size, int at) {
      const int k = entry(table, size, at);
      if (k >= 1 && k <= nout) return true;
      ssnRefuseStructure(ctx, "group %d: %s of switch %d is %d, outside 1..%d", G, name, at + 1, k, nout);
      return false;
    };
    // Walked as the components are built: positions inside an arm are never read.
    for (int j = 0; j < nsw;) {
      const int code = v.switches_type[g][j];
      const int width = ssnComponentWidth(code);
      if (width == 0) return ssnRefuseStructure(ctx, "group %d: unknown switch type code %d at switch %d", G, code, j + 1);
      if (j + width > nsw)
        return ssnRefuseStructure(ctx, "group %d: switch type %d at switch %d covers %d switches, %d left", G, code, j + 1, width,
                      nsw - j);
      if (code == 4 && !sourceCell("thyristor source", v.Thy_ind_src[g], thyCount, j)) return -1;
      if (code == 71) {
        if (!outputCell("arm current", v.IGBTDIODE_Universal_Bridge_code71_Output_current[g], out71, j)) return -1;
        for (int k = 0; k < 2; ++k)
          if (!sourceCell("arm source", v.IGBTDIODE_Universal_Bridge_code71_ind_src[g], src71, j + k)) return -1;
      }
      if (code == 72) {
        if (!outputCell("arm current", v.IGBTDIODE_Universal_Bridge_code72_Output_current[g], out72, j)) return -1;
        for (int k = 0; k < 6; ++k)
          if (!sourceCell("arm source", v.IGBTDIODE_Universal_Bridge_code72_ind_src[g], src72, j + k)) return -1;
      }
      j += width;
    }

    if (isIsw) {
      // One switch, one or two nodes, and the measurement and injection terms it reads.
      const int dcols = nin, icols = nin - nb;
      if (nsw != 1 || (nb != 1 && nb != 2) || nout < 1 || outputs < 1)
        return ssnRefuseStructure(ctx, "group %d: an iterative switch group needs 1 switch, 1 or 2 nodes and an output", G);
      const bool measureOk = dcols == 4   ? nb == 2 && inputs >= 2
                             : dcols == 2 ? inputs >= 1
                             : dcols == 3 && nb == 2 ? inputs >= 1
                                                     : dcols >= 3 && inputs >= 2;
      const bool injectOk = icols == 2 ? inputs >= 2 : icols >= 1 && inputs >= 1;
      if (!measureOk || !injectOk)
        return ssnRefuseStructure(ctx, "group %d: iterative switch group with %d inputs, %d nodes and %lld input indices", G,
                      nin, nb, inputs);
    }
    if (isMov && nb != 1 && nb != 2) return ssnRefuseStructure(ctx, "group %d: a varistor group needs 1 or 2 nodes, not %d", G, nb);

    if (external) {
      if (ordinal >= externalPorts)
        return ssnRefuseStructure(ctx, "group %d: external group %d has no ports (%d external port groups)", G, ordinal + 1,
                      externalPorts);
    }
    ordinal += (external ? 1 : 0) + (isMov ? 1 : 0);
    (void)ns;
  }
  return 0;
}
