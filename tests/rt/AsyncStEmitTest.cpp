// The asynchronous emitter and receiver: the record published on the signal line, the checks
// after initialisation, and the close order. The error status is set once per process, so
// the checks that set it run in a child.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RtTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rt/async_st_emit.h"

namespace {

// One emitter and one receiver joined by a signal line, set up as blocks do.
struct Blocks {
  double line = 0.0;
  double* port[1] = {&line};
  VexaLocalData_async_st_emit emitter{}, receiver{};
  Blocks() {
    VexaIoRegistriesClear();
    emitter.ports = 2;
    emitter.widths = static_cast<int32_t*>(std::calloc(2, sizeof(int32_t)));
    emitter.widths[0] = 2;
    emitter.widths[1] = 3;
    emitter.outputSignal = static_cast<double**>(std::calloc(1, sizeof(double*)));
    emitter.outputSignal[0] = &line;
    receiver.isReceiver = 1;
    receiver.ports = 1;
    receiver.widths = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
    receiver.inputSignal = static_cast<double***>(std::calloc(1, sizeof(double**)));
    receiver.inputSignal[0] = port;
  }
  ~Blocks() {
    VexaClose_async_st_emit(&receiver);
    VexaClose_async_st_emit(&emitter);
    VexaIoRegistriesClear();
  }
};

// Either block may start first: the receiver reads the line only after initialisation, and
// its check runs before the emitter's.
TEST(AsyncStEmit, PairAttachesWhicheverStartsFirst) {
  for (bool emitterFirst : {true, false}) {
    EXPECT_TRUE(rttest::inChild([&] {
      Blocks b;
      bool ok = true;
      if (emitterFirst) ok &= VexaInit_async_st_emit(&b.emitter) == 0 && VexaInit_async_st_emit(&b.receiver) == 0;
      else ok &= VexaInit_async_st_emit(&b.receiver) == 0 && VexaInit_async_st_emit(&b.emitter) == 0;
      VexaAsyncStRecord* r = b.emitter.record;
      // The line carries the record's address in its 8 bytes.
      VexaAsyncStRecord* onLine = nullptr;
      std::memcpy(&onLine, &b.line, sizeof onLine);
      ok &= r && onLine == r && r->pairingState == ZQ_ASYNC_ST_EMITTER_READY;
      ok &= r->totalWidth == 5 && r->widths == b.emitter.widths && r->firstIndex == -1 && r->secondIndex == -1 &&
            r->counter == 0;
      for (int i = 0; i < 5; ++i) ok &= r->bufferA[i] == 0.0 && r->bufferB[i] == 0.0;
      CB_VexaAfterInit(0.0);
      return ok && b.receiver.record == r && r->pairingState == ZQ_ASYNC_ST_RECEIVER_ATTACHED && VexaGetErrorStatus() == 0;
    })) << (emitterFirst ? "emitter first" : "receiver first");
  }
}

TEST(AsyncStEmit, AMissingSideStopsTheStart) {
  struct Case {
    bool emitter, receiver;
    const char* message;
  } cases[] = {
      {false, true, "Zq Async SubSystem Communicator: no emitter icon detected"},
      {true, false, "Zq Async SubSystem Communicator: no receptor icon detected"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(rttest::inChild([&] {
      VexaHostPrint_SetEcho(false);
      Blocks b;
      if (c.emitter) VexaInit_async_st_emit(&b.emitter);
      if (c.receiver) VexaInit_async_st_emit(&b.receiver);
      CB_VexaAfterInit(0.0);
      const char* source = VexaGetSourceError();
      return VexaGetErrorStatus() == 2 && source && std::strcmp(source, "S_FUNCTION_NAME") == 0 &&
             rttest::printed().find(c.message) != std::string::npos;
    })) << c.message;
  }
}

// The receiver only refers to the record: after its close the emitter's record is whole
// (a freed record would show under the address sanitizer) until the emitter closes.
TEST(AsyncStEmit, ReceiverClosedFirstLeavesTheRecord) {
  Blocks b;
  ASSERT_EQ(VexaInit_async_st_emit(&b.emitter), 0);
  ASSERT_EQ(VexaInit_async_st_emit(&b.receiver), 0);
  b.receiver.record = b.emitter.record;
  b.emitter.record->pairingState = ZQ_ASYNC_ST_RECEIVER_ATTACHED;
  EXPECT_EQ(VexaClose_async_st_emit(&b.receiver), 0);
  EXPECT_EQ(b.receiver.widths, nullptr);
  EXPECT_EQ(b.emitter.record->pairingState, ZQ_ASYNC_ST_RECEIVER_ATTACHED);
  b.emitter.record->bufferB[4] = 1.5;
  EXPECT_EQ(pthread_mutex_lock(&b.emitter.record->lock), 0);
  pthread_mutex_unlock(&b.emitter.record->lock);
  EXPECT_EQ(VexaClose_async_st_emit(&b.emitter), 0);
  EXPECT_EQ(b.emitter.record, nullptr);
  EXPECT_EQ(VexaClose_async_st_emit(nullptr), 0);
}

TEST(AsyncStEmit, InterruptOptionFromTheEnvironment) {
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    setenv("ZQ_ASYNC_SUBSYS_TRIG_IRQ_DISABLE", "1", 1);
    global_print_level = VEXA_PRINT_DEBUG_INIT;
    Blocks b;
    VexaInit_async_st_emit(&b.receiver);
    return b.receiver.interruptOption == 1 &&
           rttest::printed().find("Zq Async SubSystem Communicator: will function with disbled interrupts") != std::string::npos;
  }));
}

}  // namespace
