// Creator data files are outside input: each bad record ends the load with a message naming the
// file and the line, keeps the records before it, and never yields an address outside the
// model's tables or the receive block's vector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "adapter/RodiZoModel.h"
#include "framework/LogCapture.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptors.h"

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    char pattern[] = "/tmp/vx_creatorXXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
  }
};

std::string record(const std::string& name, const std::string& index, const std::string& type,
                   const std::string& count, const std::string& kind = "Param", const std::string& end = "\n") {
  return name + end + kind + end + "blk" + end + index + end + type + end + count + end;
}

// Sets IGNORE_CRITICAL_WARNINGS for one case and restores its absence.
struct IgnoreWarnings {
  explicit IgnoreWarnings(const char* value) {
    if (value) setenv("IGNORE_CRITICAL_WARNINGS", value, 1);
  }
  ~IgnoreWarnings() { unsetenv("IGNORE_CRITICAL_WARNINGS"); }
};

struct CreatorFiles : ::testing::Test {
  static void SetUpTestSuite() { (void)System::initialize(); }
  TempFolder folder;
  RodiZoModel model;
  // Three parameters: one double, four doubles, two 32-bit integers.
  double p0 = 0, p1[4] = {}, unused = 0;
  int32_t p2[2] = {};
  void* addresses[3] = {&p0, p1, p2};
  int32_t sizes[3] = {8, 8, 4};
  int32_t counts[3] = {1, 4, 2};
  AddressTableView tables{3, addresses, sizes, counts};
  RodiZoModel::DataPointMap map;
  RodiZoModel::PathIdMap pathIds;

  CreatorFiles() { model.setBasePath(Path(folder.path.c_str())); }
  Status load(const std::string& text, bool tableMode = true, void* base = nullptr,
              std::size_t bytes = RodiZoModel::kUnboundedBytes) {
    folder.write("f.data", text);
    return model.loadDataFile("f.data", map, base, tableMode, tables, &pathIds, bytes);
  }
  bool has(const char* name) const { return map.hasItem(String(name)); }
  const RodiZoModel::DataPoints& at(const char* name) const { return map.findItem(String(name))->value; }
};

