#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "rtbase/Clock.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RtBaseTestSupport.h"
#include "rtbase/VexaPrint.h"

namespace {

class Print : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    savedLevel = global_print_level;
  }
  void TearDown() override {
    global_print_level = savedLevel;
    VexaIntDisabled = 0;
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> v;
    for (int i = 0; i < VexaHostPrint_Count(); ++i) v.emplace_back(VexaHostPrint_Line(i));
    return v;
  }
  int savedLevel = 4;
};

const char* kFile = "/src/rt/SomeRuntimeUnit.cpp";

TEST_F(Print, ThresholdDecidesWhichClassesPrint) {
  struct Case {
    int threshold;
    int level;
    bool printed;
  } cases[] = {{4, 4, true}, {4, 3, false}, {4, 2, false}, {4, 1, false}, {3, 4, true}, {3, 3, true},
               {3, 2, false}, {2, 2, true}, {2, 1, false}, {1, 1, true}};
  for (auto c : cases) {
    VexaHostPrint_Clear();
    global_print_level = c.threshold;
    VexaPrintClass(c.level, VEXA_PREFIX_NONE, kFile, "message");
    EXPECT_EQ(VexaHostPrint_Count(), c.printed ? 1 : 0) << "threshold " << c.threshold << " level " << c.level;
  }
}

TEST_F(Print, LineFormatsPerThreshold) {
  global_print_level = 4;
  VEXA_WARNING("disk %d", 3);
  VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_ERROR, kFile, "bad");
  VexaPrintDebug(VEXA_PREFIX_NONE, "Exactly20CharsLong.c", "with source");
  VexaPrintDebug("", "ALongerSourceNameThan20.cpp", "cut");
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARNING:  disk 3\n", "ERROR:    bad\n",
                                               "         Exactly20CharsLong.c : with source\n",
                                               "ALongerSourceNameTha : cut\n"}));

  VexaHostPrint_Clear();
  global_print_level = 3;
  VexaPrintCpuMHz = 1000;
  VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_WARNING, kFile, "disk %d", 3);
  VexaPrintDebug(VEXA_PREFIX_ERROR, "", "no source");
  VexaPrintCpuMHz = 0;
  VexaPrintDebug(VEXA_PREFIX_NONE, "x.c", "no clock");
  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\[ +\d+\.\d{3} \] WARNING: SomeRuntimeUnit\.cpp  : disk 3\n)")))
      << got[0];
  EXPECT_EQ(got[0].find(']'), 13u);  // "[ " + 10 characters + " ]"
  EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(\[ +\d+\.\d{3} \] ERROR:    no source\n)"))) << got[1];
  EXPECT_EQ(got[2], "[      0.000 ]          x.c                  : no clock\n");
}

TEST_F(Print, LinesAreCutToOneRecord) {
  std::string longText(2000, 'x');
  VexaPrint("%s", longText.c_str());
  VexaPrintDebug(VEXA_PREFIX_ERROR, "", "%s", longText.c_str());
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 511u);
  EXPECT_EQ(got[1].size(), 511u);
  EXPECT_EQ(got[1].rfind("ERROR:    xxx", 0), 0u);
}

TEST_F(Print, NullFormatsAndDisabledInterrupts) {
  VexaPrint(nullptr);
  VexaPrintDebug(VEXA_PREFIX_ERROR, "", nullptr);
  EXPECT_EQ(VexaHostPrint_Count(), 0);
  VexaIntDisabled = 1;
  VexaPrint("plain\n");
  VexaPrintDebug(VEXA_PREFIX_NONE, "", "information");
  VexaPrintDebug(VEXA_PREFIX_WARNING, "", "warning");
  VexaPrintDebug(VEXA_PREFIX_ERROR, "", "error");
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARNING:  warning\n", "ERROR:    error\n"}));
}

