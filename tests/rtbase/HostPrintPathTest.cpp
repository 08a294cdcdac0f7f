// The print path below the host link: without a sink the lines are only kept here; a sink
// gets every line and is asked to send at once only for the prints that must reach the host
// at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtbase/HostPrintPath.h"
#include "rtbase/VexaPrint.h"

namespace {

std::vector<std::string> sunk;
int sends = 0;
int immediateFlag = 0;
int queueResult = 0;
int queue(const char* text, int length) {
  sunk.emplace_back(text, static_cast<size_t>(length));
  return queueResult;
}
int immediate() { return immediateFlag; }
void sendNow() { ++sends; }
const VexaHostPrintSink kSink{queue, immediate, sendNow};

struct PrintPath : ::testing::Test {
  int savedLevel = 4;
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    sunk.clear();
    sends = 0;
    immediateFlag = 0;
    queueResult = 0;
    savedLevel = global_print_level;
    global_print_level = VEXA_PRINT_ALWAYS;
    bFromModelExec = 1;  // as in a model executable, where prints may go out at once
  }
  void TearDown() override {
    VexaHostPrint_SetSink(nullptr);
    global_print_level = savedLevel;
    bFromModelExec = 0;
    VexaPrintHandleRequestImmediately = 0;
  }
  static std::vector<std::string> kept() {
    std::vector<std::string> v;
    for (int i = 0; i < VexaHostPrint_Count(); ++i) v.emplace_back(VexaHostPrint_Line(i));
    return v;
  }
};

TEST_F(PrintPath, WithoutASinkLinesAreOnlyKept) {
  VexaHostPrint_SetSink(nullptr);
  VexaPrintHandleRequestImmediately = 1;
  VEXA_ERROR("no host %d", 1);
  VexaPrint("plain\n");
  VexaSetErrorStatus(0, "nowhere");  // code 0 records nothing but still prints
  EXPECT_EQ(VexaHostPrint_ImmediateEnabled(), 0);
  VexaHostPrint_SendNow();
  EXPECT_EQ(kept(), (std::vector<std::string>{"ERROR:    no host 1\n", "plain\n", "ERROR:    [0] ERROR_STATUS\n"}));
  EXPECT_TRUE(sunk.empty());
  EXPECT_EQ(sends, 0);
}

TEST_F(PrintPath, ASinkGetsEveryLineAndSendsAtOnceWhenAsked) {
  struct Case {
    const char* what;
    bool error;          // an error line, else a plain notice
    int handleAtOnce;    // VexaPrintHandleRequestImmediately
    int hostLinkUp;      // the sink's immediate flag
    int queued;          // what the sink's queue answers
    int sends;
  } cases[] = {
      {"notice stays queued", false, 0, 1, 0, 0},
      {"error goes out at once", true, 0, 1, 0, 1},
      {"notice asked out at once", false, 1, 1, 0, 1},
      {"host link not up yet", true, 0, 0, 0, 0},
      {"line dropped by the sink", true, 0, 1, -1, 0},
  };
  VexaHostPrint_SetSink(&kSink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexaHostPrint_Clear();
    sunk.clear();
    sends = 0;
    VexaPrintHandleRequestImmediately = c.handleAtOnce;
    immediateFlag = c.hostLinkUp;
    queueResult = c.queued;
    if (c.error) VEXA_ERROR("line");
    else VEXA_NOTICE("line");
    const std::string expected = c.error ? "ERROR:    line\n" : "          line\n";
    EXPECT_EQ(sunk, std::vector<std::string>{expected});
    EXPECT_EQ(kept(), std::vector<std::string>{expected});
    EXPECT_EQ(sends, c.sends);
  }
}

}  // namespace
