// The whole second model stepped in-process against the independent numpy reference: every
// signal the model computes, at every one of 4000 steps. The asynchronous process is absent,
// so the receive block leaves its outputs alone and the test writes the received values
// straight into them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TolvaneReference.h"
#include "blocks/genAsyncCtrl.h"
#include "tolvane__1_sm/tolvane__1_sm_master.h"

namespace {

namespace fs = std::filesystem;

// Each signal with its reference column names: one per value.
struct Checked {
  int signal;
  std::vector<std::string> columns;
};
std::vector<Checked> checkedSignals() {
  std::vector<Checked> v;
  auto vec = [](const char* name, int n) {
    std::vector<std::string> c;
    for (int k = 0; k < n; ++k) c.push_back(std::string(name) + "_" + std::to_string(k));
    return c;
  };
  v.push_back({tolvane::kDelayOut, {"s0"}});
  v.push_back({tolvane::kAccumulator, {"s1"}});
  for (int s = 0; s < 3; ++s) v.push_back({tolvane::kSineAOut + s, {"s" + std::to_string(6 + s)}});
  v.push_back({tolvane::kNetwork1, vec("s9", 6)});
  v.push_back({tolvane::kToProcess, vec("s13", 3)});
  for (int s = 0; s < 3; ++s) v.push_back({tolvane::kSineDOut + s, {"s" + std::to_string(14 + s)}});
  v.push_back({tolvane::kNetwork2, vec("s17", 6)});
  v.push_back({tolvane::kGroup21, vec("s21", 3)});
  v.push_back({tolvane::kGroup25, vec("s25", 3)});
  v.push_back({tolvane::kGroup29, vec("s29", 3)});
  v.push_back({tolvane::kPulse, {"s30"}});
  return v;
}

class ReferenceTrace : public ::testing::TestWithParam<std::vector<double>> {
 protected:
  void SetUp() override {
    GenAsyncCtrlSetClosePollMs(1);
    char tmpl[] = "/tmp/vx_tolvane_steps_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    home = fs::current_path();
    fs::current_path(dir);
    tolvane::loadParamDefaults(tolvane__1_sm_master_P);
    tolvane__1_sm_master();
    tolvane__1_sm_master_initialize();
    started = true;
  }
  void TearDown() override {
    if (started) tolvane__1_sm_master_terminate();
    tolvane::loadParamDefaults(tolvane__1_sm_master_P);
    if (!dir.empty()) {
      fs::current_path(home);
      fs::remove_all(dir);
    }
  }
  fs::path dir, home;
  bool started = false;
};

TEST_P(ReferenceTrace, EverySignalFollowsTheReference) {
  constexpr std::size_t kSteps = 4000;
  const std::vector<double>& received = GetParam();
  std::string text;
  for (double v : received) text += (text.empty() ? "" : ",") + std::to_string(v);
  const tolvane_ref::Trace ref = tolvane_ref::compute(kSteps, text);
  ASSERT_EQ(ref.steps, kSteps);
  // The first outputs are amplitude times sin(0), sin(-120 deg) and sin(+120 deg) in both groups.
  for (const char* group : {"s6", "s14"}) {
    const int first = std::stoi(group + 1);
    EXPECT_EQ(ref["s" + std::to_string(first)][0], 0.0);
    EXPECT_NEAR(ref["s" + std::to_string(first + 1)][0], -155.5635, 5e-5);
    EXPECT_NEAR(ref["s" + std::to_string(first + 2)][0], 155.5635, 5e-5);
  }
  ASSERT_EQ(tolvane__1_sm_master_M_.errorStatus, nullptr);
  for (int k = 0; k < 3; ++k) *tolvane::signalAddress(tolvane__1_sm_master_B, tolvane::kReceived, k) = received[k];

  const std::vector<Checked> signals = checkedSignals();
  std::vector<std::vector<double>> scales;
  for (const Checked& c : signals) {
    scales.emplace_back();
    for (const std::string& column : c.columns) scales.back().push_back(ref.scale(column));
  }
  std::string wrong;
  for (std::size_t step = 0; step < kSteps && wrong.empty(); ++step) {
    tolvane__1_sm_master_output();
    for (std::size_t i = 0; i < signals.size() && wrong.empty(); ++i)
      for (std::size_t k = 0; k < signals[i].columns.size() && wrong.empty(); ++k) {
        const double v = *tolvane::signalAddress(tolvane__1_sm_master_B, signals[i].signal, k);
        const double due = ref[signals[i].columns[k]][step];
        if (!tolvane_ref::close(v, due, scales[i][k]))
          wrong = "step " + std::to_string(step) + " " + signals[i].columns[k] + ": " + std::to_string(v) + " where " +
                  std::to_string(due) + " was due";
      }
    tolvane__1_sm_master_update();
  }
  EXPECT_EQ(wrong, "");
  EXPECT_FALSE(tolvane__1_sm_master_M_.Timing.stopRequestedFlag) << "the accumulator stays 0";
}

INSTANTIATE_TEST_SUITE_P(Received, ReferenceTrace,
                         ::testing::Values(std::vector<double>{1, 2, 3}, std::vector<double>{-7.25, 0, 1e6}));

}  // namespace
