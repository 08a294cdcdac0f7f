// Acquisition from a running model: frames to the host program (the test model sends three
// ramp signals in group 0, the host sets the group up with a probe request, writes every
// frame it reassembles to a CSV file and acknowledges each with a host-ready request) and a
// write-to-file group's MAT file; scripts judge the values, not the host.
#include <gtest/gtest.h>

#include <string>

#include "HostProgramRun.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace acquisition_run_test {

namespace {

using AcqRun = e2e::HostProgramRun;
using e2e::readFile;

TEST(AcquisitionRun, RampFramesReachTheHostInOrderWithHostReadyBetweenThem) {
  AcqRun r;
  const int status = r.run(
      "waitfor notification 20 60; probe 1 samples 100 decimation 2 lowwater 25 continuous 1 0 arm hostready; "
      "execute 0 2; waitfor notification 7 120; reset; waitexit 60",
      {"--env", "VX_TMODEL_SEND=3", "--env", "AcquisitionMemory=0,1000"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host << readFile(r.dir + "/console.txt");
  EXPECT_EQ(r.judge("acq_judge.py", r.dir + "/group1.csv 0.001 2 100 3 3").substr(0, 3), "ok ") << host;
  // Each frame was answered: a host that takes frames keeps them coming.
  EXPECT_NE(host.find("[host] acquisition group 1: "), std::string::npos) << host;
  EXPECT_EQ(host.find("acquisition frames dropped"), std::string::npos) << host;
}

// A host that never says it is ready gets at most the frame it asked for first.
TEST(AcquisitionRun, WithoutHostReadyOnlyTheFirstFrameComes) {
  AcqRun r;
  const int status = r.run(
      "waitfor notification 20 60; probe 1 samples 100 decimation 2 lowwater 25 continuous 1 0 arm hostready; "
      "execute 0 2; waitfor notification 7 120; reset; waitexit 60",
      {"--no-host-ready", "--env", "VX_TMODEL_SEND=3", "--env", "AcquisitionMemory=0,1000"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host;
  EXPECT_EQ(r.judge("acq_judge.py", r.dir + "/group1.csv 0.001 2 100 3 1").substr(0, 9), "ok 1 fram") << host;
}

// The test model's write-to-file group stores run1.mat in the model's folder: blocks of 50
// samples of the step end time and three signals i x that time; the file is opened when
// execution starts and closed at the end of the run, and the host hears of both.
TEST(AcquisitionRun, WriteToFileGroupStoresRun1Mat) {
  AcqRun r;
  const int status = r.run("waitfor notification 20 60; execute 0 0.5; waitfor notification 7 120; reset; waitexit 60",
                           {"--env", "VX_TMODEL_WRITEFILE=run1.mat", "--env", "VX_TMODEL_WRITEFILE_SAMPLES=50"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host << readFile(r.dir + "/console.txt");
  const std::string path = r.dir + "/run1.mat";
  EXPECT_EQ(r.judge("acq_mat_judge.py", path + " tmodel 3 0.001 50 200").substr(0, 5), "ok 4 ") << host;
  EXPECT_NE(host.find("notification 30 (file opened): " + path), std::string::npos) << host;
  EXPECT_NE(host.find("notification 33 (file closed): " + path), std::string::npos) << host;
}

}  // namespace

}  // namespace acquisition_run_test
