#include "ssn_tool/StructureWriter.h"

#include <cstdio>
#include <cstring>
#include <numeric>

namespace ssntool {
namespace {

class Out {
 public:
  explicit Out(std::vector<ElementMark>* marks) : marks_(marks) {}
  std::vector<uint8_t> bytes;

  void begin(const std::string& name, Kind kind) {
    current_ = marks_ ? marks_->size() : 0;
    if (marks_) marks_->push_back({name, kind, bytes.size(), 0});
  }
  void valuesStart() {
    if (marks_ && (*marks_)[current_].valueOffset == 0) (*marks_)[current_].valueOffset = bytes.size();
  }
  void raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void i32(int v) {
    const uint32_t u = uint32_t(v);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    raw(b, 4);
  }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(u >> (8 * i)));
  }
  template <class T>
  void value(T v) {
    if constexpr (std::is_same_v<T, double>) f64(v);
    else if constexpr (std::is_same_v<T, char>) bytes.push_back(uint8_t(v));
    else i32(v);
  }

  void I(const std::string& name, int v) {
    begin(name, Kind::I);
    valuesStart();
    i32(v);
  }
  void Dbl(const std::string& name, double v) {
    begin(name, Kind::Dbl);
    valuesStart();
    f64(v);
  }
  template <class T>
  void matrixBody(const Table<T>& t) {
    i32(t.rows);
    i32(t.cols);
    if (!t.values.empty()) valuesStart();
    for (const T& v : t.values) value(v);
  }
  void IM(const std::string& name, const IntTable& t) {
    begin(name, Kind::IM);
    matrixBody(t);
  }
  void DM(const std::string& name, const DoubleTable& t) {
    begin(name, Kind::DM);
    matrixBody(t);
  }
  template <class T>
  void cells(const std::string& name, Kind kind, const std::vector<Table<T>>& cells) {
    begin(name, kind);
    i32(cells.empty() ? 0 : 1);
    i32(int(cells.size()));
    for (const auto& c : cells) matrixBody(c);
  }
  // Shapes only: one row of outer cells, each a row of inner matrix shapes.
  void PP(const std::string& name, const std::vector<std::vector<std::pair<int, int>>>& shapes) {
    begin(name, Kind::PP);
    i32(shapes.empty() ? 0 : 1);
    i32(int(shapes.size()));
    for (const auto& inner : shapes) {
      i32(inner.empty() ? 0 : 1);
      i32(int(inner.size()));
      for (const auto& [r, c] : inner) {
        i32(r);
        i32(c);
      }
    }
  }

 private:
  std::vector<ElementMark>* marks_;
  size_t current_ = 0;
};

IntTable rowOf(const std::vector<int>& v) { return IntTable::row(v); }

// The group's port type: the ports' common type, 2 or 3 for an external group, 4 for mixed.
int groupPortType(const std::vector<int>& types) {
  if (types.empty()) return 0;
  if (types[0] == 2 || types[0] == 3) return types[0];
  for (int t : types)
    if ((t == 1) != (types[0] == 1)) return 4;
  return types[0] == 1 ? 1 : 0;
}
DoubleTable rowOf(const std::vector<double>& v) { return DoubleTable::row(v); }

std::vector<int> consecutive(int from, int count) {
  std::vector<int> v(size_t(count > 0 ? count : 0));
  std::iota(v.begin(), v.end(), from + 1);
  return v;
}

// Everything the writer derives from the description.
struct Derived {
  std::vector<std::vector<int>> stateIndex, inputIndex, outputIndex, switchesIN;
  int port0Inputs = 0, port0Outputs = 0, switchPortWidth = 0, stateCount = 0;
  DoubleTable spsSwitches, spsD, x0, u0;
  std::vector<DoubleTable> dims;
  std::vector<IntTable> externalNumNode;
};

