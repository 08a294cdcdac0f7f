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

// A group with ns states, `internal` inputs and ports of the given types at the given nodes.
inline ssntool::Group portGroup(int ns, int internal, std::vector<int> portTypes, std::vector<int> nodes) {
  const int nb = int(portTypes.size()), nin = internal + nb, nout = 1 + nb;
  ssntool::Group g;
  g.A = table(ns, ns, -100.0, 2.0);
  g.B = table(ns, nin, 1.0, 0.5);
  g.C = table(nout, ns, 1.0, 0.0);
  g.D = table(nout, nin, 0.0, 0.0);
  for (int p = 0; p < nb; ++p) g.D.at(1 + p, internal + p) = 0.01 * (p + 1);
  g.portTypes = std::move(portTypes);
  g.nodeIndex = std::move(nodes);
  g.Ts = 5e-5;
  return g;
}

// Five groups on three nodal nodes (node 1 fixed, node 2 switching, node 3 iterative):
// an RC group, a switching group, an external group, an iterative diode and a varistor.
inline ssntool::Network fiveGroups(int luMode = 1) {
  ssntool::Network net;
  net.numberOfNodalNodes = 3;
  net.noSwitchNumberOfNodes = 1;
  net.movNumberOfNodes = 1;
  net.numberOfIterativeSwitchGroup = 1;
  net.numberOfIterativeGroup = 1;
  net.numberOfNonSwitchingGroup = 1;
  net.useStandardLu = luMode;
  net.ext = 1;
  net.numberOfExternalGroup = 1;
  net.externalBlockNumNode = {1};
  net.externalBlockNumIndices = {1};
  ssntool::Group rc = portGroup(1, 1, {0}, {1});
  ssntool::Group sw = switchGroup({1}, 2, 2);
  sw.portTypes = {0};
  sw.nodeIndex = {2};
  sw.D.at(2, 2) = 0.02;
  ssntool::Group ext = portGroup(1, 1, {2}, {2});
  ssntool::Group isw = switchGroup({3}, 1, 1);
  isw.portTypes = {0};
  isw.nodeIndex = {3};
  ssntool::Group mov = portGroup(1, 0, {0}, {3});
  net.groups = {rc, sw, ext, isw, mov};
  ssntool::MovRecord record;
  record.data = {0, 0, 0, 6};
  record.ymov = {1, 2, 3, 4, 5, 6, 7};
  record.imov = {0, 0, 0, 0, 0, 0, 0};
  record.limits = {-1e9, -3, -2, -1, 1, 2, 3, 1e9};
  net.movRecords = {{}, {}, {}, {}, record};
  return net;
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
    Vexa::SfunctionHost::ChildSpec child;
    child.name = "State-Space";
    child.path = "net";
    child.registration = ssn_sfun_v1;
    child.params = {{1, 1, {0.0}}, {1, 1, {0.0}}};
    S = host->addChild(child);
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
