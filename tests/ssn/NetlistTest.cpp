// The netlist reader and the state-space model it derives for the solver.
#include <gtest/gtest.h>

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
  std::vector<std::string> names;
  ASSERT_TRUE(ssntool::netlistNetwork(nl, nl.step, net, names, error)) << error;
  ASSERT_EQ(net.groups.size(), 1u);
  ssntool::Group& g = net.groups[0];
  const double C = 10e-6, L = 1e-3, R = 2.0;
  // Inputs: switch current, V1, VG.
  ASSERT_EQ(g.A.rows, 2);
  ASSERT_EQ(g.B.cols, 3);
  EXPECT_NEAR(g.A.at(0, 0), 0.0, 1e-9);
  EXPECT_NEAR(g.A.at(0, 1), 1 / C, 1e-6);
  EXPECT_NEAR(g.A.at(1, 0), -1 / L, 1e-9);
  EXPECT_NEAR(g.A.at(1, 1), -R / L, 1e-9);
  EXPECT_NEAR(g.B.at(0, 0), -1 / C, 1e-6);
  EXPECT_NEAR(g.B.at(1, 1), 1 / L, 1e-9);
  EXPECT_NEAR(g.B.at(1, 2), 0.0, 1e-12);
  // Output 0 is the switch voltage vC; the named outputs follow.
  EXPECT_NEAR(g.C.at(0, 0), 1.0, 1e-12);
  EXPECT_EQ(names[0], "vs(s1)");
  EXPECT_EQ(names.back(), "i(l1)");
  EXPECT_EQ(g.switches.at(0, 3), 0.5);
  EXPECT_EQ(g.switchTypes, std::vector<int>{1});
  EXPECT_EQ(ssntool::sourceValue(nl.elements[4], 2e-6), 1.0);
  EXPECT_EQ(ssntool::sourceValue(nl.elements[4], 7e-6), 0.0);
}

TEST(Netlist, RefusesWhatItCannotModel) {
  struct Case {
    const char* body;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ssntool::Netlist nl;
    std::string error;
    EXPECT_FALSE(ssntool::parseNetlist(std::string("title\n") + c.body, nl, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A node reached only through current sources has no voltage.
  ssntool::Netlist nl;
  ssntool::Network net;
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(ssntool::parseNetlist("t\nI1 0 a DC 1\nL1 a 0 1m\n.tran 1u 1m\n", nl, error)) << error;
  EXPECT_FALSE(ssntool::netlistNetwork(nl, nl.step, net, names, error));
  EXPECT_NE(error.find("singular"), std::string::npos);
}

}  // namespace
