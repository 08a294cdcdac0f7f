#include <gtest/gtest.h>

#include <vector>

#include "RtTestSupport.h"
#include "comm/VexaSnapshot.h"
#include "rtbase/HostPrintPath.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

// One merge partner's record with a state code.
Union_Status record(uint32_t code) {
  Union_Status s{};
  setStatusCode(s, code);
  return s;
}

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaResetExecutiveState();
    VexaHostPrint_SetEcho(false);
    StatusLocal = StatusRequest = StatusAcqSync = Union_Status{};
    for (int32_t& p : previousState) p = CODE_PAUSE;
    nbSubSys = 1;
    VexaMaster = 1;
  }
  void TearDown() override { VexaHostPrint_SetEcho(true); }
  // Starts from a given state whose code both words carry.
  void from(int32_t state, uint32_t code) {
    VexaExecState = lastVexaExecState = state;
    setStatusCode(StatusLocal, code);
    setStatusCode(StatusRequest, code);
    ButtonCommand = 0;
  }
  // A running master of two, whose slave's record was seen executing.
  void runningMasterOfTwo() {
    nbSubSys = 2;
    from(VEXA_STATE_RUN, CODE_EXECUTE);
    previousState[1] = CODE_EXECUTE;
  }
};

// A single subsystem: each request is applied by the one merge; reset is never undone.
TEST_F(Merge, SingleSubsystemRequests) {
  struct Step {
    int32_t button;
    int32_t state;
  };
  const std::vector<Step> steps = {
      {CODE_PAUSE, VEXA_STATE_PAUSE}, {CODE_EXECUTE, VEXA_STATE_RUN},  {CODE_NONE, VEXA_STATE_RUN},
      {CODE_SINGLE_STEP, VEXA_STATE_SINGLE_STEP}, {CODE_PAUSE, VEXA_STATE_PAUSE}, {CODE_RESET, VEXA_STATE_RESET},
      {CODE_EXECUTE, VEXA_STATE_RESET}, {CODE_PAUSE, VEXA_STATE_RESET},
  };
  from(VEXA_STATE_PAUSE, CODE_PAUSE);
  rttest::SystemSlots slots;
  for (size_t i = 0; i < steps.size(); ++i) {
    ButtonCommand = steps[i].button;
    UpdateStatusGlobal(&StatusLocal, nullptr);
    EXPECT_EQ(VexaExecState, steps[i].state) << "merge " << i;
    EXPECT_EQ(ButtonCommand, 0) << "a master consumes its request";
  }
  EXPECT_EQ(statusCode(StatusRequest), CODE_RESET);
  // Run and single step notify 9, pause 7; the reset notifies nothing.
  EXPECT_EQ(slots.codes(-1), (std::vector<int>{9, 9, 7}));
}

// The model's stop request (code 6 in the request word) ends in state 6; an error before it
// wins, and neither is overridden by a later execute.
TEST_F(Merge, ModelStopAndErrorEndTheRun) {
  from(VEXA_STATE_RUN, CODE_EXECUTE);
  setStatusCode(StatusRequest, CODE_MODEL_STOP);
  UpdateStatusGlobal(&StatusLocal, nullptr);
  EXPECT_EQ(VexaExecState, VEXA_STATE_MODEL_STOP);
  ButtonCommand = CODE_EXECUTE;
  UpdateStatusGlobal(&StatusLocal, nullptr);
  EXPECT_EQ(VexaExecState, VEXA_STATE_MODEL_STOP);

  EXPECT_TRUE(rttest::inChild([this] {
    from(VEXA_STATE_RUN, CODE_EXECUTE);
    VexaSetErrorStatus(20, "Timer");
    ButtonCommand = CODE_EXECUTE;
    UpdateStatusGlobal(&StatusLocal, nullptr);
    if (VexaExecState != VEXA_STATE_STOP || statusCode(StatusRequest) != CODE_STOP_ERROR) return false;
    // Reset still wins over the error: the process is being closed.
    ButtonCommand = CODE_RESET;
    UpdateStatusGlobal(&StatusLocal, nullptr);
    UpdateStatusGlobal(&StatusLocal, nullptr);
    return VexaExecState == VEXA_STATE_RESET;
  }));
}

