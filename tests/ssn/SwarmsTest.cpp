// Placement of groups on swarms: the cost balance, "SSN_TASKS", "SSN_NO_PARALLEL" and
// "SSN_MINIMUM_THREADED_GROUP_COST", as the "SSN_DEBUG" listing shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SwarmTestSupport.h"
#include "ssn_tool/NodalPrecompute.h"

using namespace ssntest;

namespace {

// A group of ns states, one voltage port at `node` and `extra` more outputs: its cost grows
// with each of the three.
ssntool::Group costed(int ns, int internal, int extra, int node) {
  ssntool::Group g = portGroup(ns, internal, {0}, {node});
  const int nin = internal + 1, nout = 2 + extra;
  ssntool::DoubleTable C = table(nout, ns, 0.0, 0.0), D = table(nout, nin, 0.0, 0.0);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < ns; ++c) C.at(r, c) = g.C.at(r, c);
    for (int c = 0; c < nin; ++c) D.at(r, c) = g.D.at(r, c);
  }
  for (int r = 2; r < nout && ns > 0; ++r) C.at(r, (r - 2) % ns) = 1.0;
  g.C = C;
  g.D = D;
  return g;
}

class Swarms : public TwoSwarmBlock {
 protected:
  // Builds groups of the given costs on two nodes, no switches (costs 50, 40, 30, 30, 5).
  SSN* buildCosted(const std::vector<int>& costs) {
    struct Shape {
      int cost, ns, internal, extra;
    };
    const Shape shapes[] = {{50, 14, 0, 0}, {40, 10, 0, 4}, {30, 8, 0, 6}, {5, 0, 8, 0}};
    ssntool::Network net;
    net.numberOfNodalNodes = 2;
    net.noSwitchNumberOfNodes = 2;
    net.numberOfNonSwitchingGroup = int(costs.size());
    net.useStandardLu = 1;
    for (int cost : costs)
      for (const Shape& s : shapes)
        if (s.cost == cost) net.groups.push_back(costed(s.ns, s.internal, s.extra, 1 + int(net.groups.size()) % 2));
    std::string error;
    if (!ssntool::completeNodalTables(net, error)) {
      status = error;
      return nullptr;
    }
    return build(net);
  }
  // The listing's swarm lines, "swarm=S cost=C" and "swarm=S group=G cost=C", in order.
  static std::string swarmLines() {
    std::string out;
    for (const std::string& l : Capture::lines())
      if (l.find("|INFO: |swarm=") != std::string::npos) out += l.substr(l.find("swarm="));
    return out;
  }
  static std::string warnings() {
    std::string out;
    for (const std::string& l : Capture::lines())
      if (l.rfind("WARNING: ", 0) == 0) out += l.substr(l.rfind('|') + 1);
    return out;
  }
};

