// The names of a model's parameter entries, read from its build's data file, and the lines the
// host script prints with them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "hostpeer/ParameterNames.h"

using namespace hostpeer;

namespace {

struct NamesFile {
  std::string dir, path;
  NamesFile() {
    char tmpl[] = "/tmp/vx_names_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/" + kParameterNamesFile;
  }
  ~NamesFile() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

std::string record(const std::string& name, const std::string& entry, const std::string& count = "1") {
  return name + "\nParameter\n\n" + entry + "\nF64\n" + count + "\n";
}

TEST(ParameterNames, ReadsNamesByEntryAndRefusesMalformedRecords) {
  struct Case {
    const char* what;
    std::string text;
    ParameterNames names;
    const char* error;  // empty: read
  } cases[] = {
      {"two records", record("m/Gain/Gain", "0") + record("m/Lookup Table/Table", "7", "3"),
       {{0, "m/Gain/Gain"}, {7, "m/Lookup Table/Table"}}, ""},
      {"CR LF line ends", "m/A\r\nParameter\r\n\r\n2\r\nF64\r\n1\r\n", {{2, "m/A"}}, ""},
      {"last line without its end", "m/A\nParameter\n\n2\nF64\n1", {{2, "m/A"}}, ""},
      {"an entry named twice keeps its first name", record("m/A", "1") + record("m/B", "1"), {{1, "m/A"}}, ""},
      {"largest entry number", record("m/A", "4294967295"), {{4294967295u, "m/A"}}, ""},
      {"empty file", "", {}, ""},
      {"a description on the block line", "m/A\nParameter\nrated current (A)\n0\nF64\n1\n" + record("m/B", "1"),
       {{0, "m/A (rated current (A))"}, {1, "m/B"}}, ""},
      {"a block line of '-' describes nothing", "m/A\nParameter\n-\n0\nF64\n1\n", {{0, "m/A"}}, ""},
      {"cut short", record("m/A", "0") + "m/B\nParameter\n\n1\n", {}, "record 2 is cut short"},
      {"no name", record("", "0"), {}, "record 1 has no name"},
      {"entry not a number", record("m/A", "x1"), {}, "record 1 has no entry number"},
      {"negative entry", record("m/A", "-1"), {}, "record 1 has no entry number"},
      {"entry beyond 32 bits", record("m/A", "4294967296"), {}, "record 1 has no entry number"},
      {"count not a number", record("m/A", "0", "two"), {}, "record 1 has no element count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NamesFile f;
    f.write(c.text);
    ParameterNames names = {{99, "stale"}};
    std::string error;
    EXPECT_EQ(readParameterNames(f.path, names, error), *c.error == 0) << error;
    EXPECT_EQ(names, c.names);
    if (*c.error) {
      EXPECT_EQ(error.rfind(f.path + ": " + c.error, 0), 0u) << error;
    }
  }
  // A model built without the file: nothing named, nothing wrong.
  ParameterNames names = {{99, "stale"}};
  std::string error;
  EXPECT_TRUE(readParameterNames("/nonexistent/" + std::string(kParameterNamesFile), names, error)) << error;
  EXPECT_TRUE(names.empty());
}

// Something other than a file under the name is refused at once: a FIFO would block the read
// until a writer came. A guard catches a read that never returns.
TEST(ParameterNames, RefusesWhatIsNotARegularFileWithoutWaiting) {
  struct Case {
    const char* what;
    int (*make)(const char*);
  } cases[] = {
      {"FIFO", [](const char* p) { return ::mkfifo(p, 0600); }},
      {"folder", [](const char* p) { return ::mkdir(p, 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NamesFile f;
    ASSERT_EQ(c.make(f.path.c_str()), 0);
    std::string error;
    ParameterNames names = {{99, "stale"}};
    auto reading = std::async(std::launch::async, [&] { return readParameterNames(f.path, names, error); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Unblocks the read so that the test ends.
      std::ofstream(f.path) << "";
      FAIL() << "the read waits on the " << c.what;
    }
    EXPECT_FALSE(reading.get());
    EXPECT_TRUE(names.empty());
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    ::rmdir(f.path.c_str());
  }
}

// The numbers stay the first fields whatever follows them; the name, blanks and all, ends the line.
TEST(ParameterNames, LineKeepsTheNumbersFirstAndAddsTheNameWhereKnown) {
  const ParameterNames names = {{3, "m/Lookup Table/Table"}};
  struct Case {
    std::uint32_t id, element;
    double value;
    const ParameterNames* names;
    const char* line;
  } cases[] = {
      {3, 2, -2.5, &names, "param 3 2 -2.5 m/Lookup Table/Table"},
      {4, 0, 0.1, &names, "param 4 0 0.10000000000000001"},
      {3, 0, 1e300, nullptr, "param 3 0 1.0000000000000001e+300"},
      {4294967295u, 4294967295u, 0, &names, "param 4294967295 4294967295 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parameterLine(c.id, c.element, c.value, c.names), c.line);
}

}  // namespace