// A master of two subsystems: its own words take effect one merge later; a slave's pause
// pauses it once, and the same pause repeated after the resume does not pause it again.
TEST_F(Merge, MasterPausesOnceForARepeatedSlavePause) {
  runningMasterOfTwo();
  Union_Status slave = record(CODE_PAUSE);
  const unsigned list[] = {1, 0};
  struct Step {
    int32_t button;
    int32_t state;
  };
  const std::vector<Step> steps = {
      {0, VEXA_STATE_RUN},  // the slave's pause is published
      {0, VEXA_STATE_PAUSE},
      {CODE_EXECUTE, VEXA_STATE_PAUSE},  // resume published
      {0, VEXA_STATE_RUN},
      {0, VEXA_STATE_RUN},  // the slave still says pause: ignored
      {0, VEXA_STATE_RUN},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    ButtonCommand = steps[i].button;
    UpdateStatusGlobal(&slave, list);
    EXPECT_EQ(VexaExecState, steps[i].state) << "merge " << i;
  }
  // A slave's stop on error stops the master and is not undone by its own execute.
  slave = record(CODE_STOP_ERROR);
  UpdateStatusGlobal(&slave, list);
  ButtonCommand = CODE_EXECUTE;
  slave = record(CODE_EXECUTE);
  UpdateStatusGlobal(&slave, list);
  EXPECT_EQ(statusCode(StatusLocal), CODE_STOP_ERROR);
  EXPECT_EQ(VexaExecState, VEXA_STATE_STOP);
}

// A slave follows the master's code; its own pause request travels in its request word and
// stays pending until the master's record pauses it.
TEST_F(Merge, SlaveFollowsTheMaster) {
  nbSubSys = 2;
  VexaMaster = 0;
  from(VEXA_STATE_PAUSE, CODE_PAUSE);
  Union_Status master = record(CODE_EXECUTE);
  const unsigned list[] = {1, 0};
  ButtonCommand = CODE_EXECUTE;  // a slave cannot start the model itself
  UpdateStatusGlobal(&master, list);
  EXPECT_EQ(VexaExecState, VEXA_STATE_RUN);
  EXPECT_EQ(ButtonCommand, CODE_EXECUTE);

  ButtonCommand = CODE_PAUSE;
  UpdateStatusGlobal(&master, list);
  EXPECT_EQ(VexaExecState, VEXA_STATE_RUN);
  EXPECT_EQ(statusCode(StatusRequest), CODE_PAUSE);
  EXPECT_EQ(ButtonCommand, CODE_PAUSE);

  master = record(CODE_PAUSE);
  UpdateStatusGlobal(&master, list);
  EXPECT_EQ(VexaExecState, VEXA_STATE_PAUSE);
  UpdateStatusGlobal(&master, list);
  EXPECT_EQ(ButtonCommand, 0) << "consumed once paused";

  // Reset goes out in the request word at once.
  ButtonCommand = CODE_RESET;
  UpdateStatusGlobal(&master, list);
  EXPECT_EQ(statusCode(StatusRequest), CODE_RESET);
  EXPECT_EQ(ButtonCommand, 0);
}

// The acquisition words: own bits published once, the others' bits collected.
TEST_F(Merge, AcquisitionBitsPublishedOnce) {
  from(VEXA_STATE_RUN, CODE_EXECUTE);
  for (int k = 1; k < 6; ++k) ACTIVE_ACQGR_MASK[k] = 0xffffffffu;
  statusAcq[1] = 0x4;
  UpdateStatusGlobal(&StatusLocal, nullptr);
  EXPECT_EQ(StatusLocal.w[1] & 0x4u, 0x4u);
  EXPECT_EQ(statusAcq[1], 0u);
  EXPECT_EQ(StatusRequest.w[1], StatusLocal.w[1]);
}

}  // namespace

