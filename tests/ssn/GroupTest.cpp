// Group set-up from files written by the project's writer and run through the real block:
// kinds, port bindings, nodal bindings, sparse outputs, cost, listing, probes and the
// snapshot image; and the nodal arrays the writer computes for multi-group networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "SolverTestSupport.h"
#include "ssn_tool/NodalPrecompute.h"

using namespace ssntest;

namespace {

class GroupSetUp : public SolverBlock {};

TEST_F(GroupSetUp, KindsPortsAndNodalBindings) {
  ssntool::Network net = fiveGroups();
  std::string error;
  ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
  SSN* ssn = build(net);
  ASSERT_NE(ssn, nullptr) << status;
  ASSERT_EQ(ssn->getGroupCount(), 5);
  struct Expect {
    bool isw, mov, external, nonSwitching;
    int iterate, segment;
  };
  const Expect expect[5] = {{false, false, false, true, 0, 0},
                            {false, false, false, false, 0, 0},
                            {false, false, true, true, 0, 0},
                            {true, false, false, false, 0, 0},
                            {false, true, false, true, 1, 3}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Group& g = ssn->getGroup(i);
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.isISW, expect[i].isw);
    EXPECT_EQ(g.isMOV, expect[i].mov);
    EXPECT_EQ(bool(g.isExternal), expect[i].external);
    EXPECT_EQ(g.NonSwitchingGroup, expect[i].nonSwitching);
    EXPECT_EQ(int(g.iterate_flag), expect[i].iterate);
    EXPECT_EQ(g.mov_seg, expect[i].segment);
    // Nodal bindings: b, q at the group's node and A transposed (one node: the diagonal).
    const int row = net.groups[size_t(i)].nodeIndex[0] - 1;
    ASSERT_EQ(g.ysize, 1);
    EXPECT_EQ(g.bi[0], ssn->getSolverVector(row));
    EXPECT_EQ(g.vi[0], ssn->getSolverResult(row));
    EXPECT_EQ(g.bj[0], ssn->getSolverMatrix(row, row));
  }
  // The ISW group reads its firing signal; the external group its two ports after the switch port.
  EXPECT_EQ(ssn->getGroup(3).sw_in, host->input(0, 1) + 1);
  EXPECT_EQ(ssn->getGroup(2).input3, ssGetInputPortRealSignalPtrs(S, 2));
  EXPECT_EQ(ssn->getGroup(2).input4, ssGetInputPortRealSignalPtrs(S, 3));
  EXPECT_EQ(ssn->getGroup(2).y2, ssGetOutputPortRealSignal(S, 2));
  EXPECT_EQ(ssn->getGroup(1).sw_out, ssGetOutputPortRealSignal(S, 1));
  // The group's own copies of its work vectors.
  EXPECT_EQ(ssn->getGroup(1).dworkDataSize, 2);
  EXPECT_EQ(ssn->getGroup(1).dworkData1Size, 3);
}

