// The netlist reader and the state-space model it derives for the solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ssn_tool/Netlist.h"

namespace {

// V behind R and L into node out, C and a switch (closed by gate g) from out to ground.
// States [vC, iL]: C dvC/dt = iL - is, L diL/dt = V - R iL - vC; the switch voltage is vC.
TEST(Netlist, DerivesTheStateSpaceModel) {
  const std::string text =
      "title\n"
      "V1 in 0 DC 10\n"
      "R1 in a 2\n"
      "L1 a out 1m\n"
      "C1 out 0 10u\n"
      "VG g 0 PULSE(0 1 0 1n 1n 5u 10u)\n"
      "S1 out 0 g 0 SW1\n"
      ".model SW1 SW(RON=0.5)\n"
      ".tran 5u 1m\n";
  ssntool::Netlist nl;
  std::string error;
  ASSERT_TRUE(ssntool::parseNetlist(text, nl, error)) << error;
  ssntool::Network net;
  ssntool::NetlistPorts io;
  ASSERT_TRUE(ssntool::netlistNetwork(nl, nl.step, net, io, error)) << error;
  const std::vector<std::string>& names = io.outputNames;
  ASSERT_EQ(net.groups.size(), 1u);
  ssntool::Group& g = net.groups[0];
  const double C = 10e-6, L = 1e-3, R = 2.0;
  // Inputs: switch current, V1 (the gate source VG drives the switch, not the circuit).
  ASSERT_EQ(g.A.rows, 2);
  ASSERT_EQ(g.B.cols, 2);
  ASSERT_EQ(io.gates.size(), 1u);
  EXPECT_EQ(io.gates[0]->name, "vg");
  EXPECT_NEAR(g.A.at(0, 0), 0.0, 1e-9);
  EXPECT_NEAR(g.A.at(0, 1), 1 / C, 1e-6);
  EXPECT_NEAR(g.A.at(1, 0), -1 / L, 1e-9);
  EXPECT_NEAR(g.A.at(1, 1), -R / L, 1e-9);
  EXPECT_NEAR(g.B.at(0, 0), -1 / C, 1e-6);
  EXPECT_NEAR(g.B.at(1, 1), 1 / L, 1e-9);
  // Output 0 is the switch voltage vC; the named outputs follow.
  EXPECT_NEAR(g.C.at(0, 0), 1.0, 1e-12);
  EXPECT_EQ(names[0], "vs(s1)");
  EXPECT_EQ(names.back(), "i(l1)");
  EXPECT_EQ(g.switches.at(0, 3), 0.5);
  EXPECT_EQ(g.switchTypes, std::vector<int>{1});
  EXPECT_EQ(ssntool::sourceValue(nl.elements[4], 2e-6), 1.0);
  EXPECT_EQ(ssntool::sourceValue(nl.elements[4], 7e-6), 0.0);
}

// Two switches with anti-parallel diodes: an arm from a through b to ground.
const std::string kArm =
    "R1 a 0 1\nR2 a b 1\nR3 b 0 1\nVG g 0 DC 1\nS1 a b g 0 SM\nS2 b 0 g 0 SM\nD1 b a DM\nD2 0 b DM\n"
    ".model SM SW(RON=0.1)\n.model DM D(RS=0.1)\n";

TEST(Netlist, RefusesWhatItCannotModel) {
  struct Case {
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"Q1 a b c NPN\n", "not supported"},
      {"R1 a 0 -5\n", "positive"},
      {"R1 a a 5\n", "itself"},
      {"V1 a 0 PWL(0 1 1)\n", "pairs"},
      {"V1 a 0 PWL(1 1 0 2)\n", "decrease"},
      {"S1 a 0 g 0 NOPE\nR1 a 0 1\nVG g 0 DC 1\n", "no model"},
      {"D1 a 0 DM\n.model DM D(IS=1)\n", "positive rs"},
      {"S1 a 0 g x SM\n.model SM SW(RON=1)\n", "node 0"},
      {"*ssn disc 3\n", "disc"},
      {".tran 0 1m\n", ".tran"},
      {"*ssn cut 0\n" + kArm, "ground"},
      {"*ssn cut zz\n" + kArm, "joins no element"},
      {"*ssn cut a\n*ssn current r9 a\n" + kArm, "no element"},
      {"*ssn cut a\n*ssn current r3 a\n" + kArm, "no element at cut node"},
      {"*ssn join r1 r9\n" + kArm, "no element r9"},
      {"*ssn arm s1 s2 d2 d1\n" + kArm, "anti-parallel"},
      {"*ssn arm s1 r2 d1 d2\n" + kArm, "must be switches"},
      {"*ssn arm s1 s2 d1 d2\n*ssn arm s1 s2 d1 d2\n" + kArm, "two arms"},
      {"*ssn cut a b\n*ssn iterative r2\n" + kArm, "must be a diode"},
      {"*ssn cut a\n*ssn iterative d1\n" + kArm, "between cut nodes"},
      {"*ssn frobnicate\n", "*ssn takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ssntool::Netlist nl;
    std::string error;
    EXPECT_FALSE(ssntool::parseNetlist("title\n" + c.body, nl, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A node reached only through current sources has no voltage.
  ssntool::Netlist nl;
  ssntool::Network net;
  ssntool::NetlistPorts io;
  std::string error;
  ASSERT_TRUE(ssntool::parseNetlist("t\nI1 0 a DC 1\nL1 a 0 1m\n.tran 1u 1m\n", nl, error)) << error;
  EXPECT_FALSE(ssntool::netlistNetwork(nl, nl.step, net, io, error));
  EXPECT_NE(error.find("singular"), std::string::npos);
}

}  // namespace

namespace {

// A source behind R feeding n1; C1 || R2 at n1 (current-type); a switched branch n1 -> n2;
// C2 with L2 from n2 to n3 (mixed); R5 at n3. Groups without switches come first, the nodes
// no switching group touches first among the nodal rows, current-type ports first in a group.
TEST(Netlist, CutDirectiveSplitsTheCircuitIntoGroups) {
  const std::string text =
      "title\n"
      "*ssn cut n2 n1 n3\n"
      "*ssn join c1 r2\n"
      "*ssn join c2 l2\n"
      "*ssn current c1 n1\n"
      "*ssn current c2 n2\n"
      "V1 in 0 DC 10\n"
      "R1 in n1 2\n"
      "C1 n1 0 10u\n"
      "R2 n1 0 20\n"
      "S1 n1 x g 0 SM\n"
      "R3 x n2 1\n"
      "VG g 0 DC 1\n"
      "C2 n2 0 10u\n"
      "L2 n2 y 1m\n"
      "R4 y n3 1\n"
      "R5 n3 0 5\n"
      ".model SM SW(RON=0.1)\n"
      ".tran 5u 1m\n";
  ssntool::Netlist nl;
  std::string error;
  ASSERT_TRUE(ssntool::parseNetlist(text, nl, error)) << error;
  ssntool::Network net;
  ssntool::NetlistPorts io;
  ASSERT_TRUE(ssntool::netlistNetwork(nl, nl.step, net, io, error)) << error;
  // Nodal rows: n3 (fixed), then n2 and n1 in directive order.
  EXPECT_EQ(net.numberOfNodalNodes, 3);
  EXPECT_EQ(net.noSwitchNumberOfNodes, 1);
  ASSERT_EQ(net.groups.size(), 5u);
  EXPECT_EQ(net.numberOfNonSwitchingGroup, 4);
  struct Expect {
    std::vector<int> types, nodes;
    int inputs;  // switches + sources + ports
  };
  // n1 and n2 are the switching group's, rows 2 and 3 in directive order (n2, n1); n3 row 1.
  const Expect rows[] = {
      {{0}, {3}, 2},        // V1, R1: voltage-type at n1
      {{1}, {3}, 1},        // C1 || R2: current-type at n1
      {{1, 0}, {2, 1}, 2},  // C2, L2, R4: current-type at n2, then voltage-type at n3
      {{0}, {1}, 1},        // R5 at n3
      {{0, 0}, {2, 3}, 3},  // S1, R3 between n2 and n1 (ports in directive order)
  };
  for (size_t g = 0; g < 5; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(net.groups[g].portTypes, rows[g].types);
    EXPECT_EQ(net.groups[g].nodeIndex, rows[g].nodes);
    EXPECT_EQ(net.groups[g].B.cols, rows[g].inputs);
  }
  // The gate is no input of port 0; the switch's one is held at zero.
  EXPECT_EQ(io.gates.size(), 1u);
  EXPECT_EQ(io.inputs.size(), 2u + 1 + 2 + 1 + 3);
  EXPECT_EQ(io.inputs[0]->name, "v1");
  // Every name is unique; the first v(n1) is the source group's.
  EXPECT_EQ(io.outputNames[0], "v(n1)");
  EXPECT_NE(std::find(io.outputNames.begin(), io.outputNames.end(), "v(n1)@2"), io.outputNames.end());
}

// An arm cut apart at its middle cannot be one component.
TEST(Netlist, RefusesAnArmAcrossGroups) {
  ssntool::Netlist nl;
  std::string error;
  ASSERT_TRUE(ssntool::parseNetlist(std::string("title\n*ssn cut b\n*ssn arm s1 s2 d1 d2\n") + kArm + ".tran 1u 1m\n",
                                    nl, error))
      << error;
  ssntool::Network net;
  ssntool::NetlistPorts io;
  EXPECT_FALSE(ssntool::netlistNetwork(nl, nl.step, net, io, error));
  EXPECT_NE(error.find("different groups"), std::string::npos) << error;
}

}  // namespace
