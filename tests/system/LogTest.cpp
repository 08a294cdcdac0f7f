#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "system/core/Globals.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"

namespace {
struct Capture : Log::DelegateRecord {
  std::vector<std::pair<int, std::string>> lines;
  Status write(int level, unsigned, const char* text) override {
    lines.emplace_back(level, text);
    return STATUS_SUCCESS;
  }
};
}  // namespace

TEST(Log, RoutesByLevelMaskAndFormats) {
  Capture c;
  Log::delegateRegister("capture", &c);
  Log::enable("capture", "*", Log::WARNING | Log::ERROR);
  Log::info("hidden %0", 1);
  Log::warning("value %0 of %1", 3, String("x"));
  Log::errorNoEnter("raw");
  Status s = VX_REPORT(-1, "open(file)");
  EXPECT_EQ(s, -1);
  Log::delegateUnregister("capture");
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_EQ(c.lines[0], (std::pair<int, std::string>{Log::WARNING, "value 3 of x\n"}));
  EXPECT_EQ(c.lines[1].second, "raw");
  EXPECT_NE(c.lines[2].second.find("LogTest.cpp("), std::string::npos);
  EXPECT_NE(c.lines[2].second.find(": open(file) failed\n"), std::string::npos);
}

// With no delegate, a user sees plain warnings and errors; the trace of a failing step (file,
// line, signature) stays off standard error unless VX_LOG_MASK asks for it.
TEST(Log, StandardErrorShowsPlainErrorsAndNoTraceByDefault) {
  if (std::getenv("VX_LOG_MASK")) GTEST_SKIP() << "VX_LOG_MASK is set";
  testing::internal::CaptureStderr();
  Log::warning("plain %0", 1);
  Log::error("refused %0", String("x"));
  EXPECT_EQ(VX_REPORT(-1, "open(file)"), -1);
  Log::info("hidden");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain 1\nrefused x\n");
}

TEST(Log, KeepsTheLastEntriesInMemory) {
  Log::initializeMemDumpLogger();
  for (int i = 0; i < 5000; ++i) Log::debug("entry %0", i);
  Log::stopMemDumpLogger();
  ASSERT_EQ(Log::getKeptCount(), 4096);
  EXPECT_STREQ(Log::getKept(4095)->text.get(), "entry 4999\n");
  EXPECT_STREQ(Log::getKept(0)->text.get(), "entry 904\n");
}

TEST(Globals, FirstWriterWins) {
  Globals* g = Globals::getInstance();
  ASSERT_NE(g, nullptr);
  int a = 1, b = 2;
  EXPECT_EQ(g->get("test-key"), nullptr);
  EXPECT_EQ(g->set("test-key", &a), &a);
  EXPECT_EQ(g->set("test-key", &b), &a);
  EXPECT_EQ(g->get("test-key"), &a);
}

TEST(Memory, CreateNewIsAlignedAndChecksOverflow) {
  void* p = createNew(24, 3, "test", __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
  Memory::release(p);
  EXPECT_EQ(createNew(size_t(1) << 62, 8, "huge", __FILE__, __LINE__), nullptr);
}
