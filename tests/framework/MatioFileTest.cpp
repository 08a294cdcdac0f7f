// The matio wrapper over files that matio writes itself: opening rules, classification of
// class and shape, reading data, building structures and the member walks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "LogCapture.h"
#include "MatFixtures.h"
#include "framework/serialization/MatioFile.h"
#include "system/io/Stream.h"

namespace {

using Var = std::unique_ptr<Matio::Variable>;

std::vector<std::string> variableNames(const std::string& path) {
  Matio::File file;
  std::vector<std::string> names;
  if (file.open(Path(path.c_str()), Matio::FileModes::READ) == STATUS_FAILURE) return {"<not opened>"};
  while (Var v{file.getNextVar()}) names.emplace_back(v->getName().get());
  return names;
}

TEST(MatioFile, OpenModes) {
  ScratchDir dir;
  Matio::File file;
  EXPECT_EQ(file.open(Path((dir / "missing.mat").c_str()), Matio::FileModes::READ), STATUS_FAILURE);

  // WRITE makes the missing folders and an empty file.
  std::string nested = dir / "a/b/new.mat";
  ASSERT_EQ(file.open(Path(nested.c_str()), Matio::FileModes::WRITE), STATUS_SUCCESS);
  file.close();
  EXPECT_EQ(variableNames(nested), std::vector<std::string>{});

  // WRITE replaces what was there; APPEND keeps it.
  std::string existing = dir / "old.mat";
  ASSERT_TRUE(writeWithMatio(existing, {matChar("old", 1, 3, "abc")}));
  for (auto [mode, expected] : {std::pair{Matio::FileModes::APPEND, std::vector<std::string>{"old", "added"}},
                                std::pair{Matio::FileModes::WRITE, std::vector<std::string>{"added"}}}) {
    ASSERT_EQ(file.open(Path(existing.c_str()), mode), STATUS_SUCCESS);
    Var added{file.createVariable("added", 2.0)};
    ASSERT_TRUE(added);
    EXPECT_EQ(added->save(), STATUS_SUCCESS);
    file.close();
    EXPECT_EQ(variableNames(existing), expected);
  }

  // Paths no caller means to write: nothing is opened, created or deleted.
  LogCapture log;
  String withNul("x\0y.mat", 7);
  for (const String& bad : {String(""), String((dir / "a\nb.mat").c_str()), withNul, String((dir / "t\tab").c_str())})
    EXPECT_EQ(file.open(Path(bad), Matio::FileModes::WRITE), STATUS_FAILURE) << bad.get();
  EXPECT_FALSE(std::filesystem::exists(dir / "a\nb.mat"));
  EXPECT_EQ(log.count("MAT file path refused"), 4);
}

struct ReadCase {
  const char* name;
  std::function<matvar_t*()> make;
  VariableTypes::Type type;
  Status doubleStatus;  // getData(double)
  double value;         // compared when doubleStatus is 0 and the value is not NaN
  const char* text;     // getData(String) result, or null when it must fail
  int textLength;
};

TEST(MatioFile, ClassifiesAndReadsWhatMatioWrites) {
  static const double three[3] = {1.5, 2.5, 3.5};
  static const int32_t seven = 7;
  static const uint16_t wide[6] = {0x41, 0xe9, 0x20ac, 0xd83d, 0xde00, 0xdc00};
  const std::vector<ReadCase> cases = {
      {"c1", [] { return matChar("c1", 1, 1, "a"); }, VariableTypes::String, STATUS_FAILURE, 0, "a", 1},
      {"c5", [] { return matChar("c5", 1, 5, "hello"); }, VariableTypes::String, STATUS_FAILURE, 0, "hello", 5},
      {"c34", [] { return matChar("c34", 3, 4, "abcdefghijkl"); }, VariableTypes::String, STATUS_FAILURE, 0,
       "abcdefghijkl", 12},
      // 16-bit characters (other tools, and our own beyond ASCII) arrive as UTF-8: a surrogate
      // pair as one character, a lone surrogate as its own code.
      {"wide",
       [] {
         size_t dims[2] = {1, 6};
         return Mat_VarCreate("wide", MAT_C_CHAR, MAT_T_UINT16, 2, dims, const_cast<uint16_t*>(wide), 0);
       },
       VariableTypes::String, STATUS_FAILURE, 0, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xb0\x80", 13},
      {"i32",
       [] {
         size_t dims[2] = {1, 1};
         return Mat_VarCreate("i32", MAT_C_INT32, MAT_T_INT32, 2, dims, const_cast<int32_t*>(&seven), 0);
       },
       VariableTypes::Double, STATUS_FAILURE, 0, nullptr, 0},
      {"d13", [] { return matDoubles("d13", 1, 3, three); }, VariableTypes::DoubleArray, STATUS_SUCCESS, 1.5, nullptr,
       0},
      {"s11", [] { return matStruct("s11", 1, {matDoubles("x", 1, 1, three)}); }, VariableTypes::Structure,
       STATUS_FAILURE, 0, nullptr, 0},
      {"s12", [] { return matStruct("s12", 2, {matDoubles("x", 1, 1, three), matDoubles("x", 1, 1, three + 1)}); },
       VariableTypes::StructureArray, STATUS_FAILURE, 0, nullptr, 0},
      {"cell11",
       [] {
         size_t dims[2] = {1, 1};
         matvar_t* cells[1] = {matChar("", 1, 2, "in")};
         return Mat_VarCreate("cell11", MAT_C_CELL, MAT_T_CELL, 2, dims, cells, 0);
       },
       VariableTypes::Cell, STATUS_FAILURE, 0, nullptr, 0},
      {"sparse",
       [] {
         static mat_uint32_t ir[1] = {0}, jc[3] = {0, 1, 1};
         static double data[1] = {4};
         static mat_sparse_t sparse{1, ir, 1, jc, 3, 1, data};
         size_t dims[2] = {2, 2};
         return Mat_VarCreate("sparse", MAT_C_SPARSE, MAT_T_DOUBLE, 2, dims, &sparse, MAT_F_DONT_COPY_DATA);
       },
       VariableTypes::Unknown, STATUS_FAILURE, 0, nullptr, 0},
      {"empty", [] { return matDoubles("empty", 0, 0, nullptr); }, VariableTypes::Double, STATUS_SUCCESS, NAN,
       nullptr, 0},
  };
  ScratchDir dir;
  std::vector<matvar_t*> made;
  for (const ReadCase& c : cases) made.push_back(c.make());
  ASSERT_TRUE(writeWithMatio(dir / "cases.mat", made));

  Matio::File file;
  ASSERT_EQ(file.open(Path((dir / "cases.mat").c_str()), Matio::FileModes::READ), STATUS_SUCCESS);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Var v{file.getNextVar()};
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getName(), c.name);
    EXPECT_EQ(v->getDataType(), c.type);
    double value = 0;
    EXPECT_EQ(v->getData(value), c.doubleStatus);
    if (c.doubleStatus == STATUS_SUCCESS && std::isnan(c.value)) {
      uint64_t words;
      std::memcpy(&words, &value, 8);
      EXPECT_EQ(words, 0x7ff0000080000001ULL);
    } else if (c.doubleStatus == STATUS_SUCCESS) {
      EXPECT_EQ(value, c.value);
    }
    String text;
    EXPECT_EQ(v->getData(text), c.text ? STATUS_SUCCESS : STATUS_FAILURE);
    if (c.text) {
      EXPECT_EQ(std::string(text.get(), size_t(text.getCount())), std::string(c.text, size_t(c.textLength)));
    }
  }
  EXPECT_FALSE(Var(file.getNextVar()));
}