namespace {

// A merge list longer than the 64 subsystems the state table holds is walked to its 64th
// entry only.
TEST_F(Merge, ListBeyondSixtyFourSubsystemsStopsAtTheTable) {
  constexpr unsigned kListed = 100;
  from(VEXA_STATE_PAUSE, CODE_PAUSE);
  nbSubSys = kListed;
  std::vector<Union_Status> records(kListed + 1, record(CODE_EXECUTE));
  std::vector<unsigned> list(kListed + 1);
  list[0] = kListed;
  for (unsigned i = 1; i <= kListed; ++i) list[i] = i;
  rttest::SystemSlots slots;
  UpdateStatusGlobal(records.data(), list.data());
  EXPECT_EQ(previousState[64], static_cast<int32_t>(CODE_EXECUTE));
  EXPECT_EQ(previousState[0], static_cast<int32_t>(CODE_PAUSE)) << "entry 0 is the count";
}

uint32_t blobField(const Union_Status& s) { return (s.w[0] >> 12) & 3u; }

// Blob commands back to back on a master of two: the second reaches both subsystems at the
// step after they handled the first, while their fields still end the first. Each command is
// handled once on each side, at the same step. The slave is played by the rules it follows:
// it publishes a command on a clear field, takes the master's 2, shows 3 once it handled,
// and clears on the master's 0.
TEST_F(Merge, BlobCommandArrivingAsThePreviousEndsIsHandledOnBothSides) {
  runningMasterOfTwo();
  Union_Status slave = record(CODE_EXECUTE);
  const unsigned list[] = {1, 0};
  blobNbSubsysToWait = 2;
  blobTakesNoPart = 0;
  statusBlobs = blobsCommand = 0;
  bool slavePending = false, slaveHandled = false;
  uint32_t masterLast = 0;  // the master's field as the slave sees it: of the merge before
  std::vector<int> masterAt, slaveAt;
  int commands = 0;
  for (int step = 0; step < 60; ++step) {
    const bool secondArrives = commands == 1 && masterAt.size() == 1 && slaveAt.size() == 1 &&
                               masterAt[0] == step - 1;
    if (step == 1 || secondArrives) {
      ++commands;
      blobsCommand = 1;
      slavePending = true;
    }
    uint32_t own = blobField(slave);
    if (slaveHandled) own = 3, slaveHandled = false;
    else if (slavePending && own == 0) own = 1, slavePending = false;
    else if (own == 1 && masterLast == 2) own = 2, slaveHandled = true, slaveAt.push_back(step);
    else if (own != 1 && masterLast == 0) own = 0;
    slave.w[0] = (slave.w[0] & ~(3u << 12)) | (own << 12);

    UpdateStatusGlobal(&slave, list);
    if (statusBlobs == 2) {  // the step loop's handler ends in 3
      statusBlobs = 3;
      masterAt.push_back(step);
    }
    masterLast = blobField(StatusRequest);
  }
  EXPECT_EQ(commands, 2);
  EXPECT_EQ(masterAt.size(), 2u);
  EXPECT_EQ(masterAt, slaveAt);
  EXPECT_EQ(blobsCommand, 0);
  EXPECT_EQ(statusBlobs, 0);
  blobNbSubsysToWait = 1;
}

// A finished snapshot is answered to the request that started it: taken to 51, restored to
// 52, an error to 52 with the error flag.
TEST_F(Merge, SnapshotCompletionAnswersItsRequest) {
  struct Case {
    uint32_t phase;
    int command, error;
    const char* text;
  } cases[] = {
      {9, 51, 0, "Snapshot successfully taken."},
      {11, 52, 0, "Snapshot successfully restored."},
      {12, 52, 1, "An error occurs while taking or restoring a snapshot."},
  };
  rttest::SystemSlots slots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    from(VEXA_STATE_PAUSE, CODE_PAUSE);
    VexaSnapshot_Feedback(0, 0, "");
    StatusLocal.w[0] |= c.phase << 5;  // the snapshot phase, bits 5-8
    UpdateStatusGlobal(&StatusLocal, nullptr);
    const VexaSnapshotFeedbackRecord reply = VexaSnapshot_LastFeedback();
    EXPECT_EQ(reply.command, c.command);
    EXPECT_EQ(reply.status, c.error);
    EXPECT_STREQ(reply.text, c.text);
    EXPECT_EQ((StatusLocal.w[0] >> 5) & 0xF, 0u) << "the phase is cleared";
  }
}

}  // namespace
