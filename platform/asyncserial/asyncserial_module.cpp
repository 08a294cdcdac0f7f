// Stand-in of the serial driver's module scripts: prints what it would do and succeeds. The
// controller runs it with no argument.
#include <cstdio>
#include <cstring>

#include "system/core/CommandLine.h"

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash ? slash + 1 : argv[0];
  char usage[512];
  std::snprintf(usage, sizeof usage,
                "usage: %s\n"
                "Stand-in of the serial driver's module script: there is no serial driver on this\n"
                "machine, so it only says so and succeeds. Takes no argument.\n",
                name);
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(usage);
  if (argc > 1) return Vexa::commandLineError(usage, "%s: takes no argument: %s", name, argv[1]);
  std::printf("%s: no serial driver on this machine, nothing to do\n", name);
  return 0;
}
