// The data log: entry formatting limited to integer conversions, the choice of the latest
// entries in the ring, the limits on lists and entries, display and save, and a busy list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/VexaDataLog.h"
#include "rtbase/HostPrintPath.h"

namespace {

std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "entry N" numbers of the shown lines, in order.
std::vector<int> shown(const std::string& text) {
  std::vector<int> v;
  for (size_t at = text.find("--> entry "); at != std::string::npos; at = text.find("--> entry ", at + 1))
    v.push_back(std::atoi(text.c_str() + at + 10));
  return v;
}

class DataLog : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    VexaDataLogReset();
    VexaDataLogSetReaderWait(5000, 1);
  }
  void TearDown() override {
    VexaDataLogReset();
    VexaDataLogSetReaderWait(5000, 1);
    VexaHostPrint_SetEcho(true);
  }
  int filled(int capacity, int entries) {
    int index = VexaInitDataLog(capacity, "test");
    for (int n = 1; n <= entries; ++n) EXPECT_EQ(VexaAddDataLog(index, "entry %d", 1, n), 0);
    return index;
  }
};

// Model code writes the formats: only integer conversions take arguments, so a "%s" or "%n"
// never reads or writes through an integer.
TEST_F(DataLog, FormatHonoursIntegerConversionsOnly) {
  struct Case {
    const char* format;
    std::vector<int32_t> args;
    const char* expected;
  } cases[] = {
      {"entry %d", {5}, "entry 5"},
      {"%s and %n", {1, 2}, "%s and %n"},
      {"%f %p %e", {1, 2, 3}, "%f %p %e"},
      {"%d then %d", {1}, "1 then %d"},
      {"100%% %x %05u %-3d|", {255, 42, 7}, "100% ff 00042 7  |"},
      {"%hhd %hu %ld %lld %X", {257, 70000, -1, -5, 0xabc}, "1 4464 -1 -5 ABC"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"%*d %.*d", {3, 4}, "%*d %.*d"},
      {"%08.3d|%+i|%#o", {7, 3, 8}, "     007|+3|010"},
      {"tail %", {1}, "tail %"},
      {"%1000d", {1}, "%1000d"},
      {"%d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6 %d"},
  };
  for (const Case& c : cases) {
    char out[256];
    VexaDataLogFormat(out, sizeof out, c.format, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_STREQ(out, c.expected) << c.format;
  }
  char small[8];
  VexaDataLogFormat(small, sizeof small, "%d%d%d", std::vector<int32_t>{123, 456, 789}.data(), 3);
  EXPECT_STREQ(small, "1234567");
}

// Up to count of the latest entries, oldest first, never one twice.
TEST_F(DataLog, DisplayShowsTheLatestEntriesOldestFirst) {
  struct Case {
    int capacity, entries, count;
    std::vector<int> expected;
  } cases[] = {
      {4, 6, 4, {3, 4, 5, 6}},
      {5, 3, 10, {1, 2, 3}},
      {3, 5, 10, {3, 4, 5}},
      {4, 6, 2, {5, 6}},
      {4, 4, 4, {1, 2, 3, 4}},
      {4, 0, 4, {}},
      {4, 6, 0, {}},
  };
  for (const Case& c : cases) {
    VexaHostPrint_Clear();
    VexaDataLogReset();
    int index = filled(c.capacity, c.entries);
    VexaDisplayDataLog(index, c.count);
    std::string out = printed();
    SCOPED_TRACE(out);
    EXPECT_EQ(shown(out), c.expected);
    EXPECT_NE(out.find("Displaying up to " + std::to_string(c.count) + " from Data Log labelled : test"), std::string::npos);
    EXPECT_NE(out.find("Displayed " + std::to_string(c.expected.size()) + " entries"), std::string::npos);
  }
}

TEST_F(DataLog, SaveWritesPlainOrWithHeaders) {
  char dir[] = "/tmp/vx_datalog_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string plain = std::string(dir) + "/plain.txt", full = std::string(dir) + "/full.txt";
  int index = filled(4, 6);
  VexaSaveDataLog(index, 4, plain.c_str(), 1);
  EXPECT_EQ(fileText(plain), "entry 3\nentry 4\nentry 5\nentry 6\n");
  VexaSaveDataLog(index, 2, full.c_str(), 0);
  std::string text = fileText(full);
  EXPECT_EQ(text.rfind("Displaying up to 2 from Data Log labelled test\nDisplaying entries before step ", 0), 0u) << text;
  EXPECT_NE(text.find(") --> entry 5\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 19), "Displayed 2 entries");  // no line feed at the end
  std::string out = printed();
  EXPECT_NE(out.find("Saving up to 4 from Data Log labelled test"), std::string::npos);
  EXPECT_NE(out.find("Saved 4 entries"), std::string::npos);
  VexaHostPrint_Clear();
  std::string missing = std::string(dir) + "/no/such/folder.txt";
  VexaSaveDataLog(index, 4, missing.c_str(), 1);
  out = printed();
  EXPECT_NE(out.find("ERROR:   " " ZQ_SAVE_DATA_LOG could not open file " + missing), std::string::npos) << out;
  EXPECT_NE(out.find("Saved 0 entries"), std::string::npos);
  std::remove(plain.c_str());
  std::remove(full.c_str());
  rmdir(dir);
}

TEST_F(DataLog, LimitsOnEntriesAndLists) {
  EXPECT_EQ(VexaInitDataLog(1000001, "big"), -1);
  std::string out = printed();
  EXPECT_NE(out.find("VexaInitDataLog: number of list entries too large, max is 1000000"), std::string::npos);
  EXPECT_NE(out.find("VexaInitDataLog: model can run but no entries can be saved or displayed\n"), std::string::npos);
  // The largest list: entries are allocated free, nothing is written to them.
  int big = VexaInitDataLog(1000000, "big");
  EXPECT_EQ(big, 0);
  VexaCloseDataLog(big);
  EXPECT_EQ(VexaInitDataLog(0, "empty"), -1);
  VexaDataLogReset();
  VexaHostPrint_Clear();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(VexaInitDataLog(1, nullptr), i);
  EXPECT_EQ(VexaInitDataLog(1, "one too many"), -1);
  out = printed();
  EXPECT_NE(out.find("VexaInitDataLog: too many lists created, max is 256"), std::string::npos);
  EXPECT_NE(out.find("for exceeding lists"), std::string::npos);
  EXPECT_STREQ(ZqDataLog[0]->label, "No label");
}

TEST_F(DataLog, LabelsAreCutAndIndexesNotReused) {
  std::string longLabel(150, 'x');
  int a = VexaInitDataLog(2, longLabel.c_str());
  EXPECT_EQ(std::string(ZqDataLog[a]->label), std::string(99, 'x'));
  int b = VexaInitDataLog(2, "b");
  VexaCloseDataLog(a);
  EXPECT_EQ(VexaInitDataLog(2, "c"), b + 1);
  // A closed, unknown or -1 index: nothing added, nothing shown.
  VexaHostPrint_Clear();
  for (int index : {a, -1, 255, 256, 100000}) {
    EXPECT_EQ(VexaAddDataLog(index, "x %d", 1, 1), -1);
    VexaDisplayDataLog(index, 4);
    VexaSaveDataLog(index, 4, "/nonexistent/never", 1);
  }
  EXPECT_EQ(printed(), "");
  // Entries the list cannot hold.
  EXPECT_EQ(VexaAddDataLog(b, "seven %d", 7, 1, 2, 3, 4, 5, 6, 7), -1);
  EXPECT_EQ(VexaAddDataLog(b, "", 0), -1);
  EXPECT_EQ(VexaAddDataLog(b, nullptr, 0), -1);
  std::string longFormat(300, 'f');
  EXPECT_EQ(VexaAddDataLog(b, longFormat.c_str(), 0), 0);
  EXPECT_EQ(std::string(ZqDataLog[b]->entries[0].format), std::string(199, 'f'));
}

// While a reader holds the list the step thread's entry is dropped, and a second reader
// gives up after its tries without taking the list from the first.
TEST_F(DataLog, BusyListDropsEntriesAndTimesReadersOut) {
  int index = filled(4, 2);
  ZqDataLog[index]->busy.store(1);
  EXPECT_EQ(VexaAddDataLog(index, "entry %d", 1, 3), -1);
  VexaDataLogSetReaderWait(3, 1);
  VexaDisplayDataLog(index, 4);
  VexaSaveDataLog(index, 4, "/tmp/vx_datalog_never_written", 1);
  std::string out = printed();
  EXPECT_NE(out.find("ZQ_DISPLAY_DATA_LOG Timed out because log is used by another thread"), std::string::npos);
  EXPECT_NE(out.find("Displayed 0 entries"), std::string::npos);
  EXPECT_NE(out.find("ZQ_SAVE_DATA_LOG Timed out because log is used by another thread"), std::string::npos);
  EXPECT_NE(out.find("Saved 0 entries"), std::string::npos);
  EXPECT_NE(access("/tmp/vx_datalog_never_written", F_OK), 0);
  EXPECT_EQ(ZqDataLog[index]->busy.load(), 1);
  ZqDataLog[index]->busy.store(0);
  VexaHostPrint_Clear();
  VexaDisplayDataLog(index, 4);
  EXPECT_EQ(shown(printed()), (std::vector<int>{1, 2}));
}

}  // namespace
