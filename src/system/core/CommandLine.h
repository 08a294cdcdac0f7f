// The conventions every program of the project keeps on its command line: "--help" or "-h"
// prints the usage on standard output and exits 0; a wrong command line prints one line that
// says what is wrong, then a pointer to --help, on standard error and exits 2; a failed
// operation exits 1.
// Header-only, so that programs linked to nothing of ours (the watchdog) keep them too.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Vexa {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// True when the first argument asks for the usage.
inline bool commandLineAsksHelp(int argc, char** argv) {
  return argc >= 2 && argv[1] && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// The usage on standard output; the exit status of a "--help".
inline int commandLineHelp(const char* usage) {
  std::fputs(usage, stdout);
  std::fflush(stdout);
  return 0;
}

// "<what is wrong>" as one line, then where the usage is ("Try 'NAME --help' for more
// information.", NAME the program the usage names), on standard error; the exit status of a
// wrong command line. The whole usage would bury the line that matters.
inline int commandLineError(const char* usage, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline int commandLineError(const char* usage, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  const char* name = usage && std::strncmp(usage, "usage: ", 7) == 0 ? usage + 7 : "";
  const int length = static_cast<int>(std::strcspn(name, " \n"));
  if (length > 0) std::fprintf(stderr, "Try '%.*s --help' for more information.\n", length, name);
  else if (usage) std::fputs(usage, stderr);
  std::fflush(stderr);
  return kExitUsage;
}

}  // namespace Vexa