// Integer and single classes are numbers to the reader even though getData refuses them.
TEST(MatioFile, NumbersOfEveryNumericClass) {
  ScratchDir dir;
  const int8_t i8 = -3;
  const uint64_t u64 = 1ULL << 40;
  const float f = 0.25f;
  uint8_t logical = 1;
  size_t dims[2] = {1, 1};
  matvar_t* flag = Mat_VarCreate("flag", MAT_C_UINT8, MAT_T_UINT8, 2, dims, &logical, MAT_F_LOGICAL);
  ASSERT_TRUE(writeWithMatio(dir / "n.mat", {Mat_VarCreate("i8", MAT_C_INT8, MAT_T_INT8, 2, dims, (void*)&i8, 0),
                                             Mat_VarCreate("u64", MAT_C_UINT64, MAT_T_UINT64, 2, dims, (void*)&u64, 0),
                                             Mat_VarCreate("f", MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, (void*)&f, 0),
                                             flag}));
  Matio::File file;
  ASSERT_EQ(file.open(Path((dir / "n.mat").c_str()), Matio::FileModes::READ), STATUS_SUCCESS);
  for (double expected : {-3.0, double(1ULL << 40), 0.25, 1.0}) {
    Var v{file.getNextVar()};
    ASSERT_TRUE(v);
    double value = 0;
    EXPECT_EQ(v->getNumber(value), STATUS_SUCCESS) << v->getName().get();
    EXPECT_EQ(value, expected) << v->getName().get();
  }
}

