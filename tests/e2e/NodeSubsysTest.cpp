// Two subsystems, each a vx_subsys process of the run's node, paired through their connection
// file: the counter and an array handed over every step through the shared-memory exchangers,
// the names both processes map, what is left in /dev/shm, and a peer killed with kill -9.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NodeRun.h"
#include "system/ipc/PairNameLedger.h"

using e2e::NodeProcess;
using e2e::NodeRun;

namespace {

// A guard against a hang only: a pair of sanitized processes sharing two loaded cores.
constexpr int kRunMs = 600000;

struct Modes {
  const char* a;  // the connecting side ssA
  const char* b;  // the activated side ssB
  bool events;    // both non-vyn: named events instead of the flag segment
};
const Modes kModePairs[] = {{"vyn", "vyn", false}, {"vyn", "non-vyn", false}, {"non-vyn", "non-vyn", true}};

std::string label(const Modes& m) { return std::string(m.a) + "/" + m.b; }

// The tally a side prints at its end.
struct Tally {
  long steps = -1, exchanged = -1, repeats = -1, skips = -1, arrays = -1, torn = -1;
};

Tally tallyOf(const std::string& out) {
  Tally t;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::sscanf(line.c_str(), "steps %ld exchanged %ld repeats %ld skips %ld", &t.steps, &t.exchanged, &t.repeats,
                &t.skips);
    std::sscanf(line.c_str(), "arrays %ld torn %ld", &t.arrays, &t.torn);
  }
  return t;
}

bool printed(const NodeProcess& p, const std::string& line) {
  std::istringstream in(p.out());
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

// The names under /dev/shm a process maps that carry a Guid: the pair's pages, its flag
// segment or its events (names already removed show as deleted and do not count).
std::set<std::string> pairNamesMappedBy(pid_t pid) {
  static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find("/dev/shm/");
    if (at == std::string::npos || line.find("(deleted)") != std::string::npos) continue;
    const std::string name = line.substr(at + 9);
    if (std::regex_search(name, guid)) names.insert(name);
  }
  return names;
}

// The size of /dev/shm/name; -1 when it does not exist.
long shmSize(const std::string& name) {
  struct stat st {};
  return ::stat(("/dev/shm/" + name).c_str(), &st) == 0 ? long(st.st_size) : -1;
}

std::vector<std::string> existing(const std::set<std::string>& names) {
  std::vector<std::string> left;
  for (const std::string& n : names)
    if (shmSize(n) >= 0) left.push_back(n);
  return left;
}

