// The first model's two power networks stepped by the real block under the gates of the
// model's own SVPWM and conversion blocks, and the solver's snapshot regions written back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SsnTestSupport.h"
#include "block_harness/BlockHarness.h"
#include "simulink/SfunctionHost.h"
#include "ssn/SSN.h"
#include "ssn/SsnServices.h"
#include "ssn/block/ssn_sfun_v1.h"

using namespace ssntest;

namespace {

const char* const kBlocks[2] = {"karvel_1_sm_master/powergui/EquivalentModel1/State-Space",
                                "karvel_1_sm_master/powergui/EquivalentModel2/State-Space"};
constexpr double kVdc[2] = {700.0, 1100.0};
constexpr double kH = 5e-5;

// The regions the solvers register, as a snapshot service keeps them.
struct Region {
  void* address;
  int size;
  std::string tag;
};
std::vector<Region>& regions() {
  static std::vector<Region> r;
  return r;
}

class FirstModelNetworks : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    regions().clear();
    ssnSetSnapshotSink([](void* address, int size, const char* tag) {
      regions().push_back({address, size, tag});
      return 1;
    });
    for (int b = 0; b < 2; ++b) {
      const std::string stem =
          "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(b + 1) + "_State-Space.ssn";
      std::ifstream in(std::string(std::getenv("VX_SOURCE_DIR")) + "/models/karvel_1_sm/" + stem, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_FALSE(bytes.empty());
      writeBytes(stem, bytes, bytes.size());
      Vexa::SfunctionHost::ChildSpec s;
      s.name = "State-Space";
      s.path = kBlocks[b];
      s.registration = ssn_sfun_v1;
      s.params = {{1, 1, {0.0}}, {1, 1, {0.0}}};
      blocks[b] = host.addChild(s);
    }
    ASSERT_EQ(host.errorStatus(), nullptr) << host.errorStatus();
    ASSERT_EQ(host.start(), -1) << host.errorStatus();
    ASSERT_EQ(gates.start(), -1);
    gates.setCarrier(5760);
  }
  void TearDown() override {
    host.terminate();
    ssnSetSnapshotSink(nullptr);
    regions().clear();
    ScratchDir::TearDown();
  }
  SSN* solver(int b) { return static_cast<LocalData*>(ssGetPWork(blocks[b])[0])->ssn; }

  // The inputs of step k: three-phase duties into the modulator, its gates into both blocks'
  // switch ports, the DC source and a grid of 0.35 Vdc in phase with the modulation.
  void drive(long k) {
    const double t = double(k) * kH, w = 2 * M_PI * 60;
    double d[3];
    for (int p = 0; p < 3; ++p) d[p] = 0.5 + 0.4 * std::sin(w * t - p * 2 * M_PI / 3);
    gates.setDuties(d);
    gates.step();
    for (int b = 0; b < 2; ++b) {
      double* u = host.input(b, 0);
      std::memset(u, 0, 16 * sizeof(double));
      u[6] = kVdc[b];
      for (int p = 0; p < 3; ++p) u[7 + p] = 0.35 * kVdc[b] * std::sin(w * t - p * 2 * M_PI / 3);
      std::memcpy(host.input(b, 1), gates.gates(), 6 * sizeof(double));
    }
  }
  // One model step; both blocks' output ports 0 and 1 appended to `out`.
  void step(std::vector<double>& out) {
    host.outputs();
    for (int b = 0; b < 2; ++b)
      for (int port = 0; port < 2; ++port) {
        const double* y = ssGetOutputPortRealSignal(blocks[b], port);
        out.insert(out.end(), y, y + ssGetOutputPortWidth(blocks[b], port));
      }
    host.update();
  }
  std::vector<std::vector<uint8_t>> save() const {
    std::vector<std::vector<uint8_t>> image;
    for (const Region& r : regions()) {
      const uint8_t* p = static_cast<const uint8_t*>(r.address);
      image.emplace_back(p, p + r.size);
    }
    return image;
  }
  // Writes the "SSN" regions back, as the snapshot service does, and says so.
  static void restore(const std::vector<std::vector<uint8_t>>& image) {
    for (size_t i = 0; i < regions().size(); ++i)
      if (regions()[i].tag == "SSN" && !image[i].empty()) std::memcpy(regions()[i].address, image[i].data(), image[i].size());
    ssnSnapshotRestored();
  }

