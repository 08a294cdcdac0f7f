// ssn_tool write <network.json> <file.ssn>   writes a structure file
// ssn_tool print <file.ssn> [--values] [--precalc]
//                                            loads a file as the solver does and prints it
// ssn_tool print --groups <file.ssn>         the group set-up as the solver builds it
// ssn_tool nodal --random N --fixed F --iter I --mode lu|ldlt --seed S [--non-monotone]
//                                            random envelope system through the nodal solver's
//                                            run-time protocol, checked against LAPACK
// ssn_tool netlist <file.cir> [--inputs IN.csv] [--names NAMES]
//                                            the circuit as a network (JSON on stdout); the
//                                            inputs of every step of its .tran run as CSV (the
//                                            block's input ports 0 then 1; gates sampled in the
//                                            middle of each step, sources at its end) and the
//                                            names of output port 0's elements, one a line
// ssn_tool block <block path>                runs the S-function block on a stand-in SimStruct
//                                            (file "<path with _>.ssn" in the current folder)
//                                            through sizing, start and terminate, and prints
//                                            its ports, sample time and work vectors
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssn/NetworkPrecalc.h"
#include "ssn/SimpleLinearEquationSolver.h"
#include "ssn_tool/NodalPrecompute.h"
#include "ssn_tool/GroupPrinter.h"
#include "ssn_tool/Netlist.h"
#include "ssn_tool/NetworkJson.h"
#include "ssn_tool/StructurePrinter.h"
#include "ssn_tool/StructureWriter.h"
#include "system/core/CommandLine.h"
#ifdef VX_SSN_HAS_BLOCK
#include "simulink/SfunctionHost.h"
#include "ssn/block/ssn_sfun_v1.h"
#endif

namespace {
const char* const kUsage = "usage: ssn_tool write <network.json> <file.ssn>\n"
                           "       ssn_tool print <file.ssn> [--values] [--precalc]\n"
                           "       ssn_tool print --groups <file.ssn>\n"
                           "       ssn_tool nodal --random N --fixed F --iter I --mode lu|ldlt --seed S [--non-monotone]\n"
                           "       ssn_tool netlist <file.cir> [--inputs IN.csv] [--names NAMES]\n"
                           "       ssn_tool block <block path>\n";

int usage(const char* what = "wrong arguments", const char* arg = "") {
  return Vexa::commandLineError(kUsage, "ssn_tool: %s%s", what, arg);
}

// Whole decimal integer in [low, high], or false.
bool parseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) return false;
  out = int(v);
  return true;
}

int printGroups(const char* file) {
  LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  if (!ld) return 1;
  int rc = ssntool::loadStructureFile(file, *ld);
  if (rc == 0) {
    Zq_fts6snet(nullptr, ld);
    ssntool::PortStorage storage(*ld);
    SSN ssn(ld, storage.ports);
    rc = ssn.initialize();
    if (rc == 0) ssntool::printGroups(stdout, ssn);
  }
  Zq_FreeStruct(ld);
  std::free(ld);
  return rc == 0 ? 0 : 1;
}

int runNodal(int argc, char** argv) {
  int N = -1, fixed = 0, iter = 0, mode = -1, seed = 1;
  bool nonMonotone = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--non-monotone") nonMonotone = true;
    else if (a == "--random" && hasValue) { if (!parseInt(argv[++i], 1, 5000, N)) return usage("bad value: ", argv[i]); }
    else if (a == "--fixed" && hasValue) { if (!parseInt(argv[++i], 0, 5000, fixed)) return usage("bad value: ", argv[i]); }
    else if (a == "--iter" && hasValue) { if (!parseInt(argv[++i], 0, 5000, iter)) return usage("bad value: ", argv[i]); }
    else if (a == "--seed" && hasValue) { if (!parseInt(argv[++i], 0, 2147483647, seed)) return usage("bad value: ", argv[i]); }
    else if (a == "--mode" && hasValue) {
      const std::string m = argv[++i];
      if (m == "lu") mode = 1;
      else if (m == "ldlt") mode = 0;
      else return usage("unknown mode: ", argv[i]);
    } else return usage("unknown or incomplete option: ", argv[i]);
  }
  if (N < 1 || mode < 0 || fixed > N || iter > N - fixed) {
    std::fprintf(stderr, "nodal: need --random N, --mode, and fixed + iter <= N\n");
    return 2;
  }
  const ssntool::RandomNodalSystem sys = ssntool::makeRandomNodalSystem(N, fixed, iter, mode, unsigned(seed), nonMonotone);
  SimpleLinearEquationSolver solver;
  ssntool::loadNodalSystem(solver, sys);
  ssntool::runNodalStep(solver, sys);
  const ssntool::NodalCheck check = ssntool::checkNodalSolution(sys, solver.vectorX().m);
  std::printf("residual %.3e lapack-deviation %.3e\n", check.residual, check.lapackDeviation);
  return check.residual <= 1e-12 && check.lapackDeviation <= 1e-12 ? 0 : 1;
}