// The placements, each from the "SSN_DEBUG" listing of groups of costs 50, 40, 30, 5 (or the
// costs the case names) on two swarms.
TEST_F(Swarms, PlacementTable) {
  struct Case {
    const char* what;
    std::vector<int> costs;
    const char* noParallel;
    const char* minimum;
    const char* tasks;
    const char* listing;
    const char* warnings;
  };
  const Case cases[] = {
      {"greedy: 50 to 0, 40 to 1, 30 to 1 (40 < 50), 5 below the minimum to 0 at the end",
       {50, 40, 30, 5}, nullptr, nullptr, nullptr,
       "swarm=0 cost=55\nswarm=0 group=0 cost=50\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=70\nswarm=1 group=1 cost=40\nswarm=1 group=2 cost=30\n", ""},
      {"serial: every group in swarm 0 in group order, swarm 1 empty", {50, 40, 30, 5}, "", nullptr, nullptr,
       "swarm=0 cost=125\nswarm=0 group=0 cost=50\nswarm=0 group=1 cost=40\nswarm=0 group=2 cost=30\n"
       "swarm=0 group=3 cost=5\nswarm=1 cost=0\n", ""},
      {"minimum 35: only 50 and 40 are balanced, the rest follows in group order", {50, 40, 30, 5}, nullptr, "35",
       nullptr,
       "swarm=0 cost=85\nswarm=0 group=0 cost=50\nswarm=0 group=2 cost=30\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=40\nswarm=1 group=1 cost=40\n", ""},
      {"minimum 0: 5 is balanced too (to 0: 50 < 70)", {50, 40, 30, 5}, nullptr, "0", nullptr,
       "swarm=0 cost=55\nswarm=0 group=0 cost=50\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=70\nswarm=1 group=1 cost=40\nswarm=1 group=2 cost=30\n", ""},
      {"equal costs: the lower group first, the lower swarm wins a tie", {30, 30, 30, 5}, nullptr, nullptr, nullptr,
       "swarm=0 cost=65\nswarm=0 group=0 cost=30\nswarm=0 group=2 cost=30\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=30\nswarm=1 group=1 cost=30\n", ""},
      {"minimum 40: the group of cost 40 equals it and is balanced too (to 1)", {50, 40, 30, 5}, nullptr, "40",
       nullptr,
       "swarm=0 cost=85\nswarm=0 group=0 cost=50\nswarm=0 group=2 cost=30\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=40\nswarm=1 group=1 cost=40\n", ""},
      {"SSN_TASKS naming swarm 2 of two swarms is refused; the balance places every group", {50, 40, 30, 5}, nullptr,
       nullptr, "1,2",
       "swarm=0 cost=55\nswarm=0 group=0 cost=50\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=70\nswarm=1 group=1 cost=40\nswarm=1 group=2 cost=30\n",
       "SSN: SSN_TASKS entry 0: swarm 2 is not in 0..1, entry not applied\n"},
      {"SSN_TASKS places 5 on 1 first; the balance then skips it", {50, 40, 30, 5}, nullptr, nullptr, " 3 , 1 ;",
       "swarm=0 cost=50\nswarm=0 group=0 cost=50\n"
       "swarm=1 cost=75\nswarm=1 group=3 cost=5\nswarm=1 group=1 cost=40\nswarm=1 group=2 cost=30\n", ""},
      {"bad SSN_TASKS entries are reported and not applied; the good one is", {50, 40, 30, 5}, nullptr, nullptr,
       "9,1;-1,0;2,5;x,1;1,0,7;0,1\n0,0",
       "swarm=0 cost=75\nswarm=0 group=1 cost=40\nswarm=0 group=2 cost=30\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=50\nswarm=1 group=0 cost=50\n",
       "SSN: SSN_TASKS entry 0: group 9 is not in 0..3, entry not applied\n"
       "SSN: SSN_TASKS entry 1: group -1 is not in 0..3, entry not applied\n"
       "SSN: SSN_TASKS entry 2: swarm 5 is not in 0..1, entry not applied\n"
       "SSN: SSN_TASKS entry 3: read(&values->a) failed, entry not applied\n"
       "SSN: SSN_TASKS entry 4: read(&values->c) failed, entry not applied\n"
       "SSN: SSN_TASKS entry 6: group 0 is already in swarm 1, entry not applied\n"},
      {"a malformed minimum falls back to 10", {50, 40, 30, 5}, nullptr, "12abc", nullptr,
       "swarm=0 cost=55\nswarm=0 group=0 cost=50\nswarm=0 group=3 cost=5\n"
       "swarm=1 cost=70\nswarm=1 group=1 cost=40\nswarm=1 group=2 cost=30\n",
       "SSN: SSN_MINIMUM_THREADED_GROUP_COST \"12abc\" is not a number, 10 is used\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv debug("SSN_DEBUG", ""), serial("SSN_NO_PARALLEL", c.noParallel), minimum("SSN_MINIMUM_THREADED_GROUP_COST", c.minimum),
        tasks("SSN_TASKS", c.tasks);
    Capture::lines().clear();
    SSN* ssn = buildCosted(c.costs);
    ASSERT_NE(ssn, nullptr) << status;
    for (int g = 0; g < ssn->getGroupCount(); ++g) ASSERT_EQ(ssn->getGroup(g).getCost(), c.costs[size_t(g)]) << g;
    ASSERT_EQ(ssn->getSwarmCount(), 2);
    EXPECT_EQ(ssn->isParallel(), c.noParallel == nullptr);
    EXPECT_EQ(swarmLines(), c.listing);
    EXPECT_EQ(warnings(), c.warnings);
    // Every group is in exactly the swarm it points at.
    for (int g = 0; g < ssn->getGroupCount(); ++g) {
      const Groups* s = ssn->getGroup(g).swarm;
      ASSERT_NE(s, nullptr);
      int seen = 0;
      for (const Group* member : s->getGroups()) seen += member == &ssn->getGroup(g);
      EXPECT_EQ(seen, 1);
    }
    host->terminate();
    host.reset();
  }
}

// In parallel mode a swarm without groups gets no task: only swarm 0 has groups here.
TEST_F(Swarms, NoTaskForAnEmptySwarm) {
  ScopedEnv minimum("SSN_MINIMUM_THREADED_GROUP_COST", "1000");
  SSN* ssn = buildCosted({50, 40});
  ASSERT_NE(ssn, nullptr) << status;
  ASSERT_TRUE(ssn->isParallel());
  ASSERT_TRUE(ssn->getSwarm(1).getGroups().empty());
  const long posted = Vexa::VexaTasksPosted();
  for (int k = 0; k < 50; ++k) {
    host->outputs();
    host->update();
  }
  EXPECT_EQ(Vexa::VexaTasksPosted(), posted);
}

// A tasks service that reports fewer than one core still leaves one swarm that computes
// every group.
TEST_F(Swarms, CoreCountBelowOneGivesOneSwarm) {
  Vexa::VexaTasksSetReportedCores(0);
  SSN* ssn = buildCosted({50, 40});
  ASSERT_NE(ssn, nullptr) << status;
  ASSERT_EQ(ssn->getSwarmCount(), 1);
  EXPECT_FALSE(ssn->isParallel());
  EXPECT_EQ(ssn->getSwarm(0).getGroups().size(), 2u);
  host->outputs();
  host->update();
  host->outputs();
  EXPECT_TRUE(std::isfinite(ssGetOutputPortRealSignal(S, 0)[0]));
}

}  // namespace
