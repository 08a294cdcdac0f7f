// Run-time arrays as blocks read and make them: text parameters rounded and cut to the buffer,
// character matrices column after column, the shapes the creators refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simulink/RtMx.h"

namespace {

std::vector<double> contents(const void* block) {
  const double* d = static_cast<const double*>(block);
  const size_t count = static_cast<size_t>(d[0]) * static_cast<size_t>(d[1]);
  return std::vector<double>(d, d + 2 + count);
}

TEST(TextParameter, CharactersAreRoundedAndCutToTheBuffer) {
  auto param = [](double rows, double cols, std::vector<double> codes) {
    std::vector<double> p{rows, cols};
    p.insert(p.end(), codes.begin(), codes.end());
    return p;
  };
  struct Case {
    const char* what;
    std::vector<double> parameter;
    int size;
    const char* text;
    int cut;
  } cases[] = {
      {"whole text", param(1, 3, {65, 66, 67}), 8, "ABC", 0},
      {"exactly room for the NUL", param(1, 3, {65, 66, 67}), 4, "ABC", 0},
      {"one character short", param(1, 3, {65, 66, 67}), 3, "AB", 1},
      {"room for the NUL only", param(1, 2, {65, 66}), 1, "", 1},
      {"rounded to the nearest code", param(1, 3, {64.6, 66.4, 66.5}), 8, "ABC", 0},
      {"empty", param(0, 0, {}), 8, "", 0},
      {"column-wise matrix", param(2, 2, {104, 105, 33, 46}), 8, "hi!.", 0},
      {"five into five", param(1, 5, {72, 101, 108, 108, 111}), 5, "Hell", 1},
      {"five into six", param(1, 5, {72, 101, 108, 108, 111}), 6, "Hello", 0},
      {"half rounds up", param(1, 2, {65.4, 65.5}), 8, "AB", 0},
      // Stored dimensions that are no count give no characters rather than undefined code.
      {"negative rows", param(-1, 3, {65, 66, 67}), 8, "", 0},
      {"rows not a number", param(NAN, 3, {65, 66, 67}), 8, "", 0},
      {"codes no int holds", param(1, 2, {1e300, -1e300}), 8, "", 0},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c.cut, rt_mxGetString(c.parameter.data(), buffer, c.size)) << c.what;
    EXPECT_STREQ(c.text, buffer) << c.what;
    EXPECT_EQ('x', buffer[std::max(c.size, int(std::strlen(buffer)) + 1)]) << c.what << ": written past the buffer";
  }
}


TEST(RunTimeArrays, CreatorsLayOutTheirValuesColumnAfterColumn) {
  const char* texts[] = {"ab", "xyz"};
  void* chars = rt_mxCreateCharMatrixFromStrings(2, texts);
  ASSERT_NE(chars, nullptr);
  EXPECT_EQ(contents(chars), (std::vector<double>{2, 3, 'a', 'x', 'b', 'y', 0.0, 'z'}));
  char text[8];
  EXPECT_EQ(rt_mxGetString(chars, text, sizeof text), 0);
  EXPECT_EQ(std::memcmp(text, "axby\0z", 7), 0);  // the padding reads as a NUL
  void* copy = rt_mxDuplicateArray(chars);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(contents(copy), contents(chars));
  std::free(copy);
  std::free(chars);

  const char* high[] = {"\xc8"};
  void* signedChars = rt_mxCreateCharMatrixFromStrings(1, high);
  EXPECT_EQ(contents(signedChars), (std::vector<double>{1, 1, -56}));
  std::free(signedChars);
  void* none = rt_mxCreateCharMatrixFromStrings(0, nullptr);
  EXPECT_EQ(contents(none), (std::vector<double>{0, 0}));
  std::free(none);

  void* empty = rt_mxCreateString("");
  EXPECT_EQ(contents(empty), (std::vector<double>{1, 0}));
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(rt_mxGetString(empty, text, sizeof text), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], 'x');
  std::free(empty);
  void* unsignedChars = rt_mxCreateString("\xc8" "A");
  EXPECT_EQ(contents(unsignedChars), (std::vector<double>{1, 2, 200, 'A'}));
  const int* dims = rt_mxGetDimensions(unsignedChars);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 2);
  std::free(unsignedChars);

  void* zeros = rt_mxCreateDoubleMatrix(2, 2, 0);
  EXPECT_EQ(contents(zeros), (std::vector<double>{2, 2, 0, 0, 0, 0}));
  std::free(zeros);
  const int two[] = {3, 1}, three[] = {1, 1, 1};
  void* numeric = rt_mxCreateNumericArray(2, two, 6, 0);
  EXPECT_EQ(contents(numeric), (std::vector<double>{3, 1, 0, 0, 0}));
  std::free(numeric);
  EXPECT_EQ(rt_mxCreateNumericArray(3, three, 6, 0), nullptr);
  EXPECT_EQ(rt_mxCreateNumericArray(2, two, 6, 1), nullptr);
  EXPECT_EQ(rt_mxCreateNumericArray(2, two, 7, 0), nullptr);
  EXPECT_EQ(rt_mxCreateDoubleMatrix(1, 1, 1), nullptr);
  EXPECT_EQ(rt_mxGetEps(), std::ldexp(1.0, -52));
}

}  // namespace
