#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/ShellFixtures.h"

namespace {

Status runLine(const char* line) {
  String reply;
  return Commands::run(String(line), reply);
}

// Commands run directly on several threads, as the HTTP server may run them: structure
// changes ("create", "delete") beside the commands that hold the registry's lock ("set",
// "search") and "run", which touches no shared state. No race, no lost change.
TEST(RootCommandsRace, StructureChangesBesideLockedCommands) {
  Shell::Tree tree;
  constexpr int rounds = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < rounds; ++i) {
      if (runLine("create r/calc values 7") != STATUS_SUCCESS) failures.fetch_add(1);
      if (runLine("create r/calc tags t") != STATUS_SUCCESS) failures.fetch_add(1);
      if (runLine("delete r/calc values/0") != STATUS_SUCCESS) failures.fetch_add(1);
    }
    writing.store(false);
  });
  std::vector<std::thread> readers;
  for (const char* line : {"search type Shell::Part", "set r/calc level 3", "run r/calc sum 2 3 __output__"})
    readers.emplace_back([&, line] {
      // At least one pass even when the writer is done first.
      do {
        String reply;
        if (Commands::run(String(line), reply) != STATUS_SUCCESS) {
          failures.fetch_add(1);
          ADD_FAILURE() << line << ": " << reply.get();
        }
      } while (writing.load());
    });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each round added one value and removed the first.
  EXPECT_EQ(tree.calc->values.getCount(), 3);
  EXPECT_EQ(tree.calc->tags.getCount(), 1);
}

}  // namespace
