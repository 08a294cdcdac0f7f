// The second model's executable under the host stand-in, with its asynchronous process
// answering (1, 2, 3): acquisition group 1 follows the independent reference trace step by
// step, the address tables read through the host's parameter and signal services hold the
// model's entries, an increment set by the host stops the run as the model's own request,
// and a snapshot restored in pause repeats the next thousand steps bit for bit.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostServices.h"
#include "hostpeer/ScriptAcq.h"
#include "tolvane__1_sm/TolvaneReference.h"
#include "tolvane__1_sm/tolvane__1_sm_master_layout.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace tolvane_run_test {

using namespace e2e;
using namespace hostpeer;

namespace {

const char* const kExe = "tolvane__1_sm_master";
constexpr double kStep = 7.5e-05;

// The model with its host; group 1's frames (every step's row) go to group1.csv in the run's
// folder as they arrive.
struct TolvaneRun : ModelRun {
  std::shared_ptr<AcqCollector*> slot;
  std::unique_ptr<AcqCollector> acq;

  // The asynchronous process answers (1, 2, 3), or, with `echo`, sends back what the model
  // sent it.
  explicit TolvaneRun(bool echo = false, std::shared_ptr<AcqCollector*> s = std::make_shared<AcqCollector*>(nullptr))
      : ModelRun(echo ? Env{{"WATCHDOG", "OFF"}}
                      : Env{{"WATCHDOG", "OFF"}, {"ASYNC_ECHO_SOURCES", "1 2 3 0 0 0"}, {"AcquisitionMemory", "0,10000"}},
                 config(s), {"7.5e-05", "1", "1", "0", "1", "2", "{host}"}, kExe),
        slot(std::move(s)) {
    acq = std::make_unique<AcqCollector>(*peer, dir, true);
    *slot = acq.get();
  }
  // The host stops reading before the collector goes.
  ~TolvaneRun() { peer->shutdown(kCloseGraceMs); }

  static PeerConfig config(const std::shared_ptr<AcqCollector*>& s) {
    PeerConfig cfg;
    cfg.onClientMessage = [s](std::uint16_t node, const ClientMessage& m) {
      if (*s) (*s)->take(node, m);
    };
    return cfg;
  }
  // Every step's values in one frame of 10,000 rows; the host is ready at once.
  bool armEveryStep() {
    ProbeRequest settings;
    settings.group = 0;
    settings.commands = {probeInt(kProbeSamples, 10000), probeInt(kProbeDecimation, 1), probeInt(kProbeLowWater, 2500),
                         probePair(kProbeContinuous, 1, 0), probeBare(kProbeArm), probeHostReady()};
    std::string e;
    const bool ok = peer->sendRequest(3, buildProbeRequest(settings), e);
    EXPECT_TRUE(ok) << e;
    return ok;
  }
  // Runs until the model pauses itself after `steps` steps in all.
  bool runTo(std::uint32_t steps) {
    SystemCommandArgs go;
    go.pauseTime = steps * kStep;
    const bool paused = waitFor(kPaused, -1, command(kCmdExecute, go)).has_value();
    EXPECT_TRUE(paused) << readFile(dir + "/console.txt");
    return paused;
  }
};

// One acquired row: the step it was taken at and its values.
struct Row {
  std::uint64_t step;
  std::vector<double> values;
};

// group1.csv: a header, then "time,start pass,frame,row,value..." lines; every step acquired,
// so a row's step is its frame's start pass plus its row number.
std::vector<Row> acquiredRows(const std::string& path) {
  std::vector<Row> rows;
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<double> f;
    std::istringstream l(line);
    for (std::string v; std::getline(l, v, ',');) f.push_back(std::strtod(v.c_str(), nullptr));
    if (f.size() < 4) continue;
    rows.push_back({static_cast<std::uint64_t>(f[1] + f[3]), std::vector<double>(f.begin() + 4, f.end())});
  }
  return rows;
}

// The fifteen values the send-to-host block takes, in its order: the received values, the
// values sent to the process, the received values again, then the second network's two
// scaled triples.
std::vector<std::string> frameColumns() {
  std::vector<std::string> c;
  for (const char* group : {"s5", "s13", "s5", "s21", "s25"})
    for (int k = 0; k < 3; ++k) c.push_back(std::string(group) + "_" + std::to_string(k));
  return c;
}