std::string join(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

// The connection file's items of a pair: the counter and the array, both ways.
const char* const kPairItems =
    "\"inputs\":["
    "{\"item\":{\"dataInExchanger\":\"ss/counter\",\"dataInProcess\":\"ss/peer\"}},"
    "{\"item\":{\"dataInExchanger\":\"ss/block\",\"dataInProcess\":\"ss/peerblock\"}}],\"outputs\":["
    "{\"item\":{\"dataInExchanger\":\"ss/peer\",\"dataInProcess\":\"ss/counter\"}},"
    "{\"item\":{\"dataInExchanger\":\"ss/peerblock\",\"dataInProcess\":\"ss/block\"}}]";

// One pair on a node of its own: the node root, ssB, then ssA with a connection file naming
// ssB. Whatever happens, the processes go with it, then every name of the pair seen so far.
class PairRun {
 public:
  PairRun() {
    char tmpl[] = "/tmp/vx_e2e_subsys_XXXXXX";
    if (const char* made = mkdtemp(tmpl)) folder = made;
    NodeProcess& root = run.start("vx_noderoot");
    rootUp = !folder.empty() && root.waitForPort() == run.rootPort();
    if (!rootUp) ADD_FAILURE() << "no node root: " << root.log();
  }
  PairRun(const PairRun&) = delete;
  PairRun& operator=(const PairRun&) = delete;
  ~PairRun() {
    for (NodeProcess* s : {a, b})
      if (s && s->pid() > 0) seen(*s);
    for (NodeProcess* s : {a, b})
      if (s) s->kill();
    for (const std::string& n : names) ::unlink(("/dev/shm/" + n).c_str());
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // True once both sides are started (ssB printed its owner before ssA started). items: the
  // record's "inputs" and "outputs" in ssA's connection file.
  bool start(const Modes& m, long steps, long array, const char* items = kPairItems) {
    if (!rootUp) return false;
    b = &side("ssB", m.b, steps, array, false);
    std::string owner;
    const bool ready = b->waitFor(
        [&](const std::string& out, const std::string&) {
          const size_t at = out.find("owner ");
          const size_t end = at == std::string::npos ? at : out.find('\n', at);
          if (end == std::string::npos) return false;
          owner = out.substr(at + 6, end - at - 6);
          return true;
        },
        kRunMs);
    if (!ready) {
      ADD_FAILURE() << "ssB not ready: " << b->out() << b->log();
      return false;
    }
    std::ofstream file(folder + "/connections.json");
    file << "[{\"version\":2},{\"List<SyncExchangerConnections>\":[{\"item\":{\"configFile\":\"\","
         << "\"id\":[\"subsystem\",\"" << owner << "\",\"\"]," << items << "}}]}]\n";
    file.close();
    a = &side("ssA", m.a, steps, array, true);
    return a->pid() > 0;
  }

  // Both sides past their first step: the pair is linked and every page is mapped.
  bool bothStepping() {
    for (NodeProcess* s : {a, b}) {
      if (!s->waitFor([&](const std::string&, const std::string&) { return printed(*s, "stepping"); }, kRunMs)) {
        ADD_FAILURE() << "not stepping: " << s->out() << s->log();
        return false;
      }
    }
    return true;
  }

  // The pair's names s maps now; they are kept for the checks and the clean-up.
  std::set<std::string> seen(NodeProcess& s) {
    const std::set<std::string> mapped = pairNamesMappedBy(s.pid());
    names.insert(mapped.begin(), mapped.end());
    return mapped;
  }

  NodeProcess* a = nullptr;  // ssA, the connecting side
  NodeProcess* b = nullptr;  // ssB, the activated side
  // Every name of the pair seen in either side's maps.
  std::set<std::string> names;

 private:
  NodeProcess& side(const std::string& name, const char* mode, long steps, long array, bool connecting) {
    std::vector<std::string> args{"--name", name, "--mode", mode, "--steps", std::to_string(steps)};
    if (array > 0) args.insert(args.end(), {"--array", std::to_string(array)});
    if (connecting) args.insert(args.end(), {"--connections", folder + "/connections.json"});
    return run.start("vx_subsys", args, {"VX_MEMORY_DUMP=" + dumpOf(name)}, true, {},
                     {"libPreCompiledConnectionFactoryLib.so"});
  }

 public:
  // The tracked allocation's dump the side named name wrote when it ended.
  std::string dumpOf(const std::string& name) const { return folder + "/memory_" + name + ".txt"; }

 private:

  std::string folder;
  bool rootUp = false;
  NodeRun run;
};

void expectCleanEnd(const NodeProcess& s, long steps, long arrays) {
  const Tally t = tallyOf(s.out());
  EXPECT_EQ(t.steps, steps) << s.out() << s.log();
  EXPECT_EQ(t.repeats, 0) << s.out();
  EXPECT_EQ(t.skips, 0) << s.out();
  EXPECT_GE(t.exchanged, steps - 2) << s.out();
  EXPECT_GE(t.arrays, arrays) << s.out();
  EXPECT_EQ(t.torn, 0) << s.out();
}

}  // namespace

// 10,000 steps with two 400-double arrays (one page each): both sides end on their own, every
// value one more than the previous one, every array whole.
TEST(SubsysPair, EveryModePairHandsTheCounterAndWholeArraysOverEveryStep) {
  constexpr long kSteps = 10000;
  for (const Modes& m : kModePairs) {
    SCOPED_TRACE(label(m));
    PairRun pair;
    ASSERT_TRUE(pair.start(m, kSteps, 400));
    ASSERT_EQ(pair.a->finish(kRunMs), 0) << pair.a->out() << pair.a->log();
    ASSERT_EQ(pair.b->finish(kRunMs), 0) << pair.b->out() << pair.b->log();
    expectCleanEnd(*pair.a, kSteps, kSteps - 2);
    expectCleanEnd(*pair.b, kSteps, kSteps - 2);
  }
}

// Each process's memory dump names what its pair was allocated as: the shared-memory
// exchanger, and in a pair of non-vyn sides the four event objects of each side.
TEST(SubsysPair, TheMemoryDumpOfEachSideNamesItsExchangerAndItsEvents) {
  const char* const events[] = {"Local Data Ready Event for Shared memory Exchanger",
                                "Local Data Available Event for Shared memory Exchanger",
                                "Remote Data Ready Event for Shared memory Exchanger",
                                "Remote Data Available Event for Shared memory Exchanger"};
  for (const Modes& m : {kModePairs[0], kModePairs[2]}) {
    SCOPED_TRACE(label(m));
    PairRun pair;
    ASSERT_TRUE(pair.start(m, 200, 0));
    ASSERT_EQ(pair.a->finish(kRunMs), 0) << pair.a->out() << pair.a->log();
    ASSERT_EQ(pair.b->finish(kRunMs), 0) << pair.b->out() << pair.b->log();
    for (const char* name : {"ssA", "ssB"}) {
      std::ifstream in(pair.dumpOf(name));
      const std::string dump =
          "\n" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(dump.find("\nShared Memory Exchanger: "), std::string::npos) << name << ":" << dump;
      for (const char* event : events)
        EXPECT_EQ(dump.find(std::string("\n") + event + ": ") != std::string::npos, m.events)
            << name << " " << event << ":" << dump;
    }
  }
}

// A 600-double array (4800 bytes) fits no page: its registration fails with the manager's
// message and the counters still run.
TEST(SubsysPair, AnArrayLargerThanAPageIsRefusedAndTheCountersStillRun) {
  constexpr long kSteps = 2000;
  const std::string refused = "Registering connection failed for subsystem: ss/peerblock to ss/block";
  PairRun pair;
  ASSERT_TRUE(pair.start(kModePairs[1], kSteps, 600));
  ASSERT_EQ(pair.a->finish(kRunMs), 0) << pair.a->out() << pair.a->log();
  ASSERT_EQ(pair.b->finish(kRunMs), 0) << pair.b->out() << pair.b->log();
  for (NodeProcess* s : {pair.a, pair.b}) {
    expectCleanEnd(*s, kSteps, 0);
    EXPECT_EQ(tallyOf(s->out()).arrays, 0) << s->out();
  }
  EXPECT_EQ(pair.a->countLog(refused) + pair.b->countLog(refused), 1) << pair.a->log() << pair.b->log();
}

// During a run both processes map the same pages (two, one per array), and the same 512-byte
// flag segment unless both are non-vyn; once both have ended, none of these names is left.
TEST(SubsysPair, BothSidesMapTheSameNamesAndNoneOutlivesThePair) {
  for (const Modes& m : kModePairs) {
    SCOPED_TRACE(label(m));
    PairRun pair;
    ASSERT_TRUE(pair.start(m, 0, 400));
    ASSERT_TRUE(pair.bothStepping());
    const std::set<std::string> ofA = pair.seen(*pair.a), ofB = pair.seen(*pair.b);
    std::set<std::string> pages, flagSegments;
    for (const std::string& n : pair.names) {
      if (shmSize(n) == 4096) pages.insert(n);
      if (shmSize(n) == 512) flagSegments.insert(n);
    }
    EXPECT_EQ(pages.size(), 2u) << join(pair.names);
    for (const std::string& n : pages) {
      EXPECT_EQ(ofA.count(n), 1u) << n << " not mapped by ssA: " << join(ofA);
      EXPECT_EQ(ofB.count(n), 1u) << n << " not mapped by ssB: " << join(ofB);
    }
    if (m.events) {
      EXPECT_TRUE(flagSegments.empty()) << join(flagSegments);
    } else {
      ASSERT_EQ(flagSegments.size(), 1u) << join(pair.names);
      EXPECT_EQ(ofA.count(*flagSegments.begin()), 1u) << join(ofA);
      EXPECT_EQ(ofB.count(*flagSegments.begin()), 1u) << join(ofB);
    }
    // Stopped from outside: a side may notice its peer's exchanger gone before its own stop,
    // which it reports as a lost peer; either way it ends on its own.
    for (NodeProcess* s : {pair.a, pair.b}) {
      const int code = s->stop(kRunMs);
      EXPECT_TRUE(code == 0 || code == 3) << code << s->out() << s->log();
    }
    EXPECT_EQ(existing(pair.names), std::vector<std::string>{}) << join(pair.names);
  }
}

// kill -9 of one side: the survivor reports the lost peer and exits 3, and nothing the pair made
// stays in /dev/shm, for the flag segment as for the events, whether the steps ran already or
// the survivor had just been linked and still waited for the pair's connections (the peer dies
// before it gives them). Nothing watches the killed process here, as a node side would: its
// ledger of pair names goes with the names, at the survivor's hands.
TEST(SubsysPair, TheSurvivorOfAKilledPeerReportsItAndLeavesNothing) {
  enum When { Stepping, JustLinked };
  struct Case {
    Modes modes;
    bool killConnecting;
    When when;
  };
  const Case cases[] = {{kModePairs[0], true, Stepping},  {kModePairs[0], false, Stepping},
                        {kModePairs[2], true, Stepping},  {kModePairs[2], false, Stepping},
                        {kModePairs[0], true, JustLinked}, {kModePairs[2], true, JustLinked}};
  // A guard against a survivor that never notices, far above the peer test's period.
  constexpr int kNoticeMs = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.modes) + (c.killConnecting ? " kill ssA" : " kill ssB") +
                 (c.when == Stepping ? " while stepping" : " once linked"));
    PairRun pair;
    ASSERT_TRUE(pair.start(c.modes, 0, 400));
    if (c.when == Stepping) {
      ASSERT_TRUE(pair.bothStepping());
      pair.seen(*pair.a);
      pair.seen(*pair.b);
      ASSERT_FALSE(pair.names.empty());
    } else {
      ASSERT_TRUE(pair.b->waitFor(
          [](const std::string&, const std::string& log) { return log.find("linked to its peer as") != std::string::npos; },
          kRunMs))
          << pair.b->log();
      pair.seen(*pair.b);
    }
    NodeProcess& victim = c.killConnecting ? *pair.a : *pair.b;
    NodeProcess& survivor = c.killConnecting ? *pair.b : *pair.a;
    const pid_t dead = victim.pid();
    std::string ledger;
    PairNameLedger::readLedger(dead, ledger);
    victim.kill();
    const bool noticed = survivor.waitFor(
        [](const std::string& out, const std::string&) { return out.find("peer lost at step ") != std::string::npos; },
        kNoticeMs);
    EXPECT_TRUE(noticed) << survivor.out() << survivor.log();
    if (noticed) EXPECT_EQ(survivor.finish(kRunMs), 3) << survivor.out() << survivor.log();
    else survivor.stop();
    EXPECT_EQ(existing(pair.names), std::vector<std::string>{}) << join(pair.names);
    // What the killed side's ledger listed (its pages the survivor never opened among them), and
    // the ledger itself.
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + PairNameLedger::ledgerName(dead))) << ledger;
    EXPECT_EQ(PairNameLedger::removeNamesOf(dead), std::vector<std::string>{}) << ledger;
  }
}