// The structures the writer builds, read back from the file after the members are gone.
TEST(MatioFile, BuildsStructuresAndWalksThem) {
  ScratchDir dir;
  std::string path = dir / "built.mat";
  {
    Matio::File file;
    ASSERT_EQ(file.open(Path(path.c_str()), Matio::FileModes::WRITE), STATUS_SUCCESS);
    Var empty{file.createVariable("empty", List<Matio::Variable*>())};
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getDataType(), VariableTypes::Structure);
    EXPECT_EQ(empty->getStructFieldsCount(), 0);
    EXPECT_EQ(empty->save(), STATUS_SUCCESS);

    List<List<Matio::Variable*> > rows;
    for (double base : {10.0, 20.0}) {
      List<Matio::Variable*>& row = rows.pushBackItem();
      row.pushBackItem(file.createVariable("a", base + 1));
      row.pushBackItem(file.createVariable("b", String("text")));
      row.pushBackItem(file.createVariable("c", base + 3));
    }
    Var array{file.createVariable("rows", rows)};
    for (auto& row : rows)
      for (Matio::Variable* m : row) {
        EXPECT_FALSE(m->isDestroyable());
        delete m;
      }
    ASSERT_TRUE(array);
    EXPECT_EQ(array->getDataType(), VariableTypes::StructureArray);
    EXPECT_EQ(array->getStructFieldsCount(), 3);
    EXPECT_EQ(array->save(), STATUS_SUCCESS);

    List<double> four;
    for (double d : {1.0, 2.0, 3.0, 4.0}) four.pushBackItem(d);
    Var numbers{file.createVariable("four", four)};
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->save(), STATUS_SUCCESS);
  }
  Matio::File file;
  ASSERT_EQ(file.open(Path(path.c_str()), Matio::FileModes::READ), STATUS_SUCCESS);
  Var empty{file.getNextVar()};
  EXPECT_EQ(empty->getDataType(), VariableTypes::Structure);
  Var array{file.getNextVar()};
  ASSERT_EQ(array->getDataType(), VariableTypes::StructureArray);
  ASSERT_EQ(array->getArrayItemsCount(), 2);
  Var second{array->getArrayItem(1)};
  ASSERT_TRUE(second);
  EXPECT_EQ(second->getName(), "rows");
  EXPECT_EQ(second->getDataType(), VariableTypes::Structure);
  Var first{second->getStructField(0)};
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getName(), "a");
  double value = 0;
  EXPECT_EQ(first->getData(value), STATUS_SUCCESS);
  EXPECT_EQ(value, 21);
  EXPECT_FALSE(Var(second->getStructField(3)));
  EXPECT_FALSE(Var(second->getStructField(String("missing"))));

  // The walk hands out every member of a structure, every element of an array.
  auto walk = [](Matio::Variable* v) {
    std::vector<std::string> seen;
    VarVarsEnumerable e(v);
    Matio::Variable* item = nullptr;
    while (e.getNext(item)) {
      Var owned{item};
      double d = 0;
      seen.emplace_back(item->getName().get());
      if (item->getData(d) == STATUS_SUCCESS) seen.back() += "=" + std::to_string(int(d));
    }
    return seen;
  };
  EXPECT_EQ(walk(second.get()), (std::vector<std::string>{"a=21", "b", "c=23"}));
  Var numbers{file.getNextVar()};
  ASSERT_EQ(numbers->getDataType(), VariableTypes::DoubleArray);
  EXPECT_EQ(walk(numbers.get()), (std::vector<std::string>{"four=1", "four=2", "four=3", "four=4"}));
}

