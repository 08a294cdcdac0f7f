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