// Writer-computed nodal arrays: the fixed row holds the RC group's admittance, factorised,
// and the envelope covers every pair of nodes that some group joins.
TEST_F(GroupSetUp, WriterComputesNodalArrays) {
  ssntool::Network net = fiveGroups();
  net.groups[0] = portGroup(1, 1, {0, 0}, {1, 2});
  net.groups[0].D.at(1, 2) = 0.01;
  net.groups[0].D.at(2, 1) = 0.03;  // not reciprocal: the stamp must be transposed
  std::string error;
  ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
  // Load to get the RC group's pre-computed port matrix.
  ASSERT_NE(build(net), nullptr) << status;
  EXPECT_EQ(net.rowZero, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(net.colZero, (std::vector<int>{1, 1, 2}));
  SSN* ssn = static_cast<LocalData*>(ssGetPWork(S)[0])->ssn;
  const Permutation& p = ssn->getGroup(0).permutation(0);
  const double y01 = p.Yperm.m[0 * p.Yperm.pitch + 1], y10 = p.Yperm.m[1 * p.Yperm.pitch + 0];
  ASSERT_NE(y01, y10);
  // Nodal element (row NI[1], column NI[0]) receives Y(0, 1).
  EXPECT_EQ(net.preRT_bigY[1 * 3 + 0], y01);
  EXPECT_EQ(net.preRT_bigY[0 * 3 + 1], y10);
  EXPECT_EQ(net.preRT_Amod[0], net.preRT_bigY[0]);  // the fixed row: U row 0 is the row itself
  EXPECT_EQ(net.preRT_Amod[1 * 3 + 0], net.preRT_bigY[3]);  // rows from 1 on are not eliminated
  EXPECT_EQ(net.preRT_D[0], net.preRT_bigY[0]);
  EXPECT_DOUBLE_EQ(net.preRT_L[1], net.preRT_bigY[1] / net.preRT_bigY[0]);
  EXPECT_EQ(net.preRT_D[1], 0.0);
}

TEST_F(GroupSetUp, ExternalPortOrdinals) {
  struct Case {
    bool switchPort;
    int externals;  // external groups, all with one node
    int input3, input4, output;  // ports of the last external group
  };
  const Case cases[] = {{false, 1, 1, 2, 1}, {true, 1, 2, 3, 2}, {true, 2, 4, 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.switchPort << " " << c.externals);
    ssntool::Network net;
    net.numberOfNodalNodes = c.externals;
    net.ext = 1;
    net.numberOfExternalGroup = c.externals;
    for (int e = 0; e < c.externals; ++e) {
      net.groups.push_back(portGroup(1, 1, {3}, {e + 1}));
      net.externalBlockNumNode.push_back(1);
      net.externalBlockNumIndices.push_back(e + 1);
    }
    if (c.switchPort) net.groups.push_back(switchGroup({1}));
    std::string error;
    ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
    SSN* ssn = build(net);
    ASSERT_NE(ssn, nullptr) << status;
    const Group& g = ssn->getGroup(c.externals - 1);
    EXPECT_EQ(g.input3, ssGetInputPortRealSignalPtrs(S, c.input3));
    EXPECT_EQ(g.input4, ssGetInputPortRealSignalPtrs(S, c.input4));
    EXPECT_EQ(g.y2, ssGetOutputPortRealSignal(S, c.output));
    host->terminate();
    host.reset();
  }
}

TEST_F(GroupSetUp, PortKindCountsAndVaristorSegments) {
  // A mixed group with port types 1, 1, 0: one voltage-type port.
  ssntool::Network net;
  net.numberOfNodalNodes = 3;
  net.groups = {portGroup(2, 1, {1, 1, 0}, {1, 2, 3})};
  std::string error;
  ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
  SSN* ssn = build(net);
  ASSERT_NE(ssn, nullptr) << status;
  EXPECT_EQ(ssn->getGroup(0).NumPortTypeVolt, 1);
  // Neither all voltage (0) nor all current (1): the writer marks the group mixed.
  EXPECT_EQ(ssn->getGroup(0).PortType, 4);
  host->terminate();
  host.reset();

  for (auto [size, segment] : {std::pair{7, 3}, std::pair{6, 2}, std::pair{1, 0}}) {
    ssntool::Network m = fiveGroups();
    ssntool::MovRecord& r = m.movRecords[4];
    r.ymov.assign(size_t(size), 1.0);
    r.imov.assign(size_t(size), 0.0);
    r.limits.clear();
    for (int k = 0; k <= size; ++k) r.limits.push_back(k);
    ASSERT_TRUE(ssntool::completeNodalTables(m, error)) << error;
    ssn = build(m);
    ASSERT_NE(ssn, nullptr) << status;
    EXPECT_EQ(ssn->getGroup(4).mov_seg, segment) << size;
    host->terminate();
    host.reset();
  }
}

// The sparse index is built exactly when more than 10 entries exist and the unused share
// reaches the trigger; the dense storage is then released, its sizes kept.
TEST_F(GroupSetUp, SparseOutputsAndCost) {
  struct Case {
    int switches, extra, states;
    double trigger;
    bool sparse;
  };
  const Case cases[] = {
      {3, 2, 3, 0.0, true},   // C 5 x 3, D 5 x 5: a zero trigger always holds beyond 10 entries
      {3, 2, 3, 2.0, false},  // a trigger above 1 never holds
      {1, 1, 2, 0.0, false},  // C and D of 2 x 2: 10 entries or fewer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.switches << " " << c.trigger);
    ssntool::Network net;
    net.groups = {switchGroup(std::vector<int>(size_t(c.switches), 1), c.states, c.extra)};
    net.sparsityRateTrigger = c.trigger;
    SSN* ssn = build(net);
    ASSERT_NE(ssn, nullptr) << status;
    const Group& g = ssn->getGroup(0);
    EXPECT_EQ(g.sps.CSparseIndices.count != 0, c.sparse);
    EXPECT_EQ(g.sps.DSparseIndices.count != 0, c.sparse);
    for (int k = 0; k < g.permutationCount(); ++k) {
      EXPECT_EQ(g.permutation(k).Cperm.m == nullptr, c.sparse);
      EXPECT_EQ(g.permutation(k).Dperm.m == nullptr, c.sparse);
      EXPECT_EQ(g.permutation(k).Dperm.x, c.switches + c.extra);  // sizes stay
    }
    host->terminate();
    host.reset();
  }
}

TEST_F(GroupSetUp, CostCountsCacheLinesOfRowsTimesPitch) {
  // 3 states, 5 inputs (3 switches + 2), 5 outputs, no ports. Row layout, pitch 4 or 8:
  // A 3x3 -> 3*4*8 = 96 B -> 2 lines; B, B2 3x5 -> 3*8*8 = 192 B -> 3 each; C 5x3 -> 160 B -> 3;
  // D 5x5 -> 320 B -> 5; Y 0x0, Cinj 0x3, Dinj 0x5, x, z 0x0 -> 0. Total 16, sparse or not.
  for (double trigger : {0.0, 2.0}) {
    ssntool::Network net;
    net.groups = {switchGroup({1, 1, 1}, 3, 2)};
    net.sparsityRateTrigger = trigger;
    SSN* ssn = build(net);
    ASSERT_NE(ssn, nullptr) << status;
    EXPECT_EQ(ssn->getGroup(0).getCost(), 16) << trigger;
    host->terminate();
    host.reset();
  }
}

TEST_F(GroupSetUp, DebugListingAndProbes) {
  ssntool::Network net;
  net.groups = {switchGroup({1, 3}, 2, 1)};
  net.sparsityRateTrigger = 2.0;
  static std::vector<std::string> registered;
  registered.clear();
  ssnSetMonitoringSink([](const char* name, int flag) {
    registered.push_back(std::string(name) + "/" + std::to_string(flag));
    return registered.size() == 1 ? 7 : -1;  // the second registration is refused
  });
  SSN* ssn = build(net);
  ssnSetMonitoringSink(nullptr);
  ASSERT_NE(ssn, nullptr) << status;
  Group& g = ssn->getGroup(0);
  // Monitoring off: no probe and no registration.
  EXPECT_EQ(g.probes[0], 0);
  EXPECT_TRUE(registered.empty());
  ssnSetMonitoringSink([](const char* name, int flag) {
    registered.push_back(std::string(name) + "/" + std::to_string(flag));
    return registered.size() == 1 ? 7 : -1;
  });
  g.enableMonitoring();
  ssnSetMonitoringSink(nullptr);
  EXPECT_EQ(registered, (std::vector<std::string>{"SSN group #0 preprocess/1", "SSN group #0 postprocess/1"}));
  EXPECT_EQ(g.probes[0], 7);
  EXPECT_EQ(g.probes[1], 0);

  Capture::lines().clear();
  g.debug();
  const std::vector<std::string> expect = {
      "SSN |INFO: |group=0\n",
      "SSN |INFO: |  states=2 input=3 output=3 nodal=0 internals=3 switches=2\n",
      "SSN |INFO: |  permutations=4 cache=7 A=2x2 B1=2x3 B2=2x3 C=3x2 D=3x3 Y=0x0 Cinj=0x2 Dinj=0x3 x=0x0 z=0x0\n"};
  EXPECT_EQ(Capture::lines(), expect);
}

// Snapshot registrations: the members' size words in declaration order, then the scalars;
// at set-up the vectors' data blocks in creation order.
TEST_F(GroupSetUp, SnapshotImageOrder) {
  struct Entry {
    const void* address;
    int size;
    std::string tag;
    bool operator==(const Entry&) const = default;
  };
  static std::vector<Entry> record;
  record.clear();
  ssnSetSnapshotSink([](void* address, int size, const char* tag) {
    record.push_back({address, size, tag});
    return 0;
  });
  auto group = std::make_unique<Group>();
  ssnSetSnapshotSink(nullptr);
  Group& g = *group;
  std::vector<Entry> expect;
  const Matrix* members[] = {&g.V_Yindex, &g.V1,     &g.V2,        &g.V3,        &g.tmpV,   &g.tmpV1,
                             &g.UIn_group_ordered, &g.SWIn_group_ordered, &g.I_hist, &g.x_tmp,  &g.x_tmp2,
                             &g.tmpB2,    &g.tmpB3,  &g.tmpI_hist, &g.Yout,      &g.Ym,     &g.switch_output,
                             &g.signal,   &g.x_iter, &g.dworkData, &g.dworkData1};
  for (const Matrix* m : members)
    for (const void* f : {(const void*)&m->count, (const void*)&m->pitch, (const void*)&m->bytes,
                          (const void*)&m->x, (const void*)&m->y})
      expect.push_back({f, 4, "SSN"});
  const std::pair<const void*, int> scalars[] = {
      {&g.index, 4},         {&g.ysize, 4},         {&g.ypitch, 4},       {&g.sw, 4},
      {&g.nb_state, 4},      {&g.nb_input, 4},      {&g.nb_nodal_nodes, 4}, {&g.nb_input_internal, 4},
      {&g.nb_output, 4},     {&g.nb_switch, 4},     {&g.mov_seg, 4},      {&g.last_mov_seg, 4},
      {&g.PortType, 4},      {&g.NumPortTypeVolt, 4}, {&g.detect_event, 4}, {&g.DisableQuasImpulse, 4},
      {&g.dworkDataSize, 4}, {&g.dworkData1Size, 4}, {&g.ImpulseLoop, 4}, {&g.ImpulseLoopBlockedStateUpdate, 4},
      {&g.isISW, 1},         {&g.isMOV, 1},         {&g.NonSwitchingGroup, 1}, {&g.ISWisON, 1},
      {&g.Vswitch, 8},       {&g.VfInj, 8},         {&g.Vf, 8},           {&g.Iinjection, 8},
      {&g.dims, 256}};
  for (auto [a, n] : scalars) expect.push_back({a, n, "SSN"});
  EXPECT_EQ(record, expect);

  // At set-up: the vectors' data blocks in the order they are created.
  ssntool::Network net;
  net.groups = {switchGroup({3}, 2, 1)};
  record.clear();
  ssnSetSnapshotSink([](void* address, int size, const char* tag) {
    record.push_back({address, size, tag});
    return 0;
  });
  SSN* ssn = build(net);
  ssnSetSnapshotSink(nullptr);
  ASSERT_NE(ssn, nullptr) << status;
  const Group& h = ssn->getGroup(0);
  const Matrix* created[] = {&h.V_Yindex, &h.V1,     &h.V2,        &h.V3,      &h.UIn_group_ordered,
                             &h.SWIn_group_ordered, &h.I_hist, &h.x_tmp, &h.x_tmp2, &h.tmpI_hist,
                             &h.Yout,     &h.switch_output, &h.x_iter, &h.dworkData, &h.dworkData1,
                             &h.tmpV,     &h.tmpV1};
  std::vector<const void*> order;
  for (const Entry& e : record)
    for (const Matrix* m : created)
      if (e.address == m->m && e.size == m->count * 8) order.push_back(m);
  std::vector<const void*> want(std::begin(created), std::end(created));
  // Empty vectors share no address with another, so each appears once.
  EXPECT_EQ(order, want);
  // The diode registers its state after the vectors, before the permutations' sizes.
  const Vexa::Component* diode = h.components.components[0];
  const auto at = std::find_if(record.begin(), record.end(), [&](const Entry& e) { return e.address == &diode->type; });
  ASSERT_NE(at, record.end());
  const auto dataOfX = std::find_if(record.begin(), record.end(), [&](const Entry& e) { return e.address == h.tmpV1.m; });
  EXPECT_LT(dataOfX, at);
}

TEST_F(GroupSetUp, BadSolverTablesAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(ssntool::Network&);
    const char* message;
  };
  const Case cases[] = {
      {"switching node in the fixed rows", [](ssntool::Network& n) { n.noSwitchNumberOfNodes = 2; },
       "nodal node 2 lies below row 3"},
      {"iterative node outside the iterative rows", [](ssntool::Network& n) { n.movNumberOfNodes = 0; },
       "nodal node 3 lies below row 4"},
      {"ranges overlap", [](ssntool::Network& n) { n.movNumberOfNodes = 3; }, "overlap"},
      {"unknown code", [](ssntool::Network& n) { n.groups[1].switchTypes = {8}; }, "unknown switch type code 8"},
      {"arm past the last switch", [](ssntool::Network& n) { n.groups[1].switchTypes = {71}; }, "covers 2 switches"},
      {"thyristor source", [](ssntool::Network& n) { n.groups[1].switchTypes = {4}; n.groups[1].thyIndSrc = {9}; },
       "thyristor source of switch 1 is 9"},
      {"missing thyristor source", [](ssntool::Network& n) { n.groups[1].switchTypes = {4}; n.groups[1].thyIndSrc = {}; },
       "thyristor source of switch 1 is 0"},
      {"external without ports", [](ssntool::Network& n) { n.numberOfExternalGroup = 0; n.externalBlockNumIndices = {}; },
       "external group 1 has no ports"},
      {"iterative switch with two switches",
       [](ssntool::Network& n) { n.groups[3] = switchGroup({3, 3}, 1, 1); n.groups[3].portTypes = {0}; n.groups[3].nodeIndex = {3}; },
       "iterative switch group needs 1 switch"},
      {"varistor with three nodes",
       [](ssntool::Network& n) { n.groups[4] = portGroup(1, 0, {0, 0, 0}, {3, 3, 3}); }, "varistor group needs 1 or 2 nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssntool::Network net = fiveGroups();
    std::string error;
    ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
    c.edit(net);
    EXPECT_EQ(build(net), nullptr);
    EXPECT_NE(status.find(c.message), std::string::npos) << status;
    host->terminate();
    host.reset();
  }
}

}  // namespace