TEST_F(CreatorFiles, RecordsAreCheckedAgainstTheTables) {
  const std::string good = record("a", "1", "F64", "4");
  struct Case {
    const char* what;
    std::string text;
    Status result;
    const char* message;  // part of an error line; null: no error
  } cases[] = {
      {"empty file", "", STATUS_SUCCESS, nullptr},
      {"two good records", good + record("b", "2", "I32", "2"), STATUS_SUCCESS, nullptr},
      {"carriage returns", record("a", "1", "F64", "4", "Param", "\r\n") + record("b", "2", "I32", "2", "Param", "\r\n"),
       STATUS_SUCCESS, nullptr},
      {"record cut after its index", good + "b\nParam\nblk\n2\n", STATUS_FAILURE, "line 10: the record of element b ends"},
      {"unknown type", good + record("b", "2", "F65", "2"), STATUS_FAILURE, "Invalid data type F65 for element b"},
      {"index at the table count", good + record("b", "3", "F64", "1"), STATUS_FAILURE, "Invalid indice 3 for element b"},
      {"index far beyond", good + record("b", "4294967295", "F64", "1"), STATUS_FAILURE, "Invalid indice 4294967295"},
      {"index beyond 32 bits", good + record("b", "4294967296", "F64", "1"), STATUS_FAILURE, "line 10: '4294967296'"},
      {"index not a number", good + record("b", "1x", "F64", "1"), STATUS_FAILURE, "line 10: '1x' is not an unsigned"},
      {"negative count", good + record("b", "0", "F64", "-1"), STATUS_FAILURE, "line 12: '-1' is not an unsigned"},
      {"empty count", good + record("b", "0", "F64", ""), STATUS_FAILURE, "line 12: '' is not an unsigned"},
      {"very long line", good + std::string(100000, 'n') + "\n" + record("c", "0", "F64", "1"), STATUS_FAILURE,
       "line 7: line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.clear();
    LogCapture errors;
    EXPECT_EQ(load(c.text), c.result);
    if (c.message) {
      EXPECT_EQ(errors.count(c.message), 1) << (errors.lines.empty() ? "" : errors.lines.front());
      EXPECT_GE(errors.count("f.data"), 1);  // the file is named
      // Nothing past the fault is registered; what came before it stays.
      EXPECT_TRUE(has("a"));
      EXPECT_FALSE(has("b"));
      EXPECT_FALSE(has("c"));
    } else {
      EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    }
  }
}

TEST_F(CreatorFiles, GoodRecordsPointAtTheirTableEntries) {
  ASSERT_EQ(load(record("a", "1", "F64", "4", "Param", "\r\n") + record("b", "2", "I32", "2", "ZqInput")),
            STATUS_SUCCESS);
  ASSERT_TRUE(has("a"));
  EXPECT_EQ(at("a").instance.getData(), p1);
  EXPECT_EQ(at("a").count, 4);
  EXPECT_STREQ(at("a").kind.get(), "Param");
  EXPECT_FALSE(at("a").parameterCreated);
  EXPECT_EQ(at("b").instance.getData(), p2);
  EXPECT_STREQ(at("b").instance.getType()->getClassName().get(), "I32");
  EXPECT_STREQ(at("b").kind.get(), "ZqInput");
}

// A size or count that disagrees with the table is a critical warning: the load fails unless
// IGNORE_CRITICAL_WARNINGS is "on" in any letter case; either way the point never reaches
// past the table's entry.
TEST_F(CreatorFiles, MismatchesFailUnlessIgnoredAndStayInsideTheEntry) {
  struct Case {
    const char* what;
    std::string text;
    const char* ignore;
    Status result;
    const char* warning;
    int count;  // of the loaded entry "a"
  } cases[] = {
      {"wider type", record("a", "2", "F64", "2"), nullptr, STATUS_FAILURE, "mismatch in its size. Metadata: 64 bits. MATLAB: 32 bits.", 1},
      {"wider type, ignored", record("a", "2", "F64", "2"), "on", STATUS_SUCCESS, "mismatch in its size", 1},
      {"more elements", record("a", "1", "F64", "9"), nullptr, STATUS_FAILURE,
       "Element a has a mismatch in its number of elements. Metadata: 9 element(s). MATLAB: 4 element(s).", 4},
      {"more elements, ignored", record("a", "1", "F64", "9"), "On", STATUS_SUCCESS, "number of elements", 4},
      {"fewer elements, ignored", record("a", "1", "F64", "2"), "ON", STATUS_SUCCESS, "number of elements", 2},
      {"set but not on", record("a", "1", "F64", "2"), "yes", STATUS_FAILURE, "number of elements", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.clear();
    IgnoreWarnings ignore(c.ignore);
    LogCapture log(Log::WARNING | Log::ERROR);
    EXPECT_EQ(load(c.text), c.result);
    EXPECT_EQ(log.count("CRITICAL WARNING: Element a"), 1);
    EXPECT_EQ(log.count(c.warning), 1);
    EXPECT_EQ(log.count("Error: Encountered at least one critical warning when trying to load f.data. Please contact "
                        "support team. You can ignore this error by setting IGNORE_CRITICAL_WARNINGS=ON in the "
                        "Variables tab of the model."),
              c.result == STATUS_FAILURE ? 1 : 0);
    ASSERT_TRUE(has("a"));
    EXPECT_EQ(at("a").count, c.count);
  }
}

TEST_F(CreatorFiles, OffsetsStayInsideTheReceiveBlocksVector) {
  double vector[4] = {};
  struct Case {
    const char* what;
    std::string text;
    Status result;
  } cases[] = {
      {"last element", record("a", "24", "F64", "1"), STATUS_SUCCESS},
      {"whole vector", record("a", "0", "F64", "4"), STATUS_SUCCESS},
      {"one byte past", record("a", "25", "F64", "1"), STATUS_FAILURE},
      {"one element too many", record("a", "8", "F64", "4"), STATUS_FAILURE},
      {"no element", record("a", "0", "F64", "0"), STATUS_FAILURE},
      {"offset at the top of 32 bits", record("a", "4294967295", "U8", "1"), STATUS_FAILURE},
      {"count that overflows", record("a", "8", "F64", "4294967295"), STATUS_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.clear();
    LogCapture errors;
    EXPECT_EQ(load(c.text, false, vector, sizeof vector), c.result);
    EXPECT_EQ(has("a"), c.result == STATUS_SUCCESS);
    if (c.result == STATUS_FAILURE) {
      EXPECT_EQ(errors.count("f.data line 1: offset and count beyond the vector"), 1);
    }
  }
  map.clear();
  ASSERT_EQ(load(record("a", "16", "F64", "2"), false, vector, sizeof vector), STATUS_SUCCESS);
  EXPECT_EQ(at("a").instance.getData(), &vector[2]);
}

TEST_F(CreatorFiles, PathIndexMapKeepsFirstIndexAndNamesBeforeTheTypeCheck) {
  EXPECT_EQ(load(record("a", "0", "F64", "1") + record("a", "1", "F64", "4")), STATUS_SUCCESS);
  EXPECT_EQ(at("a").instance.getData(), p1);  // the map holds the later record
  EXPECT_EQ(pathIds.findItem(String("a"))->value, 0u);
  LogCapture errors;
  EXPECT_EQ(load(record("b", "1", "F64", "4") + record("c", "2", "Nope", "2")), STATUS_FAILURE);
  EXPECT_TRUE(has("b"));
  EXPECT_FALSE(has("c"));
  EXPECT_TRUE(pathIds.hasItem(String("c")));
}

TEST_F(CreatorFiles, MissingFileLoadsNothingAndSucceeds) {
  EXPECT_EQ(model.loadDataFile("absent.data", map, nullptr, true, tables, &pathIds), STATUS_SUCCESS);
  EXPECT_EQ(map.getCount(), 0);
  // A base path ending in a slash gives one slash before the name.
  folder.write("g.data", record("a", "0", "F64", "1"));
  model.setBasePath(Path((folder.path + "/").c_str()));
  EXPECT_EQ(model.loadDataFile("g.data", map, nullptr, true, tables, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(has("a"));
}

// The debug lines name the path opened, and a missing file by its own name without folders.
TEST_F(CreatorFiles, DebugLinesNameThePathAndTheMissingFile) {
  folder.write("g.data", "");
  const std::string base = folder.path;
  struct Case {
    std::string basePath;
    const char* file;
    std::string loading;
    const char* missing;  // null: the file exists
  } cases[] = {
      {base, "g.data", base + "/g.data", nullptr},
      {base + "/", "sub/absent.data", base + "/sub/absent.data", "absent.data"},
      {"", "absent.data", "absent.data", "absent.data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    model.setBasePath(Path(c.basePath.c_str()));
    LogCapture debug(Log::DEBUG);
    EXPECT_EQ(model.loadDataFile(c.file, map, nullptr, true, tables, nullptr), STATUS_SUCCESS);
    ASSERT_FALSE(debug.lines.empty());
    EXPECT_EQ(debug.lines[0], "Loading data file: " + c.loading + "\n");
    if (c.missing) {
      ASSERT_EQ(debug.lines.size(), 2u);
      EXPECT_EQ(debug.lines[1], std::string("Warning: file '") + c.missing + "' does not exist.\n");
    } else {
      EXPECT_EQ(debug.lines.size(), 1u);
    }
  }
}

}  // namespace