Derived derive(const Network& net) {
  Derived d;
  int states = 0, inputs = 0, outputs = 0, switches = 0;
  for (const Group& g : net.groups) {
    const int ns = g.A.rows, nin = g.B.cols, nout = g.C.rows, nsw = g.switches.rows;
    d.stateIndex.push_back(g.stateIndex.empty() ? consecutive(states, ns) : g.stateIndex);
    d.inputIndex.push_back(g.inputIndex.empty() ? consecutive(inputs, nin) : g.inputIndex);
    d.outputIndex.push_back(g.outputIndex.empty() ? consecutive(outputs, nout) : g.outputIndex);
    d.switchesIN.push_back(g.switchesIN.empty() ? consecutive(switches, nsw) : g.switchesIN);
    for (int i : d.stateIndex.back()) states = std::max(states, i);
    for (int i : d.inputIndex.back()) inputs = std::max(inputs, i);
    for (int i : d.outputIndex.back()) outputs = std::max(outputs, i);
    for (int i : d.switchesIN.back()) switches = std::max(switches, i);
    d.dims.push_back(DoubleTable::row(
        {double(ns), double(nin), double(nout), double(nsw), double(g.portTypes.size()), g.Ts}));
  }
  d.stateCount = states;
  d.port0Inputs = inputs;
  d.port0Outputs = outputs;
  d.switchPortWidth = switches;
  // The block's switch list: the groups' tables (first four columns) at their switch ports.
  d.spsSwitches = DoubleTable{switches, switches ? 4 : 0, std::vector<double>(size_t(switches) * 4, 0.0)};
  for (size_t gi = 0; gi < net.groups.size(); ++gi) {
    const DoubleTable& t = net.groups[gi].switches;
    for (int r = 0; r < t.rows; ++r)
      for (int c = 0; c < 4 && c < t.cols; ++c)
        d.spsSwitches.at(d.switchesIN[gi][size_t(r)] - 1, c) = t.values[size_t(c) * t.rows + r];
  }
  // D only carries the widths of port 0.
  d.spsD = DoubleTable{outputs, inputs, std::vector<double>(size_t(outputs) * inputs, 0.0)};
  d.x0 = DoubleTable::column(net.x0.empty() ? std::vector<double>(size_t(states), 0.0) : net.x0);
  d.u0 = DoubleTable::column(net.u0.empty() ? std::vector<double>(size_t(inputs), 0.0) : net.u0);
  for (int k : net.externalBlockNumNode) d.externalNumNode.push_back(IntTable::row({k}));
  return d;
}

void writeInitSection(Out& o, const Network& net, const Derived& d) {
  o.I("number_of_groups", int(net.groups.size()));
  o.I("ext", net.ext);
  o.I("NumberOfExternalGroup", net.numberOfExternalGroup);
  o.DM("SPS.switches", d.spsSwitches);
  o.DM("SPS.D", d.spsD);
  o.DM("SPS.x0", d.x0);
  o.DM("SPS.u0", d.u0);
  o.cells("ExternalBlockNumNode", Kind::IC, d.externalNumNode);
  o.IM("ExternalBlockNumIndices", rowOf(net.externalBlockNumIndices));
  o.cells("dims", Kind::DC, d.dims);
}
}  // namespace

