// Registers the fixture classes (static initialisation), registers the base types, then runs
// the type commands through the command registry and prints each reply with its status.
#include <cstdio>

#include "framework/ReflectionFixtures.h"
#include "system/core/Commands.h"

int main() {
  Descriptors::registerBaseTypes();
  const char* lines[] = {"type_search Object",   "type_search FixtureBase", "type_search I32",
                         "type_search FixtureOuter::Inner", "type Boolean text",      "type FixtureDerived",
                         "type FixtureOuter::Inner", "type Nope",              "type",
                         "type a b c",           "type_search",             "type_search Nope",
                         "nosuchcommand x"};
  for (const char* line : lines) {
    String reply;
    Status status = Commands::run(String(line), reply);
    std::printf("> %s\n%s%sstatus %d\n", line, reply.get(), reply.endsWith("\n") || reply.isEmpty() ? "" : "\n",
                status);
  }
  return 0;
}