// A connecting side killed as soon as it has begun to make the pair's names (its ledger
// appears), before its peer could know them: nothing but its ledger knows them, and the ledger
// stays where the node side's clean-up finds it, listing every name the process made (unless
// its request had reached the peer, which then removes them).
TEST(SubsysPair, AConnectingSideKilledBeforeItLinksLeavesItsNamesToItsLedger) {
  for (const Modes& m : {kModePairs[0], kModePairs[2]}) {
    SCOPED_TRACE(label(m));
    PairRun pair;
    ASSERT_TRUE(pair.start(m, 0, 400));
    const pid_t dead = pair.a->pid();
    const std::string ledgerPath = "/dev/shm" + PairNameLedger::ledgerName(dead);
    ASSERT_TRUE(pair.a->waitFor([&](const std::string&, const std::string&) { return std::filesystem::exists(ledgerPath); },
                                kRunMs))
        << pair.a->log();
    // Held still, so that what it maps is what it made by the kill.
    ::kill(dead, SIGSTOP);
    const std::set<std::string> made = pair.seen(*pair.a);
    pair.a->kill();
    // Its peer may be serving the dead side's request for its partner right now: stopped, it
    // lets that call end before its manager goes, then removes what it made, so that only the
    // dead side's names are left to judge. Linked or not, it has not stepped.
    pair.seen(*pair.b);
    const int code = pair.b->stop(kRunMs);
    EXPECT_TRUE(code == 0 || code == 3) << code << pair.b->out() << pair.b->log();
    std::string ledger;
    if (!PairNameLedger::readLedger(dead, ledger)) {
      // Its request had reached the peer before the kill: the peer watched it from then on,
      // found it dead, and removed what it made, its ledger with it.
      EXPECT_EQ(existing(made), std::vector<std::string>{});
      continue;
    }
    // The ledger's lines: "m /<segment>", "s /<event>" (mapped as "sem.<event>").
    for (const std::string& name : made) {
      const std::string line = name.rfind("sem.", 0) == 0 ? "s /" + name.substr(4) : "m /" + name;
      EXPECT_NE(ledger.find(line + "\n"), std::string::npos) << name << " not in " << ledger;
    }
    PairNameLedger::removeNamesOf(dead);
    EXPECT_EQ(existing(made), std::vector<std::string>{}) << ledger;
    EXPECT_FALSE(std::filesystem::exists(ledgerPath));
  }
}

