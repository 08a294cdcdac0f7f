// ssn_tool write <network.json> <file.ssn>   writes a structure file
// ssn_tool print <file.ssn> [--values] [--precalc]
//                                            loads a file as the solver does and prints it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssn/NetworkPrecalc.h"
#include "ssn_tool/NetworkJson.h"
#include "ssn_tool/StructurePrinter.h"
#include "ssn_tool/StructureWriter.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: ssn_tool write <network.json> <file.ssn>\n"
               "       ssn_tool print <file.ssn> [--values] [--precalc]\n");
  return 2;
}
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
  return usage();
}