TEST(TolvaneRun, GroupOneFollowsTheReferenceAndTheHostsIncrementStopsTheRun) {
  constexpr std::uint32_t kSteps = 10000;
  const tolvane_ref::Trace ref = tolvane_ref::compute(kSteps + 1);
  ASSERT_EQ(ref.steps, kSteps + 1);
  TolvaneRun run;
  ASSERT_TRUE(run.startLoop());
  // The start-up message named the model's pid and its two ports.
  const std::string host = readFile(run.dir + "/host.txt");
  EXPECT_NE(host.find("pid " + std::to_string(run.pid) + ", request port "), std::string::npos) << host;
  EXPECT_EQ(host.find("request port 0,"), std::string::npos) << host;
  EXPECT_EQ(host.find("data port 0\n"), std::string::npos) << host;

  ASSERT_TRUE(run.armEveryStep());
  ASSERT_TRUE(run.runTo(kSteps));
  EXPECT_EQ(run.step(), kSteps);
  ASSERT_TRUE(run.acq->waitFrames(0, 1, kWait)) << readFile(run.dir + "/console.txt");
  EXPECT_EQ(run.acq->badFrames(), 0u);

  const std::vector<Row> rows = acquiredRows(run.dir + "/group1.csv");
  ASSERT_EQ(rows.size(), kSteps);
  const std::vector<std::string> columns = frameColumns();
  std::map<std::string, double> scale;
  for (const std::string& c : columns) scale[c] = ref.scale(c);
  std::size_t answered = 0;
  std::string wrong;
  for (std::size_t r = 0; r < rows.size() && wrong.empty(); ++r) {
    const Row& row = rows[r];
    if (row.step != r || row.values.size() != columns.size()) {
      wrong = "row " + std::to_string(r) + ": step " + std::to_string(row.step) + ", " +
              std::to_string(row.values.size()) + " values";
      break;
    }
    // Until the process's first answer arrives the receive block holds zeros; the values sent
    // to the process then are the sines alone.
    const double* received = row.values.data();
    const bool early = received[0] == 0 && received[1] == 0 && received[2] == 0;
    answered += !early;
    for (std::size_t i = 0; i < columns.size() && wrong.empty(); ++i) {
      double due = ref[columns[i]][r];
      if (early && columns[i][1] == '5') due = 0;
      if (early && columns[i].rfind("s13_", 0) == 0) due = ref["s" + std::to_string(6 + columns[i][4] - '0')][r];
      if (!tolvane_ref::close(row.values[i], due, scale[columns[i]]))
        wrong = "step " + std::to_string(r) + " value " + std::to_string(i) + " (" + columns[i] +
                "): " + std::to_string(row.values[i]) + " where " + std::to_string(due) + " was due";
    }
  }
  EXPECT_EQ(wrong, "");
  // The answer comes within the first exchanges and then at every step.
  EXPECT_GT(answered, kSteps - 100);

  // An increment of 1 from the host: the accumulator is non-zero at the next output, and the
  // model ends the run as its own stop.
  ASSERT_TRUE(run.setParameters({{2, 0, 1.0}}));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  run.command(kCmdExecute, go);
  EXPECT_EQ(run.exitStatus(), 0) << readFile(run.dir + "/console.txt");
  const std::string console = readFile(run.dir + "/console.txt");
  EXPECT_NE(console.find(" [" + std::to_string(kSteps + 1) + "]: Stop Simulation detected."), std::string::npos)
      << console;
  EXPECT_EQ(vxtest::shmNamesOf(run.pid), std::vector<std::string>{});
}

