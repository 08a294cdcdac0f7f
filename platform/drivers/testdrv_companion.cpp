// The companion executable of the test driver: a few lines on standard output, then it ends.
#include <cstdio>

#include "system/core/CommandLine.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: testdrv_companion [ARG]...\n"
      "The test driver's companion program: prints \"companion of <last argument>\" and two lines\n"
      "of its own (an error line and a plain one), then ends.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc > 1 && argv[1][0] == '-') return Vexa::commandLineError(kUsage, "testdrv_companion: unknown option %s", argv[1]);
  std::printf("companion of %s\n", argc > 1 ? argv[argc - 1] : "nothing");
  std::printf("an ERROR occurred\n\nall fine\n");
  return 0;
}