  Capture capture;  // keeps the solvers' lines off the console
  Vexa::SfunctionHost host{kH};
  blockharness::QevPair gates;
  SimStruct* blocks[2] = {nullptr, nullptr};
};

// 20 000 steps (a second of the model): every output finite, and the switch-state port
// follows the gates: a switch whose gate is on for the whole step conducts, and every switch
// turns on and off many times.
TEST_F(FirstModelNetworks, RunUnderTheModulatorsGates) {
  int toggles[2][6] = {}, gatedOff[2] = {0, 0};
  double last[2][6] = {};
  for (long k = 0; k < 20000; ++k) {
    drive(k);
    host.outputs();
    for (int b = 0; b < 2; ++b) {
      const double* y = ssGetOutputPortRealSignal(blocks[b], 0);
      for (int i = 0; i < ssGetOutputPortWidth(blocks[b], 0); ++i)
        ASSERT_TRUE(std::isfinite(y[i])) << "block " << b + 1 << " output " << i << " step " << k;
      const double* state = ssGetOutputPortRealSignal(blocks[b], 1);
      const double* gate = host.input(b, 1);
      for (int s = 0; s < 6; ++s) {
        if (k > 0 && gate[s] == 1.0 && state[s] != 1.0) ++gatedOff[b];
        toggles[b][s] += k > 0 && state[s] != last[b][s];
        last[b][s] = state[s];
      }
    }
    host.update();
  }
  for (int b = 0; b < 2; ++b) {
    SCOPED_TRACE(b + 1);
    EXPECT_EQ(gatedOff[b], 0);
    for (int s = 0; s < 6; ++s) EXPECT_GT(toggles[b][s], 1000) << "switch " << s;
  }
}

// The solvers' "SSN" regions saved after a step and written back reproduce the next 1000
// steps bit for bit; an image whose matrix sizes differ is refused and the block stops
// stepping with its error status set.
TEST_F(FirstModelNetworks, RestoredSnapshotReplaysBitForBit) {
  std::vector<double> scratch;
  for (long k = 0; k < 3000; ++k) {
    drive(k);
    step(scratch);
  }
  const std::vector<std::vector<uint8_t>> image = save();
  ASSERT_FALSE(image.empty());
  // The inputs of the next 1000 steps are kept and replayed: the modulator is not restored.
  std::vector<std::vector<double>> inputs;
  std::vector<double> first, second;
  for (long k = 3000; k < 4000; ++k) {
    drive(k);
    std::vector<double> in;
    for (int b = 0; b < 2; ++b) {
      in.insert(in.end(), host.input(b, 0), host.input(b, 0) + 16);
      in.insert(in.end(), host.input(b, 1), host.input(b, 1) + 6);
    }
    inputs.push_back(in);
    step(first);
  }
  restore(image);
  for (const std::vector<double>& in : inputs) {
    for (int b = 0; b < 2; ++b) {
      std::memcpy(host.input(b, 0), in.data() + 22 * b, 16 * sizeof(double));
      std::memcpy(host.input(b, 1), in.data() + 22 * b + 16, 6 * sizeof(double));
    }
    step(second);
  }
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(double)), 0);
  for (int b = 0; b < 2; ++b) EXPECT_FALSE(solver(b)->refusedRestore());

  // A size word of one matrix changed: no step is taken any more.
  std::vector<std::vector<uint8_t>> bad = image;
  const void* rows = &solver(0)->getSolver().vectorX().x;
  size_t word = 0;
  while (word < bad.size() && regions()[word].address != rows) ++word;
  ASSERT_LT(word, bad.size());
  int32_t value;
  std::memcpy(&value, bad[word].data(), 4);
  value += 4;
  std::memcpy(bad[word].data(), &value, 4);
  restore(bad);
  double* y = const_cast<double*>(ssGetOutputPortRealSignal(blocks[0], 0));
  y[0] = 1234.5;
  host.outputs();
  EXPECT_EQ(y[0], 1234.5);
  EXPECT_TRUE(solver(0)->refusedRestore());
  EXPECT_FALSE(solver(1)->refusedRestore());
  EXPECT_NE(host.errorStatus(), nullptr);
  bool reported = false;
  for (const std::string& line : capture.lines())
    reported = reported || line.find("a restored snapshot does not fit this network") != std::string::npos;
  EXPECT_TRUE(reported);
  // The sizes the solver still holds are written back, so that it releases what it has.
  restore(image);
  host.clearErrorStatus();
}

}  // namespace
