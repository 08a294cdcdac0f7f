// Prints that reach the system slots from elsewhere: another process's prints through the
// registered system-control memory, and the framework log's lines, kept and live.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/SystemNotify.h"
#include "comm/SystemSlots.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/VexaPrint.h"
#include "system/core/Log.h"

using linktest::SysMem;

namespace {

std::vector<std::string> texts(const SysMem& m) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < m.u32(vexa_sys::kWriteIndex); ++i) v.push_back(m.text(i));
  return v;
}

void put32(uint8_t* mem, size_t offset, uint32_t v) { std::memcpy(mem + offset, &v, 4); }

// Another process registers to the subsystem's memory and prints into its slots, after the
// subsystem's own records; unregistering leaves the memory to its creator. A memory that does
// not exist or is too small for this process's slot limit is refused.
TEST(SystemRegister, PrintsOfAnotherProcessLandInTheSlots) {
  VexaHostPrint_SetEcho(false);
  unsetenv("VEXA_PRINT_MAX");
  EXPECT_EQ(VexaSystemCtrl_Register("vx_test_no_such_memory"), -1);
  {
    SysMem small("register_small", 20);  // this process's limit is 2005
    EXPECT_EQ(VexaSystemCtrl_Register(small.name.c_str()), -1);
  }

  SysMem m("register", vexa_sys::kDefaultLimit);
  ASSERT_EQ(VexaSysPrint("own", 3), 0);
  ASSERT_EQ(VexaSystemCtrl_Register(m.name.c_str()), 0);
  EXPECT_NE(VexaSysMem_Current(), m.mem);  // a mapping of its own, as in another process
  EXPECT_EQ(VexaSysPrint("other 1", 7), 0);
  EXPECT_EQ(VexaSystemCtrl_Notify(9, 0, nullptr, 1), 0);
  EXPECT_EQ(VexaSysPrint("other 2", 7), 0);
  EXPECT_EQ(VexaSystemCtrl_UnRegister(m.name.c_str()), 0);
  EXPECT_EQ(VexaSysMem_Current(), nullptr);
  EXPECT_EQ(texts(m), (std::vector<std::string>{"own", "other 1", "", "other 2"}));
  EXPECT_EQ(hostpeer::getU16(m.slot(2) + vexa_sys::kFCode), 9);
  // The creator still has its memory, and its name.
  int fd = -1;
  uint8_t* again = VexaSysMem_Open(m.name.c_str(), vexa_sys::kDefaultLimit, &fd);
  EXPECT_NE(again, nullptr);
  VexaSysMem_Close(m.name.c_str(), again, fd, 0);
  VexaSysMem_Use(m.mem);
}

// A subsystem whose memory holds more slots than this process's limit: its prints use every
// slot of it, the last ones included.
TEST(SystemRegister, MemoryWithMoreSlotsThanTheLimit) {
  VexaHostPrint_SetEcho(false);
  unsetenv("VEXA_PRINT_MAX");
  const uint32_t slots = vexa_sys::kDefaultLimit + 100;
  SysMem m("register_big", slots);
  ASSERT_NE(m.mem, nullptr);
  // All but the last few slots were written and sent already.
  const uint32_t at = slots - 3;
  put32(m.mem, vexa_sys::kWriteIndex, at);
  put32(m.mem, vexa_sys::kReadIndex, at);
  put32(m.mem, vexa_sys::kUsed, at);
  put32(m.mem, vexa_sys::kReleased, slots + at);
  ASSERT_EQ(VexaSystemCtrl_Register(m.name.c_str()), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(VexaSysPrint(("late " + std::to_string(i)).c_str(), 6), 0) << i;
  EXPECT_EQ(VexaSystemCtrl_UnRegister(m.name.c_str()), 0);
  EXPECT_EQ(m.text(at), "late 0");
  EXPECT_EQ(m.text(slots - 1), "late 2");
  EXPECT_EQ(m.text(0), "late 3");
  VexaSysMem_Use(m.mem);
}

// A memory whose header does not describe its size is refused rather than written past.
TEST(SystemRegister, InconsistentHeaderRefused) {
  SysMem m("register_bad", vexa_sys::kDefaultLimit);
  put32(m.mem, vexa_sys::kSlotAreaSize, vexa_sys::kSlotBytes * (vexa_sys::kDefaultLimit + 1000));
  EXPECT_EQ(VexaSystemCtrl_Register(m.name.c_str()), -1);
  put32(m.mem, vexa_sys::kSlotAreaSize, vexa_sys::kSlotBytes * vexa_sys::kDefaultLimit);
}

// The framework's log: the lines kept before the redirection are replayed as prints, in order,
// each with its own time stamp and the blank prefix; the kept ring stops. Afterwards its
// warnings and errors go out as prints with their prefixes, and debug lines only below the
// "always" threshold.
TEST(FrameworkLog, KeptLinesReplayedThenLiveLines) {
  VexaHostPrint_SetEcho(false);
  const int32_t savedLevel = global_print_level;
  struct Case {
    const char* what;
    int32_t level;
    std::vector<std::string> expected;
  } cases[] = {
      {"always",
       VEXA_PRINT_ALWAYS,
       {"           kept 1\n", "           kept 2\n", "WARNING:   live warning\n", "ERROR:     live error\n"}},
      {"debug", VEXA_PRINT_ALWAYS - 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SysMem m("framework_log", vexa_sys::kDefaultLimit);
    global_print_level = c.level;
    Log::initializeMemDumpLogger();
    const int before = Log::getKeptCount();
    Log::info("kept %0", 1);
    Log::info("kept %0", 2);
    ASSERT_EQ(Log::getKeptCount(), before + 2);
    const unsigned long long stamp = Log::getKept(before + 1)->uptimeMs;
    registerToRTLogSystemAndSetLogTransferMgr();
    Log::warning("live warning");
    Log::error("live error");
    Log::debug("live debug");
    EXPECT_EQ(Log::getKeptCount(), before + 2);  // no longer kept
    std::vector<std::string> lines = texts(m);
    // The replay covers whatever was kept before: the test's lines are the last kept ones.
    if (c.level == VEXA_PRINT_ALWAYS) {
      ASSERT_GE(lines.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), c.expected);
    } else {
      ASSERT_GE(lines.size(), 5u);
      char replayed[64];
      std::snprintf(replayed, sizeof replayed, " [ %10.3f ]            kept 2\n", static_cast<double>(stamp) * 0.001);
      EXPECT_EQ(lines[lines.size() - 4], replayed);
      EXPECT_NE(lines[lines.size() - 3].find("WARNING:   live warning"), std::string::npos);
      EXPECT_NE(lines[lines.size() - 2].find("ERROR:     live error"), std::string::npos);
      EXPECT_NE(lines[lines.size() - 1].find("           live debug"), std::string::npos);
    }
    Log::removeAllDelegates();
    bFromModelExec = 0;
  }
  global_print_level = savedLevel;
}

}  // namespace
