// Runs text command lines from standard input against the small tree of ShellFixtures.h and
// prints each line, its status and its reply; with --raw only the replies. Lines that are
// empty or begin with '#' are skipped. In a quoted word, \n stands for a line end.
#include <cstring>
#include <iostream>
#include <string>

#include "framework/ShellFixtures.h"
#include "system/core/CommandLine.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: cmdshell [--raw] < COMMANDS\n"
      "Runs each text command line of standard input against a small demo tree and prints the\n"
      "line, its status and its reply; with --raw only the replies. Empty lines and lines that\n"
      "begin with '#' are skipped; in a quoted word, \\n stands for a line end.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
  if (argc > (raw ? 2 : 1)) return Vexa::commandLineError(kUsage, "cmdshell: unknown argument: %s", argv[raw ? 2 : 1]);
  Shell::Tree tree;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string expanded;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        expanded += '\n';
        ++i;
      } else {
        expanded += line[i];
      }
    }
    String reply;
    Status status = Commands::run(String(expanded.c_str()), reply);
    std::string text(reply.get(), size_t(reply.getCount()));
    if (raw) {
      std::cout << text;
      continue;
    }
    std::cout << "> " << line << "\n" << "status " << status << "\n" << text;
    if (!text.empty() && text.back() != '\n') std::cout << "\n";
  }
  return 0;
}
