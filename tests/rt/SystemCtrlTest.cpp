// System control: the memory's creation removes the model's log files of other days; the
// step-size command refuses steps it cannot run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/LinkTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "rt/SystemCtrl.h"
#include "rt/VexaSyncOs.h"

namespace {

TEST(SystemCtrl, OldLogFilesRemoved) {
  char tmpl[] = "/tmp/vx_logs_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"m_100_101010.log", true},   // today
      {"m_099_101010.log", true},   // yesterday
      {"m_097_101010.log", false},  // three days ago
      {"m_103_101010.log", false},  // two days ahead (year turned)
      {"m_400_101010.log", true},   // not a day of the year
      {"m_097_101010.txt", true},   // not a log
      {"other_097_1.log", true},    // another model
      {"mx_097_1.log", true},       // a model whose name starts the same
  };
  for (const auto& c : cases) std::fclose(std::fopen((dir + "/" + c.name).c_str(), "w"));
  VexaSystemCtrl_RemoveOldLogs(dir.c_str(), "m", 100);
  for (const auto& c : cases) EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) == 0, c.kept) << c.name;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

namespace {

using linktest::SysMem;

// The step-size command's reply and effect: a step that is not a positive number, or one
// below 20 us while the software timer paces the step, is refused with 22 and leaves the
// step as it was; a request too short to hold the step is refused the same way.
TEST(SystemCtrl, StepSizeRefusals) {
  VexaHostPrint_SetEcho(false);
  struct Case {
    const char* what;
    bool paced;
    float step;
    int32_t length;
    uint16_t result;
  } cases[] = {
      {"below the minimum, paced", true, 10e-6f, 11, 22},
      {"at the minimum, paced", true, 20e-6f, 11, 0},
      {"rounds up to the minimum", true, 19.6e-6f, 11, 0},
      {"below the minimum, not paced", false, 10e-6f, 11, 0},
      {"zero", false, 0.0f, 11, 22},
      {"negative", false, -0.001f, 11, 22},
      {"not a number", false, std::nanf(""), 11, 22},
      {"infinite", false, INFINITY, 11, 22},
      {"request too short", false, 0.002f, 9, 22},
  };
  sync_OSStruct timer{};
  sync_OSStruct* const savedTimer = sync_OS_ld;
  const int32_t savedClock = typeOfClock, savedSync = VexaSyncOS, savedSpeed = speedFactor;
  const double savedStep = calcStep;
  speedFactor = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SysMem m("step", 20);
    ASSERT_NE(m.mem, nullptr);
    typeOfClock = c.paced ? 3 : 1;
    VexaSyncOS = c.paced ? 1 : 0;
    sync_OS_ld = c.paced ? &timer : nullptr;
    calcStep = 0.001;
    uint8_t request[11] = {0, 0, 0, 0, 8, 0x34, 0x12};
    std::memcpy(request + 7, &c.step, 4);
    VexaSystemCtrl_Recv(nullptr, request, c.length);
    // One reply (among the prints): command 8, kind 0, the result, the request id echoed.
    std::vector<const uint8_t*> replies;
    for (uint32_t i = 0; i < m.u32(vexa_sys::kWriteIndex); ++i)
      if (hostpeer::getU16(m.slot(i) + vexa_sys::kFCode) == 8) replies.push_back(m.slot(i));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(hostpeer::getU16(replies[0] + vexa_sys::kFKind), 0);
    EXPECT_EQ(hostpeer::getU16(replies[0] + vexa_sys::kFValue), c.result);
    EXPECT_EQ(hostpeer::getU16(replies[0] + vexa_sys::kFCount), 0x1234);
    if (c.result == 0) EXPECT_NEAR(calcStep, c.step, 1e-6);
    else EXPECT_EQ(calcStep, 0.001);
  }
  sync_OS_ld = savedTimer;
  typeOfClock = savedClock;
  VexaSyncOS = savedSync;
  speedFactor = savedSpeed;
  calcStep = savedStep;
}

}  // namespace
