#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rt/ConfigNames.h"
#include "rt/ModelFiles.h"

namespace {

struct ModelFolder : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/vx_model_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    mkdir((dir + "Zqcommon").c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& relative, const std::string& text) {
    std::ofstream out(dir + relative, std::ios::binary);
    out << text;
  }
  void subsys(const std::string& text) { write("Zqcommon/m.subsys", text); }
};

// Names of an ordered list, up to its empty name.
std::vector<std::string> names(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

TEST_F(ModelFolder, AssignmentLookups) {
  subsys("models/sm\\,a,ext\\,1,3\n"
         "top/ss_zero,zero,0\n"
         "top/ss_word,word,7abc\n"
         "top/ss_neg,neg,-3\n"
         "a/b/sc_console,Console Ext\\\\,5\r\n"
         "top/ss_last,last, 9 \n");
  const char* m = "m";
  const char* f = dir.c_str();
  struct Case {
    const char* name;
    int node;
  } byName[] = {{"sm,a", 3}, {"ss_zero", -1}, {"ss_word", -1}, {"ss_neg", -1}, {"sc_console", 5}, {"ss_last", 9},
                {"SS_LAST", -1}, {"nope", -1}, {"models/sm,a", -1}};
  for (auto c : byName) EXPECT_EQ(SubSysNameToNodeID(m, f, c.name), c.node) << c.name;
  EXPECT_EQ(ExtSubSysNameToNodeID(m, f, "ext,1"), 3);
  EXPECT_EQ(ExtSubSysNameToNodeID(m, f, "Console Ext\\"), 5);
  EXPECT_EQ(ExtSubSysNameToNodeID(m, f, "zero"), -1);
  EXPECT_EQ(GetSysMasterNodeID(m, f), 3);
  char ext[64];
  EXPECT_EQ(GetConsoleExtName(m, f, ext, sizeof ext), 0);
  EXPECT_STREQ(ext, "Console Ext\\");
  char small[5];
  EXPECT_EQ(GetConsoleExtName(m, f, small, sizeof small), 0);
  EXPECT_STREQ(small, "Cons");

  EXPECT_EQ(SubSysNameToNodeID("other", f, "sm,a"), -1);
  EXPECT_EQ(GetSysMasterNodeID("other", f), -1);
  EXPECT_EQ(GetConsoleExtName("other", f, ext, sizeof ext), 13);
  EXPECT_EQ(SubSysNameToNodeID(m, nullptr, "sm,a"), -1);
}

TEST_F(ModelFolder, AssignmentScanEnds) {
  // An empty line or a line without separator ends the scan; an over-long line is skipped
  // whole (its tail is not read as a line); a line of exactly 511 characters still counts.
  std::string exact = "x/ss_exact," + std::string(511 - 13, 'e') + ",8";
  subsys(exact + "\n" + std::string(520, 'z') + "/ss_tail,t,4\n" + "y/sm_after,a,2\n" + "noseparator\n" + "y/sc_c,c,6\n");
  EXPECT_EQ(SubSysNameToNodeID("m", dir.c_str(), "ss_exact"), 8);
  EXPECT_EQ(SubSysNameToNodeID("m", dir.c_str(), "ss_tail"), -1);
  EXPECT_EQ(GetSysMasterNodeID("m", dir.c_str()), 2);
  EXPECT_EQ(SubSysNameToNodeID("m", dir.c_str(), "sc_c"), -1);
  char ext[8];
  EXPECT_EQ(GetConsoleExtName("m", dir.c_str(), ext, sizeof ext), 28676);

  subsys("x/ss_a,a,1\n\ny/sm_b,b,2\n");
  EXPECT_EQ(GetSysMasterNodeID("m", dir.c_str()), -1);
  subsys("y/sc_c\\,nosecond\n");
  EXPECT_EQ(GetConsoleExtName("m", dir.c_str(), ext, sizeof ext), 28676);
  subsys("y/sc_c,c\n");
  EXPECT_EQ(GetConsoleExtName("m", dir.c_str(), ext, sizeof ext), 28676);
  EXPECT_EQ(ExtSubSysNameToNodeID("m", dir.c_str(), "c"), -1);
}

TEST(ModelFileText, SeparatorsAndEscapes) {
  struct Case {
    const char* text;
    int separator;  // -1: none
    const char* unescaped;
  } cases[] = {{"a\\,b,c", 4, "a,bc"}, {"a\\\\,b", 3, "a\\b"}, {"abc\\", -1, "abc"}, {"plain", -1, "plain"},
               {",x", 0, "x"}, {"", -1, ""}};
  for (auto c : cases) {
    const char* s = FindSeparator(c.text);
    EXPECT_EQ(s ? static_cast<int>(s - c.text) : -1, c.separator) << c.text;
    std::string copy = c.text;
    // Without the separator itself: the whole text, unescaped in place.
    std::string noSep;
    for (size_t i = 0; i < copy.size(); ++i)
      if (static_cast<int>(i) != c.separator) noSep += copy[i];
    UnEscape(noSep.data(), noSep.data(), static_cast<int>(noSep.size()));
    EXPECT_STREQ(noSep.c_str(), c.unescaped) << c.text;
  }
  EXPECT_EQ(FindSeparator(nullptr), nullptr);
  char out[8];
  UnEscape(out, "ab\\cd", 3);  // the length counts source characters
  EXPECT_STREQ(out, "ab");

  struct PathCase {
    const char *name, *folder, *extension;
    int size;
    const char* path;
  } paths[] = {{"m", "/d/", ".subsys", 64, "/d/m.subsys"},   {"m", "/d", ".subsys", 64, "/d/m.subsys"},
               {"m", "C:\\d\\", ".x", 64, "C:\\d\\m.x"},     {"m", "", ".x", 64, "m.x"},
               {"model", "/d", ".subsys", 8, "/d/mode"}};
  for (auto c : paths) {
    char buffer[64];
    FilePathNameExt(c.name, c.folder, c.extension, buffer, c.size);
    EXPECT_STREQ(buffer, c.path);
  }
}

TEST(ModelFileText, ReadLine) {
  FILE* f = tmpfile();
  std::fputs("abc\n\nxyz", f);
  std::rewind(f);
  char buffer[4];
  EXPECT_EQ(readLine(f, buffer, 0), -1);
  EXPECT_EQ(readLine(f, buffer, 3), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(readLine(f, buffer, 4), 1);  // the rest of the line, then its newline
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(readLine(f, buffer, 4), 0);
  EXPECT_EQ(readLine(f, buffer, 4), 3);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(readLine(f, buffer, 4), 0);
  std::fclose(f);
}

std::string block(const char* type, const char* name) {
  return std::string("  Block {\n    BlockType\t\t") + type + "\n    Name\t\t\"" + name + "\"\n  }\n";
}

TEST_F(ModelFolder, OrderedSubsystemList) {
  write("m.mdl", "Model {\n" + block("SubSystem", "ss_b") + block("Gain", "sm_gain") + block("SubSystem", "sm_a") +
                     block("SubSystem", "Inner") + block("SubSystem", "sc") + block("SubSystem", "SC_c") +
                     block("SubSystem", "sm_z") + "}\n");
  char* list = reinterpret_cast<char*>(1);
  ASSERT_EQ(GetOrderedSubsysListFromMdl((dir + "m.mdl").c_str(), &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(names(list), (std::vector<std::string>{"sm_z", "sm_a", "ss_b", "SC_c"}));
  std::free(list);

  write("none.mdl", block("SubSystem", "Inner"));
  EXPECT_EQ(GetOrderedSubsysListFromMdl((dir + "none.mdl").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(GetOrderedSubsysListFromMdl((dir + "missing.mdl").c_str(), &list), -1);
  write("long.mdl", block("SubSystem", "ss_first") + std::string(1023, 'x') + "\n");
  EXPECT_EQ(GetOrderedSubsysListFromMdl((dir + "long.mdl").c_str(), &list), -2);
  EXPECT_EQ(list, nullptr);  // the list made before the bad line is not handed out
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening model file (" + dir +
                                                        "missing.mdl)\nInvalid file format. Please report error.\n");
  write("edge.mdl", std::string(1022, 'x') + "\n" + block("SubSystem", "ss_ok"));
  EXPECT_EQ(GetOrderedSubsysListFromMdl((dir + "edge.mdl").c_str(), &list), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"ss_ok"}));
  std::free(list);
}

TEST_F(ModelFolder, OrderedSubsystemListLimit) {
  // 110 names of 250 characters need 27610 bytes: the list stops before the name that does
  // not fit and still ends with its empty name inside the block.
  std::string text;
  for (int i = 0; i < 110; ++i) {
    std::string name = (i == 50 ? "sm_" : "ss_") + std::to_string(i);
    name += std::string(250 - name.size(), 'n');
    text += block("SubSystem", name.c_str());
  }
  write("big.mdl", text);
  char* list = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetOrderedSubsysListFromMdl((dir + "big.mdl").c_str(), &list), 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Subsys limit reached: please report error\n");
  ASSERT_NE(list, nullptr);
  auto got = names(list);
  EXPECT_EQ(got.size(), 101u);  // 101 * 251 = 25351; one more would reach 25600
  EXPECT_EQ(got.front().substr(0, 5), "sm_50");
  EXPECT_EQ(got.back().substr(0, 6), "ss_100");
  std::free(list);
}

TEST(ConfigNames, Getters) {
  struct Case {
    const char* (*getter)(uint16_t);
    uint16_t os;
    const char* name;  // null: none
  } cases[] = {
      {GetCompilationSection, 2, "Compilation"},      {GetCompilationSection, 3, nullptr},
      {GetCompilationSection, 7, "Compilation"},      {GetCompilationSection, 8, nullptr},
      {GetCompilationSection, 65535, nullptr},        {GetDriveMappingSection, 1, "DriveMapping_QNXNTO"},
      {GetDriveMappingSection, 3, nullptr},           {GetDriveMappingSection, 5, "DriveMapping_REDHAWK64"},
      {GetNodeMappingSection, 1, nullptr},            {GetNodeMappingSection, 6, "NodeMapping"},
      {GetUserEnvVarsSectionOLD, 3, "UserEnvVars_QNXNTO"}, {GetUserEnvVarsSectionOLD, 1, nullptr},
      {GetDevEnvNodeKey, 3, "DevEnvNode_QNXTO"},      {GetDevEnvNodeKey, 7, "DevEnvNode_PETALINUX"},
      {GetUseGlobalSettingsSection, 5, "Use_Global_Settings_REDHAWK"}, {GetUseGlobalSettingsSection, 3, nullptr},
      {GetCommonBinPath, 2, "common\\bin\\"},         {GetCommonBinPath, 4, "common/bin/"},
      {GetCommonBinPath, 0, nullptr},                 {GetDefaultPathRODIZO_ROOT, 2, "C:\\Vexa-rt\\Tembra\\"},
      {GetDefaultPathRODIZO_ROOT, 6, "/usr/rodizo/"}, {GetDefaultPathRODIZO_ROOT, 3, nullptr},
  };
  for (auto c : cases) {
    const char* got = c.getter(c.os);
    if (c.name)
      EXPECT_STREQ(got, c.name) << c.os;
    else
      EXPECT_EQ(got, nullptr) << c.os;
  }
  EXPECT_STREQ(GetEnvVarsSection(), "EnvVars");
  EXPECT_STREQ(GetUserEnvVarsSection(), "UserEnvVars");
  EXPECT_STREQ(GetTMFKey(), "TMF");
  EXPECT_STREQ(GetTLCKey(), "TLC");
  EXPECT_STREQ(GetRODIZO_ROOTKey(), "RODIZO_ROOT");
  EXPECT_STREQ(GetMATRIXX_ROOTKey(), "MATRIXX_ROOT");
  EXPECT_STREQ(GetMATLAB_ROOTKey(), "MATLAB_ROOT");

  struct Copy {
    int direction, step;
    uint16_t os;
    const char* name;
  } copies[] = {{0, 2, 9, "ExtraPutFilesComp"}, {1, 3, 0, "ExtraGetFilesLoad"}, {0, 1, 6, "ExtraPutFiles_Save_LINUX"},
                {1, 7, 5, "ExtraGetFiles_Save_REDHAWK64"}, {1, 1, 3, ""}, {2, 2, 6, ""}};
  for (auto c : copies) {
    char buffer[64] = "?";
    EXPECT_EQ(GetExtraFilesSectionEx(c.direction, c.step, c.os, buffer, sizeof buffer),
              static_cast<int>(std::strlen(c.name)));
    EXPECT_STREQ(buffer, c.name);
  }
  char small[6];
  EXPECT_EQ(GetOldExtraFilesSection(6, small, sizeof small), 16);  // "ExtraFiles_LINUX", cut
  EXPECT_STREQ(small, "Extra");
  char buffer[64] = "?";
  EXPECT_EQ(GetExtraTargetFilesSection(7, buffer, sizeof buffer), 26);
  EXPECT_STREQ(buffer, "ExtraTargetFiles_PETALINUX");
  EXPECT_EQ(GetOldExtraFilesSection(3, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

struct RootEnv : ::testing::Test {
  void TearDown() override {
    unsetenv("TEMBRA_ROOT");
    unsetenv("RODE");
  }
};

TEST_F(RootEnv, HostTembraRoot) {
  struct Case {
    const char* value;  // null: unset
    int size;
    const char* root;
  } cases[] = {{nullptr, 64, "/usr/rodizo/"}, {"/opt/t", 64, "/opt/t/"}, {"/opt/t/", 64, "/opt/t/"},
               {"C:\\t\\", 64, "C:\\t\\"},   {"", 64, "/usr/rodizo/"},   {"/opt/long", 8, "/opt/lo"},
               {"/opt/t", 7, "/opt/t"}};
  for (auto c : cases) {
    if (c.value)
      setenv("TEMBRA_ROOT", c.value, 1);
    else
      unsetenv("TEMBRA_ROOT");
    char buffer[64];
    EXPECT_STREQ(GetHostTembraRoot(buffer, c.size), c.root) << (c.value ? c.value : "unset");
  }
}

TEST_F(RootEnv, SetHostRoots) {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string expected = exe.parent_path().parent_path().parent_path().string() + "/";

  setenv("TEMBRA_ROOT", "/elsewhere/", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SetHostTembraRoot(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning, TEMBRA_ROOT env var had value /elsewhere/,\n"
                                                    "Current executable is in path " + expected +
                                                        "\nSetting to the latter\n");
  EXPECT_EQ(std::string(std::getenv("TEMBRA_ROOT")), expected);

  // The same value, or the same without its final "/", is set without a warning.
  for (std::string old : {expected, expected.substr(0, expected.size() - 1)}) {
    setenv("TEMBRA_ROOT", old.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetHostTembraRoot(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(std::getenv("TEMBRA_ROOT")), expected);
  }

  setenv("TEMBRA_ROOT", "/r", 1);
  unsetenv("RODE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(SetHostRode(), 0);
  EXPECT_STREQ(std::getenv("RODE"), "/r/Vedezezurad");
  setenv("RODE", "/old", 1);
  EXPECT_EQ(SetHostRode(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning, RODE env var had value /old,\n"
                                                    "Current executable is in path /r/Vedezezurad\n"
                                                    "Setting to the latter\n");
}

}  // namespace
