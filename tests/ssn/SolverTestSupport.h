#pragma once
// A solver block built from a network description: written with the project's writer, run
// through the real block's sizing and initialisation on the S-function host, and its solver
// object handed to the test. Plus groups shaped for switch tests.
#include <string>
#include <vector>

#include "SsnTestSupport.h"
#include "simulink/SfunctionHost.h"
#include "ssn/SSN.h"
#include "ssn/block/ssn_sfun_v1.h"
#include "ssn_tool/NetworkDescription.h"

namespace ssntest {

inline ssntool::DoubleTable table(int rows, int cols, double diagonal, double off) {
  ssntool::DoubleTable t{rows, cols, std::vector<double>(size_t(rows) * cols, off)};
  for (int i = 0; i < rows && i < cols; ++i) t.at(i, i) = diagonal;
  return t;
}

// A group whose switches have the given type codes: ns states, one input and one output per
// switch plus `extra` of each, on-resistance 0.01. Thyristor and arm tables point every
// switch at its own source element; arm currents are the last output.
inline ssntool::Group switchGroup(const std::vector<int>& types, int ns = 2, int extra = 1) {
  const int nsw = int(types.size()), nin = nsw + extra, nout = nsw + extra;
  ssntool::Group g;
  g.A = table(ns, ns, -50.0, 1.0);
  g.B = table(ns, nin, 1.0, 0.25);
  g.C = table(nout, ns, 1.0, 0.0);
  g.D = table(nout, nin, 0.5, 0.0);
  g.switches = ssntool::DoubleTable{nsw, 4, std::vector<double>(size_t(nsw) * 4, 0.0)};
  for (int r = 0; r < nsw; ++r) g.switches.at(r, 3) = 0.01;
  g.switchTypes = types;
  for (int r = 0; r < nsw; ++r) {
    g.thyIndSrc.push_back(r + 1);
    g.code71IndSrc.push_back(r + 1);
    g.code72IndSrc.push_back(r + 1);
    g.code71OutputCurrent.push_back(nout);
    g.code72OutputCurrent.push_back(nout);
  }
  g.Ts = 5e-5;
  return g;
}

// Runs the block on a network and keeps it initialised until destroyed.
class SolverBlock : public ScratchDir {
 protected:
  // Writes `net` as the block "net"'s file and initialises the block; the solver, or null
  // when the block refused (the error status is then in `status`).
  SSN* build(const ssntool::Network& net) {
    const std::vector<uint8_t> bytes = ssntool::writeStructure(net);
    writeBytes("net.ssn", bytes, bytes.size());
    host = std::make_unique<Vexa::SfunctionHost>(5e-5);
    Vexa::SfunctionHost::ChildSpec spec;
    spec.name = "State-Space";
    spec.path = "net";
    spec.registration = ssn_sfun_v1;
    spec.params = {{1, 1, {0.0}}, {1, 1, {0.0}}};
    S = host->addChild(spec);
    if (!host->errorStatus()) host->start();
    status = host->errorStatus() ? host->errorStatus() : "";
    if (!status.empty()) return nullptr;
    LocalData* ld = static_cast<LocalData*>(ssGetPWork(S)[0]);
    return ld ? ld->ssn : nullptr;
  }
  void TearDown() override {
    if (host) host->terminate();
    host.reset();
    ScratchDir::TearDown();
  }
  Capture capture;
  std::unique_ptr<Vexa::SfunctionHost> host;
  SimStruct* S = nullptr;
  std::string status;
};

}  // namespace ssntest