// A connection file whose every item names a point that exists on neither side registers
// nothing: the connecting side says so in one line and exits 1 instead of waiting for a
// connection that can never come, while the activated side keeps waiting for its peer.
TEST(SubsysPair, AConnectingSideWhoseFileMakesNoConnectionFailsInsteadOfWaiting) {
  const char* const noSuchPoints =
      "\"inputs\":[{\"item\":{\"dataInExchanger\":\"ss/nothing\",\"dataInProcess\":\"ss/nowhere\"}}],"
      "\"outputs\":[{\"item\":{\"dataInExchanger\":\"ss/nowhere\",\"dataInProcess\":\"ss/nothing\"}}]";
  PairRun pair;
  ASSERT_TRUE(pair.start(kModePairs[0], 0, 0, noSuchPoints));
  pair.seen(*pair.b);
  ASSERT_EQ(pair.a->finish(kRunMs), 1) << pair.a->out() << pair.a->log();
  EXPECT_EQ(pair.a->countLog("vx_subsys ssA: "), 1) << pair.a->log();
  EXPECT_EQ(pair.a->countLog("no connection was made in either direction"), 1) << pair.a->log();
  EXPECT_EQ(pair.a->out().find("steps "), std::string::npos) << pair.a->out();
  // Its peer gone, the linked activated side learns so while it waits for its connections
  // (peer lost, 3), or ends on a stop like any side that has not stepped (0).
  pair.seen(*pair.b);
  const int code = pair.b->stop(kRunMs);
  EXPECT_TRUE(code == 0 || code == 3) << code << pair.b->out() << pair.b->log();
  EXPECT_EQ(existing(pair.names), std::vector<std::string>{}) << join(pair.names);
}
