#include "ssn_tool/GroupPrinter.h"

namespace ssntool {

PortStorage::PortStorage(const LocalData& ld) {
  const VEXAssnStruct& v = ld.SPS.VEXAssn;
  const int n = v.number_of_groups;
  const bool switchPort = ld.SPSSize.switchesSizeRow != 0 && ld.SPSSize.switchesSizeCol != 0;
  const int m = v.Params.ext == 1 ? v.NumberOfExternalGroup : 0;
  std::vector<int> in = {ld.SPSSize.DSizeCol}, out = {ld.SPSSize.DSizeRow};
  if (switchPort) {
    in.push_back(ld.SPSSize.switchesSizeRow);
    out.push_back(ld.SPSSize.switchesSizeRow);
  }
  for (int i = 0; i < m; ++i) {
    const int width = v.ExternalBlockNumNode[v.ExternalBlockNumIndices[i] - 1][0];
    in.insert(in.end(), {width, width});
    out.push_back(width);
  }
  inputValues.resize(in.size());
  inputPointers.resize(in.size());
  for (size_t p = 0; p < in.size(); ++p) {
    inputValues[p].assign(size_t(in[p]), 0.0);
    for (double& x : inputValues[p]) inputPointers[p].push_back(&x);
    ports.inputs.push_back(inputPointers[p].data());
    ports.inputWidths.push_back(in[p]);
  }
  outputs.resize(out.size());
  for (size_t p = 0; p < out.size(); ++p) {
    outputs[p].assign(size_t(out[p]), 0.0);
    ports.outputs.push_back(outputs[p].data());
    ports.outputWidths.push_back(out[p]);
  }
  // Work vector k * n + g, as the block numbers them.
  work.resize(size_t(SSN_WORK_VECTORS_PER_GROUP) * n);
  for (int k = 0; k < SSN_WORK_VECTORS_PER_GROUP; ++k)
    for (int g = 0; g < n; ++g) work[size_t(k) * n + g].assign(size_t(ssnWorkVectorWidth(&ld, g, k)), 0.0);
  for (auto& w : work) {
    ports.work.push_back(w.data());
    ports.workWidths.push_back(int(w.size()));
  }
}

void printGroups(FILE* out, const SSN& ssn) {
  const LocalData& ld = *ssn.getLocalData();
  const VEXAssnStruct& v = ld.SPS.VEXAssn;
  const int N = v.NumberOfNodalNodes, er = v.NoSwitch_number_of_nodes, es = N - v.MOV_number_of_nodes;
  const int switchPort = ld.SPSSize.switchesSizeRow != 0 && ld.SPSSize.switchesSizeCol != 0 ? 1 : 0;
  int ordinal = 0;
  for (int i = 0; i < ssn.getGroupCount(); ++i) {
    const Group& g = ssn.getGroup(i);
    std::fprintf(out, "group %d: ", i + 1);
    if (g.isMOV) std::fprintf(out, "varistor (segment %d of %d)", g.mov_seg, g.IterativeBlockParams->YmovSize);
    else if (g.isISW) std::fprintf(out, "iterative switch (type %d)", g.SwType[0]);
    else std::fprintf(out, "ordinary");
    if (g.isExternal)
      std::fprintf(out, ", external %d: input ports %d and %d, output port %d", ordinal + 1, 2 + switchPort + 2 * ordinal,
                   3 + switchPort + 2 * ordinal, 2 + switchPort + ordinal);
    ordinal += (g.isExternal ? 1 : 0) + (g.isMOV ? 1 : 0);
    std::fprintf(out, "\n  states %d, inputs %d (%d internal), outputs %d, switches %d, port kind %d (%d voltage-type)\n",
                 g.nb_state, g.nb_input, g.nb_input_internal, g.nb_output, g.nb_switch, g.PortType,
                 g.NumPortTypeVolt);
    std::fprintf(out, "  nodes:");
    for (int r = 0; r < g.ysize; ++r) {
      const int row = v.NodeIndex[i][r] - 1;
      std::fprintf(out, " %d (%s)", row + 1, row < er ? "fixed" : row < es ? "switching" : "iterative");
    }
    if (g.ysize == 0) std::fprintf(out, " none");
    std::fprintf(out, "\n  components:");
    for (const Vexa::Component* c : g.components.components) std::fprintf(out, " %u@%u", c->type, c->index + 1);
    if (g.components.components.isEmpty()) std::fprintf(out, " none");
    std::fprintf(out, "\n  permutations %d, cost %d cache lines", g.permutationCount(), g.getCost());
    if (g.permutationCount() > 0) {
      const Permutation& p = g.permutation(0);
      const SparseIndex* index[2] = {&g.sps.CSparseIndices, &g.sps.DSparseIndices};
      const Matrix* dense[2] = {&p.Cperm, &p.Dperm};
      for (int k = 0; k < 2; ++k) {
        std::fprintf(out, ", %c %dx%d ", "CD"[k], dense[k]->x, dense[k]->y);
        if (index[k]->count) std::fprintf(out, "sparse (%d stored)", index[k]->count);
        else std::fprintf(out, "dense");
      }
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "nodal system: %d nodes, %s", N, ssn.getSolverConst().usesLU() ? "LU" : "LDLt");
  const char* names[3] = {"fixed", "switching", "iterative"};
  const int bounds[4] = {0, er, es, N};
  for (int r = 0; r < 3; ++r)
    if (bounds[r + 1] > bounds[r]) std::fprintf(out, "; %s rows %d..%d", names[r], bounds[r] + 1, bounds[r + 1]);
    else std::fprintf(out, "; no %s rows", names[r]);
  std::fprintf(out, "\n");
}

}  // namespace ssntool
