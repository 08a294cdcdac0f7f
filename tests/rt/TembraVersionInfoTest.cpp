// The version record: its fixed texts, NUL-padded to their field sizes, as the start-up prints
// them; and the started flag the blocks test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rtbase/RunState.h"
#include "rt/RtTestSupport.h"
#include "rt/TembraVersionInfo.h"

namespace {

// True when `field` holds `text` followed by NULs up to its end.
template <size_t N>
bool padded(const char (&field)[N], const char* text) {
  char expected[N] = {};
  std::strncpy(expected, text, N);
  return std::memcmp(field, expected, N) == 0;
}

TEST(TembraVersionInfo, RecordHoldsItsTextsPadded) {
  const TembraVersionInfoStruct* info = GetTembraVersionInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, GetTembraVersionInfo());
  EXPECT_TRUE(padded(info->tag, "Tembra information tag"));
  EXPECT_TRUE(padded(info->recordVersion, "v1.0"));
  EXPECT_TRUE(padded(info->platformVersion, "v2022.1.0.405"));
  EXPECT_TRUE(padded(info->build, "undefined"));
}

TEST(TembraVersionInfo, InitMarksTheExecutiveStarted) {
  tembrastruct = 0;
  tembrastructInit();
  EXPECT_EQ(tembrastruct.load(), 1);
  tembrastruct = 0;
}

// The model's start-up names the runtime with the record's version and build.
TEST(TembraVersionInfo, StartUpPrintsTheRecord) {
  rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.01", "0.001 3 77 0 1 2 127.0.0.1:1");
  const TembraVersionInfoStruct* info = GetTembraVersionInfo();
  const std::string line = std::string("libVexaR2021B.a : ") + info->platformVersion + " (build = " + info->build + ")";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  vxtest::dropRunFolder(r.dir);
}

}  // namespace