// A structure array has one field list; a row that differs is refused, never written past the
// array's end, and its members stay with the caller.
TEST(MatioFile, RefusesRowsThatDifferFromTheFirst) {
  ScratchDir dir;
  Matio::File file;
  ASSERT_EQ(file.open(Path((dir / "rows.mat").c_str()), Matio::FileModes::WRITE), STATUS_SUCCESS);
  struct Case {
    const char* what;
    std::vector<std::vector<const char*> > rows;
  } cases[] = {
      {"a longer second row", {{"a"}, {"a", "b", "c"}}},
      {"a shorter second row", {{"a", "b"}, {"a"}}},
      {"other names", {{"a", "b"}, {"b", "a"}}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    List<List<Matio::Variable*> > rows;
    for (auto& names : c.rows) {
      List<Matio::Variable*>& row = rows.pushBackItem();
      for (const char* n : names) row.pushBackItem(file.createVariable(n, 1.0));
    }
    EXPECT_EQ(file.createVariable("mixed", rows), nullptr) << c.what;
    EXPECT_EQ(log.count("MAT structure array \"mixed\" refused"), 1) << c.what;
    for (auto& row : rows)
      for (Matio::Variable* m : row) {
        EXPECT_TRUE(m->isDestroyable());
        delete m;
      }
  }
}

// matio copies each member's name without looking: a structure with a member that has no
// name is refused before matio is asked to make it, the members stay the caller's, and the
// file holds nothing of it.
TEST(MatioFile, RefusesAStructureWithAMemberThatHasNoName) {
  ScratchDir dir;
  const std::string path = dir / "nameless.mat";
  {
    Matio::File file;
    ASSERT_EQ(file.open(Path(path.c_str()), Matio::FileModes::WRITE), STATUS_SUCCESS);
    struct Case {
      const char* what;
      size_t nameless;  // which member has no name
    } cases[] = {{"first member", 0}, {"last member", 2}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      LogCapture log;
      List<Matio::Variable*> members;
      for (size_t m = 0; m < 3; ++m) {
        if (m == c.nameless) {
          size_t dims[2] = {1, 1};
          double one = 1.0;
          members.pushBackItem(
              new Matio::Variable(nullptr, Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &one, 0), true));
        } else {
          members.pushBackItem(file.createVariable(m ? "b" : "a", double(m)));
        }
      }
      EXPECT_EQ(file.createVariable("s", members), nullptr);
      EXPECT_EQ(log.count("MAT structure array \"s\" refused: a member has no name"), 1);
      for (Matio::Variable* m : members) {
        EXPECT_TRUE(m->isDestroyable());
        delete m;
      }
    }
  }
  EXPECT_EQ(variableNames(path), std::vector<std::string>());
}

// A text's dimensions bound it: UTF-8 data of more than four bytes a character is read only up
// to that bound, whatever the data element holds.
TEST(MatioFile, AUtf8TextIsCutToFourBytesACharacterOfItsDimensions) {
  ScratchDir dir;
  const std::string path = dir / "utf8.mat";
  struct Case {
    uint32_t rows, columns;
    std::string data;
    std::string read;
  } cases[] = {
      {1, 2, "abcdefghijkl", "abcdefgh"},
      {2, 2, std::string(20, 'x') + "yz", std::string(16, 'x')},
      {1, 1, "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2"},
      {1, 3, "abc", "abc"},
      {1, 3, "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string bytes =
        matFile(element(MAT_T_MATRIX, element(MAT_T_UINT32, u32(MAT_C_CHAR) + u32(0)) +
                                          element(MAT_T_INT32, u32(c.rows) + u32(c.columns)) +
                                          element(MAT_T_INT8, "t") + element(MAT_T_UTF8, c.data)));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    Matio::File file;
    ASSERT_EQ(file.open(Path(path.c_str()), Matio::FileModes::READ), STATUS_SUCCESS);
    Var text{file.getNextVar()};
    ASSERT_TRUE(text);
    String read;
    ASSERT_EQ(text->getData(read), STATUS_SUCCESS);
    EXPECT_EQ(std::string(read.get(), size_t(read.getCount())), c.read);
  }
}

// matio refuses a second variable of the same name in one file.
TEST(MatioFile, SaveReportsWhatMatioRefuses) {
  ScratchDir dir;
  Matio::File file;
  ASSERT_EQ(file.open(Path((dir / "dup.mat").c_str()), Matio::FileModes::WRITE), STATUS_SUCCESS);
  Var first{file.createVariable("x", 1.0)};
  Var second{file.createVariable("x", 2.0)};
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->save(), STATUS_SUCCESS);
  EXPECT_EQ(second->save(), STATUS_FAILURE);
}

}  // namespace
