// ssn_tool write <network.json> <file.ssn>   writes a structure file
// ssn_tool print <file.ssn> [--values] [--precalc]
//                                            loads a file as the solver does and prints it
// ssn_tool block <block path>                runs the S-function block on a stand-in SimStruct
//                                            (file "<path with _>.ssn" in the current folder)
//                                            through sizing, start and terminate, and prints
//                                            its ports, sample time and work vectors
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssn/NetworkPrecalc.h"
#include "ssn_tool/NetworkJson.h"
#include "ssn_tool/StructurePrinter.h"
#include "ssn_tool/StructureWriter.h"
#ifdef VX_SSN_HAS_BLOCK
#include "simulink/SfunctionHost.h"
#include "ssn/block/ssn_sfun_v1.h"
#endif

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: ssn_tool write <network.json> <file.ssn>\n"
               "       ssn_tool print <file.ssn> [--values] [--precalc]\n"
               "       ssn_tool block <block path>\n");
  return 2;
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
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "write" && argc == 4) {
    ssntool::Network net;
    std::string error;
    if (!ssntool::readNetworkJsonFile(argv[2], net, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
      return 1;
    }
    if (!ssntool::writeStructureFile(net, argv[3])) {
      std::fprintf(stderr, "%s: cannot write: %s\n", argv[3], std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (command == "print") {
    bool values = false, precalc = false;
    for (int i = 3; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--values")) values = true;
      else if (!std::strcmp(argv[i], "--precalc")) precalc = true;
      else return usage();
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
#ifdef VX_SSN_HAS_BLOCK
  if (command == "block" && argc == 3) return runBlock(argv[2]);
#endif
  return usage();
}
