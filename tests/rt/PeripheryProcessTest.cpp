// The test model's periphery blocks in a model executable driven by the host controller
// stand-in: the emitter and receiver pairing at start-up, and the data log shown to the host
// and saved in the working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RtTestSupport.h"

namespace {

const std::string kArgs = "0.001 1 1 0 1 2 127.0.0.1:1";

TEST(AsyncPairProcess, PairRunsAndAMissingSideStopsTheStart) {
  struct Case {
    std::string mode;
    bool runs;
    std::string message;
  } cases[] = {
      {"pair", true, "tmodel: async pair state 1212"},
      {"no-emitter", false, "Zq Async SubSystem Communicator: no emitter icon detected"},
      {"no-receiver", false, "Zq Async SubSystem Communicator: no receptor icon detected"},
  };
  for (const Case& c : cases) {
    rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.05 VX_TMODEL_ASYNC_PAIR=" + c.mode, kArgs);
    SCOPED_TRACE(c.mode + "\n" + r.out + r.err);
    // A start stopped by a missing side ends on error status 2, its exit status.
    EXPECT_EQ(r.status, c.runs ? 0 : 2);
    EXPECT_NE(r.out.find(c.message), std::string::npos);
    if (c.runs) {
      EXPECT_NE(r.out.find(" [50]: STOP asked by the model."), std::string::npos);
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
    } else {
      EXPECT_NE(r.out.find("Error code 2 from S_FUNCTION_NAME."), std::string::npos);
      EXPECT_EQ(r.out.find("RUN mode"), std::string::npos);
    }
    std::system(("rm -rf " + r.dir).c_str());
  }
}

TEST(DataLogProcess, FirstPauseShowsTheLatestFourAndSavesThem) {
  rttest::HostPlan resumeOnce;
  resumeOnce.resumes = 2;
  rttest::Run r = rttest::runModelOn("DISPLAY_PRINTF=ON MODEL_PAUSE_TIME=0.02 MODEL_STOP_TIME=0.05 VX_TMODEL_DATALOG=1", kArgs,
                                     kRodiZoVersion, resumeOnce);
  SCOPED_TRACE(r.out + r.err + "\nhost:\n" + r.hostPrints);
  EXPECT_EQ(r.status, 0);
  const std::string& host = r.hostPrints;
  size_t at = host.find("Displaying up to 4 from Data Log labelled : tmodel");
  ASSERT_NE(at, std::string::npos);
  for (int n = 3; n <= 6; ++n) {
    size_t line = host.find(") --> entry " + std::to_string(n) + "\n", at);
    ASSERT_NE(line, std::string::npos) << n;
    at = line;
  }
  EXPECT_EQ(host.find(") --> entry 2\n"), std::string::npos);
  EXPECT_NE(host.find("Displayed 4 entries", at), std::string::npos);
  EXPECT_NE(host.find("Saved 4 entries", at), std::string::npos);
  EXPECT_EQ(rttest::readFile(r.dir + "/datalog.txt"), "entry 3\nentry 4\nentry 5\nentry 6\n");
  std::system(("rm -rf " + r.dir).c_str());
}

}  // namespace