// The tables as the host's services find them, entry by entry: the parameter page's records
// per entry and the signal look-ups that find a value; then the values the model holds there.
TEST(TolvaneRun, HostServicesReachTheAddressTables) {
  TolvaneRun run;
  ASSERT_TRUE(run.startLoop());
  ASSERT_TRUE(run.runTo(200));
  const ParameterPage page = run.page(0);
  EXPECT_EQ(page.total, 450u);
  EXPECT_EQ(page.pages, 1u);
  std::map<std::uint32_t, std::vector<double>> entries;
  for (const ParameterRecord& r : page.records) {
    double v;
    std::memcpy(&v, &r.bits, 8);
    std::vector<double>& values = entries[r.id];
    EXPECT_EQ(r.element, values.size()) << "entry " << r.id;
    values.push_back(v);
  }
  ASSERT_EQ(entries.size(), 167u);
  EXPECT_EQ(entries.rbegin()->first, 166u);
  const std::map<std::uint32_t, std::size_t> counts = {{0, 1}, {5, 2}, {51, 36}, {74, 36}, {75, 18}, {78, 6},
                                                       {150, 13}, {153, 2}, {164, 7}};
  for (const auto& [entry, count] : counts) EXPECT_EQ(entries[entry].size(), count) << "entry " << entry;
  // Text parameters: a size entry (1, n), then the character codes.
  auto textAt = [&entries](std::uint32_t sizeEntry) {
    std::string t;
    const std::vector<double>& size = entries[sizeEntry];
    if (size.size() == 2 && size[0] == 1)
      for (double c : entries[sizeEntry + 1]) t += static_cast<char>(c);
    return t;
  };
  EXPECT_EQ(textAt(19), "string1");
  EXPECT_EQ(textAt(163), "Dravnet");
  EXPECT_EQ(entries[153], (std::vector<double>{0, 0}));  // an empty text
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, textAt(149).c_str(), &address), 1) << textAt(149);
  EXPECT_EQ(entries[4], std::vector<double>{2});
  EXPECT_EQ(entries[94], std::vector<double>{2});

  // Signals: the values a look-up finds per signal, up to the first it does not (NaN).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t s = 0; s <= 32; ++s)
    for (std::uint32_t k = 0; k <= 6; ++k) pairs.emplace_back(s, k);
  const std::vector<double> values = run.signals(pairs);
  ASSERT_EQ(values.size(), pairs.size());
  std::vector<std::size_t> found(33, 0);
  std::map<std::uint32_t, std::vector<double>> signal;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (!std::isnan(values[i]) && found[pairs[i].first] == pairs[i].second) {
      ++found[pairs[i].first];
      signal[pairs[i].first].push_back(values[i]);
    }
  std::size_t total = 0;
  for (std::uint32_t s = 0; s < 32; ++s) {
    const std::size_t due = s == 9 || s == 17 ? 6 : s == 5 || s == 13 || s == 21 || s == 25 || s == 29 ? 3 : 1;
    EXPECT_EQ(found[s], due) << "signal " << s;
    total += found[s];
  }
  EXPECT_EQ(total, 52u);
  EXPECT_EQ(found[32], 0u);
  EXPECT_EQ(signal[2], std::vector<double>{2});
  EXPECT_EQ(signal[5], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(signal[9].begin() + 3, signal[9].end()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(signal[30], std::vector<double>{1});
  EXPECT_EQ(signal[1], std::vector<double>{0});
  run.command(kCmdReset);
  EXPECT_EQ(run.exitStatus(), 0) << readFile(run.dir + "/console.txt");
}

// Taken at step 5000 and restored in pause: the next thousand steps end in the same image,
// sine memories, first-step flags and clock included, so the sines go on in phase.
TEST(TolvaneRun, RestoredSnapshotRepeatsTheNextThousandStepsBitForBit) {
  TolvaneRun run;
  ASSERT_TRUE(run.startLoop());
  ASSERT_TRUE(run.runTo(5000));
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_2: step 5000
  ASSERT_TRUE(run.runTo(6000));
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_3: step 6000
  const ServiceFeedback restored = run.snapshot(52, run.dir + "/m_2.snap");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.text, "Snapshot successfully restored.");
  ASSERT_TRUE(run.runTo(6000));
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_4: step 6000 again
  const std::string atTake = readFile(run.dir + "/m_2.snap");
  const std::string first = readFile(run.dir + "/m_3.snap"), again = readFile(run.dir + "/m_4.snap");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), again.size());
  EXPECT_NE(first, atTake) << "the thousand steps change the model's state";
  const std::size_t outputs = snapshotOutputsOffset(first);
  ASSERT_LT(outputs, first.size());
  // Two outputs count the exchanges with the asynchronous process, which lives outside the
  // model and goes on counting across the restore: they alone may differ.
  const std::size_t differ =
      firstDifference(first, again, outputs,
                      {8u * tolvane::signalIndex(tolvane::kReceive0), 8u * tolvane::signalIndex(tolvane::kSendAsyncOut)});
  EXPECT_EQ(differ, first.size()) << "the images after the restored steps differ from byte " << differ
                                  << " (outputs from byte " << outputs << ")";
  // The sines of the last step before the image, as the reference has them at step 5999.
  const tolvane_ref::Trace ref = tolvane_ref::compute(6000);
  ASSERT_EQ(ref.steps, 6000u);
  for (int s = tolvane::kSineAOut; s < tolvane::kSineAOut + 3; ++s) {
    double v;
    std::memcpy(&v, again.data() + outputs + 8 * tolvane::signalIndex(s), 8);
    const std::string column = "s" + std::to_string(s);
    EXPECT_TRUE(tolvane_ref::close(v, ref[column][5999], ref.scale(column))) << column << ": " << v;
  }
}


