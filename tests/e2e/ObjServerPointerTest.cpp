// Object pointers across processes: the pointer tool (vx_objptr) drives the objects of an
// object server B by their names 127.0.0.1:PB/resources/root/..., and every change is read
// back from outside, with curl and jq.
#include <gtest/gtest.h>

#include <string>

#include "ObjPtrRun.h"
#include "ObjServerRun.h"

namespace {

using e2e::objptr;
using e2e::ToolRun;

// The tool's own objects answer the names of port 0: the steps of one run see each other's
// changes, in order.
TEST(ObjServerPointer, TheToolDrivesItsOwnObjectsThroughLocalPointers) {
  const std::string own = "127.0.0.1:0/resources/root/";
  ToolRun run = objptr(own + "pump kind -- " + own + "pump set gain 2.5 -- " + own + "pump get gain -- " + own +
                       "calc call sum 20 22 __output__ -- " + own + "pump push gain 100 7 -- " + own + "pump get gain");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "local\n2.5\n0\n2>42\n100\n");
}

TEST(ObjServerPointer, AFailedStepEndsTheRunWithItsStatus) {
  const std::string own = "127.0.0.1:0/resources/root/";
  const struct {
    std::string args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      // Later steps are not run.
      {own + "pump get gain -- " + own + "none kind -- " + own + "pump get gain", 1, "1.5\n", "object not found"},
      {own + "calc get nofield", 1, "", "calc get failed"},
      // A local object takes no items and makes no copies through its pointer.
      {own + "calc insert values 4", 1, "", "calc insert failed"},
      {own + "calc copy", 1, "", "calc copy failed"},
      {own + "calc call sum 20 __output__", 1, "", "has no method sum of 2 arguments"},
      {own + "calc push label 3 1", 1, "", "no push connection to label"},
      {"--memory " + own + "calc kind", 1, "", "not available yet"},
      {own + "calc kind --", 2, "", "usage"},
      {own + "calc push gain 3 0", 2, "", "usage"},
      {own + "calc kind " + own + "pump", 2, "", "usage"},
      {"--remote --memory " + own + "calc kind", 2, "", "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun run = objptr(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

}  // namespace