std::vector<uint8_t> writeStructure(const Network& net, std::vector<ElementMark>* marks) {
  if (marks) marks->clear();
  Out o(marks);
  const Derived d = derive(net);

  o.begin("header", Kind::Header);
  char header[512] = {};
  std::snprintf(header, sizeof header, "%s\n", net.header.c_str());
  o.raw(header, sizeof header);

  Out init(nullptr);
  writeInitSection(init, net, d);
  o.I("init length", int(init.bytes.size()));
  writeInitSection(o, net, d);

  std::vector<IntTable> stateIndex, empty, inputIndex, outputIndex, switchesIN, switchTypes, portType, thy,
      nodeIndex, portTypeNum, c71o, c71i, c72o, c72i;
  std::vector<DoubleTable> A, B, C, D, sw;
  std::vector<std::vector<std::pair<int, int>>> perm[10];
  for (size_t gi = 0; gi < net.groups.size(); ++gi) {
    const Group& g = net.groups[gi];
    const int ns = g.A.rows, nin = g.B.cols, nout = g.C.rows, nsw = g.switches.rows, nb = int(g.portTypes.size());
    stateIndex.push_back(rowOf(d.stateIndex[gi]));
    inputIndex.push_back(rowOf(d.inputIndex[gi]));
    outputIndex.push_back(rowOf(d.outputIndex[gi]));
    switchesIN.push_back(rowOf(d.switchesIN[gi]));
    empty.push_back(IntTable{});
    A.push_back(g.A);
    B.push_back(g.B);
    C.push_back(g.C);
    D.push_back(g.D);
    sw.push_back(g.switches);
    switchTypes.push_back(rowOf(g.switchTypes));
    portType.push_back(rowOf(g.portTypes));
    thy.push_back(rowOf(g.thyIndSrc));
    nodeIndex.push_back(rowOf(g.nodeIndex));
    portTypeNum.push_back(rowOf(std::vector<int>{groupPortType(g.portTypes)}));
    c71o.push_back(rowOf(g.code71OutputCurrent));
    c71i.push_back(rowOf(g.code71IndSrc));
    c72o.push_back(rowOf(g.code72OutputCurrent));
    c72i.push_back(rowOf(g.code72IndSrc));
    int ac = 0;
    for (int t : g.portTypes) ac += t == 1;
    const bool mixed = ac > 0 && ac < nb;
    const std::pair<int, int> shape[10] = {{ns, ns}, {ns, nin}, {ns, nin}, {nout, ns}, {nout, nin}, {nb, nb},
                                           {nb, ns}, {nb, nin - nb}, {mixed ? ac : 0, mixed ? ac : 0},
                                           {mixed ? ac : 0, mixed ? nb - ac : 0}};
    for (int f = 0; f < 10; ++f) perm[f].push_back(std::vector<std::pair<int, int>>(size_t(1) << nsw, shape[f]));
  }
  std::vector<Table<char>> externalNames, blockNames;
  for (const std::string& s : net.externalBlockName) externalNames.push_back(Table<char>::row({s.begin(), s.end()}));
  for (const std::string& s : net.blockNames) blockNames.push_back(Table<char>::row({s.begin(), s.end()}));
  std::vector<int> impulse;
  for (const Group& g : net.groups) impulse.push_back(g.impulseEvents);

  o.DM("SPS.switches", d.spsSwitches);
  o.DM("SPS.D", d.spsD);
  o.DM("SPS.x0", d.x0);
  o.DM("SPS.u0", d.u0);
  o.I("VEXApara", net.VEXApara);
  o.I("ivc", net.ivc);
  o.I("ext", net.ext);
  o.I("disc", net.disc);
  o.I("number_of_groups", int(net.groups.size()));
  o.IM("ExternalBlockNumIndices", rowOf(net.externalBlockNumIndices));
  o.cells("Stateindice", Kind::IC, stateIndex);
  o.cells("LocalSourceIndex", Kind::IC, empty);
  o.cells("colIN", Kind::IC, inputIndex);
  o.cells("rowOUT", Kind::IC, outputIndex);
  o.cells("LocalOutputIndex", Kind::IC, empty);
  o.cells("A", Kind::DC, A);
  o.cells("B", Kind::DC, B);
  o.cells("C", Kind::DC, C);
  o.cells("D", Kind::DC, D);
  o.cells("switches", Kind::DC, sw);
  o.cells("switchesIN", Kind::IC, switchesIN);
  o.cells("switches_type", Kind::IC, switchTypes);
  o.cells("NodalConnectionNodes", Kind::IC, empty);
  o.cells("dims", Kind::DC, d.dims);
  o.cells("PortType", Kind::IC, portType);
  o.cells("Thy_ind_src", Kind::IC, thy);
  o.cells("FirstAndLastThy", Kind::IC, empty);
  o.cells("ExternalBlockName", Kind::CC, externalNames);
  o.cells("ExternalBlockNumNode", Kind::IC, d.externalNumNode);
  o.IM("AllUniqueNodalNodes", rowOf(consecutive(0, net.numberOfNodalNodes)));
  o.I("NumberOfNodalNodes", net.numberOfNodalNodes);
  o.cells("NodeIndex", Kind::IC, nodeIndex);
  o.cells("PortType_num", Kind::IC, portTypeNum);
  const char* permNames[10] = {"Aperm", "Bperm", "B2perm", "Cperm", "Dperm",
                               "Yperm", "Cinj_perm", "Dinj_perm", "z_perm", "x_perm"};
  for (int f = 0; f < 10; ++f) o.PP(permNames[f], perm[f]);
  o.I("NumberOfExternalGroup", net.numberOfExternalGroup);
  o.cells("ssn_block_name", Kind::CC, blockNames);
  o.cells("code71_Output_current", Kind::IC, c71o);
  o.cells("code71_ind_src", Kind::IC, c71i);
  o.cells("code72_Output_current", Kind::IC, c72o);
  o.cells("code72_ind_src", Kind::IC, c72i);
  o.IM("impulse_events", rowOf(impulse));
  o.IM("Y_row_zero", rowOf(net.rowZero));
  o.IM("Y_col_zero", rowOf(net.colZero));
  o.I("Onegroup", net.onegroup);
  o.I("DisableQuasImpulse", net.disableQuasImpulse);
  o.I("ImpulseLoop", net.impulseLoop);
  o.I("ImpulseLoopBlockedStateUpdate", net.impulseLoopBlockedStateUpdate);
  o.Dbl("CD_SparcityEpsilon", net.sparsityEpsilon);
  o.Dbl("CD_SparcityRateTrigger", net.sparsityRateTrigger);
  o.I("zq_ssn_use_standard_lu_factorization", net.useStandardLu);
  o.I("zq_ssn_print_iteration_info", net.printIterationInfo);
  o.I("zq_ssn_allow_simultaneous_iterations", net.allowSimultaneousIterations);
  o.I("NumberOfIterativeGroup", net.numberOfIterativeGroup);
  o.I("NumberOfIterativeSwitchGroup", net.numberOfIterativeSwitchGroup);
  o.I("MOV_number_of_nodes", net.movNumberOfNodes);
  o.I("NoSwitch_number_of_nodes", net.noSwitchNumberOfNodes);
  o.I("NumberOfNONSwitchingGroup", net.numberOfNonSwitchingGroup);
  o.I("MOV_maximum_iterations", net.movMaximumIterations);
  o.I("zq_ssn_online_quad_precision_inversion", net.quadInversion);
  o.I("UniqueGroup", net.uniqueGroup);
  const int N = net.numberOfNodalNodes;
  auto square = [N](const std::vector<double>& v) { return DoubleTable{v.empty() ? 0 : N, v.empty() ? 0 : N, v}; };
  o.DM("preRT_L", square(net.preRT_L));
  o.DM("preRT_U", square(net.preRT_U));
  o.DM("preRT_Amod", square(net.preRT_Amod));
  o.DM("preRT_D", DoubleTable::column(net.preRT_D));
  o.DM("preRT_bigY", square(net.preRT_bigY));
  o.I("MOV record count", int(net.movRecords.size()));
  for (size_t r = 0; r < net.movRecords.size(); ++r) {
    const MovRecord& m = net.movRecords[r];
    const std::string tag = "MOV " + std::to_string(r + 1) + " ";
    o.DM(tag + "Data", rowOf(m.data));
    o.DM(tag + "Imov", rowOf(m.imov));
    o.DM(tag + "Ymov", rowOf(m.ymov));
    o.DM(tag + "Limits", rowOf(m.limits));
  }
  return o.bytes;
}

bool writeStructureFile(const Network& net, const std::string& fileName) {
  const std::vector<uint8_t> bytes = writeStructure(net);
  FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace ssntool