// Host writes are outside input, and with the process echoing what it was sent they come back
// through the receive block too: whatever double reaches an entry, the model keeps stepping,
// and a NaN increment is the model's own request to stop.
TEST(TolvaneRun, NonFiniteAndHugeValuesKeepTheStepGoing) {
  TolvaneRun run(true);
  ASSERT_TRUE(run.startLoop());
  SystemCommandArgs go;
  go.pauseTime = 1000;
  ASSERT_TRUE(run.waitFor(kRunning, -1, run.command(kCmdExecute, go)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    std::vector<ParameterValue> values;
  };
  auto entries = [](std::initializer_list<std::uint32_t> ids, double v) {
    std::vector<ParameterValue> values;
    for (std::uint32_t id : ids) values.push_back({id, 0, v});
    return values;
  };
  std::vector<Case> cases;
  for (double v : {nan, double(INFINITY), -double(INFINITY), 1e308, -1e308, 0.0}) {
    const std::string at = " = " + std::to_string(v);
    // The gains of the values sent to the process, which it echoes into the receive block.
    cases.push_back({"gains sent to the process" + at, entries({52, 53, 54, 55}, v)});
    cases.push_back({"sine A's amplitude and rotation" + at, entries({33, 35, 36, 37, 38}, v)});
    cases.push_back({"second group's gains" + at, entries({79, 82, 83, 86, 89, 92}, v)});
    cases.push_back({"pulse amplitude, period and width" + at, entries({93, 94, 95}, v)});
    cases.push_back({"receive block's input" + at, entries({4}, v)});
  }
  // Then every value of every entry, but the increment that stops the run.
  std::vector<ParameterValue> everything;
  for (std::uint32_t e = 0; e < tolvane::kNumParamEntries; ++e)
    for (std::uint32_t k = 0; k < tolvane::kParamImage.rows[e].count; ++k)
      if (e != tolvane::kAccumulatorIncrement) everything.push_back({e, k, nan});
  cases.push_back({"every value but the increment", everything});
  for (const Case& c : cases) {
    ASSERT_TRUE(run.setParameters(c.values)) << c.what;
    const std::uint32_t from = run.step();
    ASSERT_GT(from, 0u) << c.what;
    ASSERT_TRUE(run.steppedPast(from + 200)) << c.what << " stopped the step";
  }
  // The NaNs sent went round through the process and came back as received values.
  EXPECT_TRUE(std::isnan(run.signals({{tolvane::kReceived, 0}}).at(0)));
  ASSERT_TRUE(run.setParameters({{tolvane::kAccumulatorIncrement, 0, nan}}));
  EXPECT_EQ(run.exitStatus(), 0) << readFile(run.dir + "/console.txt");
  EXPECT_TRUE(run.consoleShows("]: Stop Simulation detected."));
}

}  // namespace

}  // namespace tolvane_run_test