TEST_F(Print, ErrorCodeTable) {
  char buf[1024];
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "Invalid error code was provided to ERROR_STATUS"},
               {51, "Invalid error code was provided to ERROR_STATUS"},
               {-3, "Invalid error code was provided to ERROR_STATUS"},
               {1, "Shared-memory error "},
               {20, "Overruns detected "},
               {24, "Cannot register function"},
               {34, "Cannot find/invalid structure of *.io and *.states files  "},
               {36, "Resource unavailable; please try again "},
               {38, "Invalid time while running maneuver in Harvo "},
               {46, "Block set error status. "},
               {49, "SNAPSHOT initialization error. "}};
  for (auto c : cases) {
    EXPECT_EQ(FindErrorString(c.code, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, c.text) << c.code;
  }
  for (int code = 1; code <= 49; ++code) {
    if (code == 37) continue;
    FindErrorString(code, buf, sizeof buf);
    std::string t = buf;
    ASSERT_FALSE(t.empty()) << code;
    EXPECT_EQ(t.back() == ' ', code != 24) << code;
  }
  FindErrorString(1, buf, 8);
  EXPECT_STREQ(buf, "Shared-");
}

TEST_F(Print, FirstErrorWinsAndIsPrinted) {
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    double step = 0;
    VexaActualStep = &step;
    if (VexaGetErrorStatus() != 0 || VexaGetSourceError() != nullptr) return false;
    VexaPrintErrorStatus();
    if (VexaHostPrint_Count() != 0) return false;
    VexaSetErrorStatus(20, "Timer");
    VexaSetErrorStatus(2, "X");
    VexaSetErrorStatusMsg(24, "VexaInit", "ignored");
    if (VexaGetErrorStatus() != 20 || std::string(VexaGetSourceError()) != "Timer") return false;
    VexaHostPrint_Clear();
    VexaPrintErrorStatus();
    return VexaHostPrint_Count() == 1 &&
           std::string(VexaHostPrint_Line(0)) == "ERROR:    [0] Error code 20 from Timer.  Overruns detected \n";
  }));
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    double step = 42;
    VexaActualStep = &step;
    VexaSetErrorStatusMsg(24, "VexaInit", "Unable to access the acquisition service");
    if (std::string(VexaHostPrint_Line(0)) != "ERROR:    [42] ERROR_STATUS\n") return false;
    VexaHostPrint_Clear();
    VexaPrintErrorStatus();
    char buf[64];
    FindErrorString(3, buf, sizeof buf);  // the message replaces every code's text
    return std::string(VexaHostPrint_Line(0)) ==
               "ERROR:    [42] Error code 24 from VexaInit.  Unable to access the acquisition service\n" &&
           std::string(buf) == "Unable to access the acquisition service";
  }));
  // Code 0 means "no error" and is never recorded.
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    VexaSetErrorStatus(0, "zero");
    VexaSetErrorStatus(5, "five");
    return VexaGetErrorStatus() == 5;
  }));
}

TEST_F(Print, SilencingRedirectsTheStandardStreams) {
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    unsetenv("DISPLAY_PRINTF");
    VexaEnableDisablePrintf(1);
    char out[64] = {}, err[64] = {}, in[64] = {};
    ssize_t a = readlink("/proc/self/fd/1", out, sizeof out - 1);
    ssize_t b = readlink("/proc/self/fd/2", err, sizeof err - 1);
    ssize_t c = readlink("/proc/self/fd/0", in, sizeof in - 1);
    return a > 0 && b > 0 && c > 0 && std::string(out) == "/dev/null" && std::string(err) == "/dev/null" &&
           std::string(in) == "/dev/null" && displayPrintfEnabled == 0 &&
           std::string(VexaHostPrint_Line(0)) == "          Display of standard output will be disabled\n";
  }));
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    setenv("DISPLAY_PRINTF", "on", 1);
    VexaEnableDisablePrintf(1);
    char out[64] = {};
    ssize_t a = readlink("/proc/self/fd/1", out, sizeof out - 1);
    return a > 0 && std::string(out) != "/dev/null" && displayPrintfEnabled == 1;
  }));
}

}  // namespace