int runNetlist(int argc, char** argv) {
  const char* inputsFile = nullptr;
  const char* namesFile = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--inputs") && i + 1 < argc) inputsFile = argv[++i];
    else if (!std::strcmp(argv[i], "--names") && i + 1 < argc) namesFile = argv[++i];
    else return usage("unknown or incomplete option: ", argv[i]);
  }
  std::string text, error;
  if (FILE* f = std::fopen(argv[2], "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  ssntool::Netlist nl;
  ssntool::Network net;
  ssntool::NetlistPorts io;
  if (!ssntool::parseNetlist(text, nl, error) || !(nl.step > 0) ||
      !ssntool::netlistNetwork(nl, nl.step, net, io, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.empty() ? "needs a .tran line" : error.c_str());
    return 1;
  }
  std::fputs(ssntool::networkJson(net).c_str(), stdout);
  if (namesFile) {
    FILE* f = std::fopen(namesFile, "w");
    if (!f) return 1;
    for (const std::string& n : io.outputNames) std::fprintf(f, "%s\n", n.c_str());
    std::fclose(f);
  }
  if (!inputsFile) return 0;
  // Input port 0: every group's inputs (switch currents and ports held at zero, the sources);
  // port 1: one gate per switch (diodes have none).
  FILE* f = std::fopen(inputsFile, "w");
  if (!f) return 1;
  std::fprintf(f, "time");
  for (size_t i = 0; i < io.inputs.size(); ++i)
    std::fprintf(f, ",%s", io.inputs[i] ? io.inputs[i]->name.c_str() : ("zero" + std::to_string(i + 1)).c_str());
  for (const auto* s : io.switches) std::fprintf(f, ",gate(%s)", s->name.c_str());
  std::fprintf(f, "\n");
  const double h = nl.step;
  const long steps = std::lround(nl.stop / h) + 1;
  for (long k = 0; k < steps; ++k) {
    const double t = double(k) * h;
    std::fprintf(f, "%.9g", t);
    for (const auto* s : io.inputs) std::fprintf(f, ",%.17g", s ? ssntool::sourceValue(*s, t) : 0.0);
    // The step k covers (t - h, t]: the switch follows its gate in the middle of it.
    for (const auto* g : io.gates) std::fprintf(f, ",%d", g && ssntool::sourceValue(*g, t - h / 2) > 0.5 ? 1 : 0);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return 0;
}

#ifdef VX_SSN_HAS_BLOCK
int runBlock(const char* path) {
  Vexa::SfunctionHost host(5e-5);
  Vexa::SfunctionHost::ChildSpec child;
  child.name = "State-Space";
  child.path = path;
  child.registration = ssn_sfun_v1;
  child.params = {{1, 1, {0.0}}, {1, 1, {0.0}}};
  SimStruct* S = host.addChild(child);
  if (host.errorStatus()) {
    std::printf("sizing failed: %s", host.errorStatus());
    host.terminate();
    return 1;
  }
  std::printf("block %s\n", path);
  for (int p = 0; p < ssGetNumInputPorts(S); ++p) std::printf("  input port %d: width %d\n", p, ssGetInputPortWidth(S, p));
  for (int p = 0; p < ssGetNumOutputPorts(S); ++p)
    std::printf("  output port %d: width %d\n", p, ssGetOutputPortWidth(S, p));
  std::printf("  sample time %g, offset %g; pointer work %d, options %u\n", ssGetSampleTime(S, 0),
              ssGetOffsetTime(S, 0), ssGetNumPWork(S), ssGetOptions(S));
  const int started = host.start();
  for (int i = 0; i < ssGetNumDWork(S); ++i) {
    std::printf("  work vector %2d %-16s width %2d:", i, ssGetDWorkName(S, i), ssGetDWorkWidth(S, i));
    const double* v = static_cast<const double*>(ssGetDWork(S, i));
    for (int j = 0; v && j < ssGetDWorkWidth(S, i); ++j) std::printf(" %g", v[j]);
    std::printf("\n");
  }
  if (started >= 0) std::printf("start failed: %s", host.errorStatus());
  host.outputs();
  host.terminate();
  return started >= 0 ? 1 : 0;
}
#endif
}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 3) return usage("a command and its arguments are needed");
  const std::string command = argv[1];
  if (command == "write" && argc == 4) {
    ssntool::Network net;
    std::string error;
    if (!ssntool::readNetworkJsonFile(argv[2], net, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
      return 1;
    }
    // A network with nodal nodes and no nodal arrays gets them computed.
    if (!ssntool::completeNodalTables(net, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
      return 1;
    }
    if (!ssntool::writeStructureFile(net, argv[3])) {
      std::fprintf(stderr, "%s: cannot write: %s\n", argv[3], std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (command == "print" && std::string(argv[2]) == "--groups") return argc == 4 ? printGroups(argv[3]) : usage("print --groups takes one file");
  if (command == "print") {
    bool values = false, precalc = false;
    for (int i = 3; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--values")) values = true;
      else if (!std::strcmp(argv[i], "--precalc")) precalc = true;
      else return usage("unknown option: ", argv[i]);
    }
    LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
    if (!ld) return 1;
    int rc = ssntool::loadStructureFile(argv[2], *ld);
    if (rc == 0) {
      if (precalc) Zq_fts6snet(nullptr, ld);
      ssntool::printStructure(stdout, *ld, values);
    }
    Zq_FreeStruct(ld);
    std::free(ld);
    return rc == 0 ? 0 : 1;
  }
  if (command == "nodal") return runNodal(argc, argv);
  if (command == "netlist") return runNetlist(argc, argv);
#ifdef VX_SSN_HAS_BLOCK
  if (command == "block" && argc == 3) return runBlock(argv[2]);
#endif
  return usage("unknown command or wrong number of arguments: ", argv[1]);
}
