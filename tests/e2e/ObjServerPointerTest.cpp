// Object pointers across processes: the pointer tool (vx_objptr) drives the objects of an
// object server B by their names 127.0.0.1:PB/resources/root/..., and every change is read
// back from outside, with curl and jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "ToolRun.h"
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
  EXPECT_EQ(run.out, "local\n2.5\nstatus 0 (done)\noutput 2: 42\n100\n");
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
      // Port 0 has no shared-memory server.
      {"--memory " + own + "calc kind", 1, "", "object not found"},
      // A wrong command line: its one line, then the pointer to --help.
      {own + "calc kind --", 2, "", "no step after --\nTry 'vx_objptr --help'"},
      {own + "calc kind --wait", 2, "", "no step after --wait\nTry 'vx_objptr --help'"},
      {own + "calc push gain 3 0", 2, "", "wrong number of arguments: push\nTry 'vx_objptr --help'"},
      {own + "calc kind " + own + "pump", 2, "", "wrong number of arguments: kind\nTry 'vx_objptr --help'"},
      {"--remote --memory " + own + "calc kind", 2, "", "exclude each other\nTry 'vx_objptr --help'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun run = objptr(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Every operation of the pointer on B's objects, each run of the tool confirmed by curl.
// The rows run in order on one B: a row sees what the rows before it changed.
TEST(ObjServerPointer, EveryOperationOnAnotherProcessIsSeenFromOutside) {
  e2e::ObjServerRun b;
  ASSERT_GT(b.port(), 0);
  const std::string at = b.name() + "/resources/root/";
  e2e::expectPointerRuns(b, "", {
      {"pump kind -- " + at + "pump name", 0, "http\n" + at + "pump\n", "pump&gain", ".[1].F64", "1.5"},
      {"pump get gain", 0, "1.5\n", "pump&gain", ".[1].F64", "1.5"},
      {"pump set gain 2.25", 0, "", "pump&gain", ".[1].F64", "2.25"},
      {"pump set label xyz -- " + at + "pump get label", 0, "xyz\n", "pump&label", ".[1].String", "\"xyz\""},
      {"calc insert values 7", 0, "", "calc&values", ".[1][]", "[1,2,3,7]"},
      {"calc remove values/0", 0, "", "calc&values", ".[1][]", "[2,3,7]"},
      {"calc call sum 20 22 __output__", 0, "status 0 (done)\noutput 2: 42\n", "calc&level", ".[1].I32", "5"},
      // B refuses: the step fails and nothing changes.
      {"recorder set count 5", 1, "", "recorder&count", ".[1].U64", "0"},
      {"calc remove values/9", 1, "", "calc&values", ".[1][]", "[2,3,7]"},
      {"calc call nosuchmethod 1", 1, "status -1 (failed)\n", "calc&values", ".[1][]", "[2,3,7]"},
      {"none kind", 1, "", "calc&values", ".[1][]", "[2,3,7]"},
  });
  EXPECT_EQ(b.stop(), 0) << b.output();
}

// The copy is an object of the tool: its JSON is B's, linked objects inline, apart from the
// parents that B's registration gives them.
TEST(ObjServerPointer, ACopyOfAnObjectOfAnotherProcessEqualsItApartFromItsRegistration) {
  e2e::ObjServerRun b;
  ASSERT_GT(b.port(), 0);
  for (const char* object : {"calc", "pump"}) {
    SCOPED_TRACE(object);
    ToolRun run = objptr(b.name() + "/resources/root/" + std::string(object) + " copy");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string unregistered = "del(.. | .parent?)";
    const std::string path = b.dir() + "/copy.json";
    {
      std::ofstream(path) << run.out;
    }
    const std::string copy = e2e::trimmed(e2e::commandOutput("jq -cS '" + unregistered + "' " + path + " 2>&1"));
    EXPECT_EQ(copy, e2e::readJson(b, object, unregistered, "2")) << run.out;
  }
  EXPECT_EQ(b.stop(), 0) << b.output();
}

// Two names of B in one run share one communication: B sees one command connection while the
// tool holds both pointers.
TEST(ObjServerPointer, TwoNamesOfOneHostShareOneConnection) {
  e2e::ObjServerRun b;
  ASSERT_GT(b.port(), 0);
  const std::string at = b.name() + "/resources/root/";
  auto running = std::async(std::launch::async, [&] {
    return objptr("--hold 1500 " + at + "calc name -- " + at + "pump get gain -- " + at + "calc get label");
  });
  int most = 0;
  while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    most = std::max(most, e2e::connectionsTo(b.port()));
  ToolRun run = running.get();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, at + "calc\n1.5\ncalc\nholding\n");
  EXPECT_EQ(most, 1);
  EXPECT_EQ(b.stop(), 0) << b.output();
}

TEST(ObjServerPointer, AHostThatIsDownIsNotFound) {
  const int port = e2e::refusingPort();
  ToolRun run = objptr("127.0.0.1:" + std::to_string(port) + "/resources/root/calc kind");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Failed to connect to 127.0.0.1:" + std::to_string(port) + " (status = -1)"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("object not found"), std::string::npos) << run.err;
}

}  // namespace
