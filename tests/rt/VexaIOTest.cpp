#include <gtest/gtest.h>

#include <string>

#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/HostPrintPath.h"

namespace {

std::string calls;
void tagA(void*) { calls += "A"; }
void tagB(void*) { calls += "B"; }
void tagC(void*) { calls += "C"; }
void tagD(void*) { calls += "D"; }
void tagUser(void* u) { calls += static_cast<const char*>(u); }
int answer(void* u) { return *static_cast<int*>(u); }

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaIoRegistriesClear();
    calls.clear();
    VexaHostPrint_SetEcho(false);
  }
  void TearDown() override {
    VexaIoRegistriesClear();
    VexaHostPrint_SetEcho(true);
  }
};

// Priorities order a group; equal priorities keep registration order; groups by sample time.
TEST_F(Registry, GroupedByPriorityAndSampleTime) {
  EXPECT_EQ(PreExecute, 0);
  Register_CB_PreExecute(nullptr, tagA, 5, 0.0);
  Register_CB_PreExecute(nullptr, tagB, 3, 0.0);
  Register_CB_PreExecute(nullptr, tagC, 5, 0.0);
  Register_CB_PreExecute(nullptr, tagD, 1, 1e-8);  // within 1e-7 of 0: the same group, new head
  Register_CB_PreExecute(const_cast<char*>("x"), tagUser, 0, 0.002);
  Register_CB_PreExecute(const_cast<char*>("y"), tagUser, 0, 0.001);
  EXPECT_EQ(PreExecute, 1);
  struct Case {
    double t;
    const char* order;
  } cases[] = {{0.0, "DBAC"}, {5e-8, "DBAC"}, {0.001, "y"}, {0.002 + 5e-8, "x"}, {0.003, ""}, {2e-7, ""}};
  for (auto c : cases) {
    calls.clear();
    CB_VexaPreExecute(c.t);
    EXPECT_EQ(calls, c.order) << c.t;
  }
  // Other grouped registries are separate and set their own flags.
  calls.clear();
  Register_CB_ExecuteIO(nullptr, tagA);
  CB_VexaExecuteIO(0.0);
  CB_VexaPostExecute(0.0);
  EXPECT_EQ(calls, "A");
  EXPECT_EQ(ExecuteIO, 1);
  EXPECT_EQ(PostExecute, 0);
}

// The init and close lists run every entry of the sample time in priority order.
TEST_F(Registry, PriorityListsFilterBySampleTime) {
  Register_CB_Init(nullptr, tagC, 4, 0.0);
  Register_CB_Init(nullptr, tagA, 1, 0.0);
  Register_CB_Init(nullptr, tagD, 4, 0.001);
  Register_CB_Init(nullptr, tagB, 2, 0.0);
  CB_VexaAfterInit(0.0);
  EXPECT_EQ(calls, "ABC");
  calls.clear();
  CB_VexaAfterInit(0.001);
  EXPECT_EQ(calls, "D");
  calls.clear();
  CB_VexaClose(0.0);
  EXPECT_EQ(calls, "");
}

// A terminated block takes back what it registered, wherever it stands: the head of a group
// (the next entry leads it), alone in a group (the group goes), in a list or a queue; the
// other users' entries keep their order, and a registry left empty clears its flag.
TEST_F(Registry, UnregisteringAUserLeavesTheOthersInOrder) {
  char gone[] = "g", kept[] = "k";
  Register_CB_PreExecute(gone, tagUser, 1, 0.0);  // head of the 0.0 group
  Register_CB_PreExecute(kept, tagUser, 2, 0.0);
  Register_CB_PreExecute(gone, tagUser, 3, 0.0);
  Register_CB_PreExecute(gone, tagUser, 0, 0.001);  // alone in its group
  Register_CB_PreExecute(kept, tagUser, 0, 0.002);
  Register_CB_Init(gone, tagUser, 1, 0.0);
  Register_CB_Init(kept, tagUser, 2, 0.0);
  Register_CB_Pause(kept, tagUser);
  Register_CB_Pause(gone, tagUser);
  Register_CB_FirstIO(gone, tagUser, 1, 0.0);
  Register_CB_PostExecute(gone, tagUser, 1, 0.0);
  Register_CB_WaitForTimer(gone, tagUser);
  VexaIoUnregister(gone);
  struct Case {
    void (*dispatch)();
    const char* order;
  } cases[] = {{[] { CB_VexaPreExecute(0.0); }, "k"},  {[] { CB_VexaPreExecute(0.001); }, ""},
               {[] { CB_VexaPreExecute(0.002); }, "k"}, {[] { CB_VexaAfterInit(0.0); }, "k"},
               {[] { CB_VexaPause(); }, "k"},           {[] { CB_VexaPostExecute(0.0); }, ""},
               {[] { CB_VexaWaitForTimer(); }, ""}};
  for (const Case& c : cases) {
    calls.clear();
    c.dispatch();
    EXPECT_EQ(calls, c.order);
  }
  EXPECT_EQ(PreExecute, 1);
  EXPECT_EQ(PostExecute, 0);
  EXPECT_EQ(FirstIO, 0);
  EXPECT_EQ(IOSync, 0);
  // Registering again finds the timer free and the first-I/O reset made once more.
  EXPECT_EQ(Register_CB_WaitForTimer(kept, tagUser), 0);
  VexaIoUnregister(kept);
  EXPECT_EQ(PreExecute, 0);
  calls.clear();
  CB_VexaPreExecute(0.0);
  CB_VexaAfterInit(0.0);
  CB_VexaPause();
  EXPECT_EQ(calls, "");
}

TEST_F(Registry, FifoWaitToGoAndTheOneTimer) {
  Register_CB_Pause(const_cast<char*>("1"), tagUser);
  Register_CB_Pause(const_cast<char*>("2"), tagUser);
  CB_VexaPause();
  CB_VexaFromPause();
  EXPECT_EQ(calls, "12");

  int zero = 0, two = 2;
  EXPECT_EQ(CB_VexaWaitToGo(), 0);
  Register_CB_WaitToGo(&zero, answer);
  EXPECT_EQ(WaitToGo, 1);
  EXPECT_EQ(CB_VexaWaitToGo(), 0);
  Register_CB_WaitToGo(&two, answer);
  EXPECT_EQ(CB_VexaWaitToGo(), 1);

  calls.clear();
  EXPECT_EQ(Register_CB_WaitForTimer(nullptr, tagA), 0);
  EXPECT_EQ(IOSync, 1);
  EXPECT_EQ(IORealTime, 1);
  EXPECT_EQ(Register_CB_WaitForTimer(nullptr, tagB), 2);
  CB_VexaWaitForTimer();
  EXPECT_EQ(calls, "A") << "the first source stays";
}

// First-I/O callbacks run once per step: a pre-execute entry clears the flag every step.
TEST_F(Registry, FirstIoOncePerStep) {
  BaseSampleTime = 0.001;
  nbSampleTime = 0;
  Register_CB_FirstIO(nullptr, tagA, 1, 0.0);
  CB_VexaExecuteFirstIO();
  CB_VexaExecuteFirstIO();
  EXPECT_EQ(calls, "A");
  CB_VexaPreExecute(0.0);
  CB_VexaExecuteFirstIO();
  EXPECT_EQ(calls, "AA");
}

}  // namespace
