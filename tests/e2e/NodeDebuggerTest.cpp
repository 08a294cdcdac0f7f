// Named values and flags shared between processes through the shared-values object that a
// node-root program serves on its run's own port: vx_rootdemo drives the sharing side, the
// stand-in's log shows every query it answered.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NodeRun.h"
#include "SharedValuesRun.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "infrastructure/SharedDebugger.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

using e2e::RefusedPort;
using e2e::SharedValuesRun;

TEST(NodeDebugger, FlagRaisedInOneProcessIsSeenByAnotherAtTheFirstQuery) {
  SharedValuesRun values;
  ASSERT_TRUE(values.serving()) << values.server().log();
  EXPECT_EQ(values.demo({"flag", "raise", "ready"}), std::make_pair(0, std::string("raised ready\n")));
  EXPECT_EQ(values.demo({"flag", "wait", "ready", "1000"}), std::make_pair(0, std::string("flag ready\n")));
  EXPECT_EQ(values.queries("ready").size(), 1u) << values.server().log();
  // A flag is a value without content.
  EXPECT_EQ(values.demo({"get", "ready", "0"}), std::make_pair(0, std::string("value ready 0:\n")));
}

TEST(NodeDebugger, WaitForAnAbsentNameFailsAfterPollingUntilItsTimeOut) {
  struct Case {
    std::vector<std::string> words;
    std::string name, printed;
    long long timeOutMs;
    size_t fewest, most;
  };
  // Queries at least 100 ms apart: a 2 s wait asks again and again, at most 21 times (one
  // more after the time ran out is not made) and fewer on a busy machine; a wait of 0 asks
  // exactly once. Each query but the last is made before the time runs out.
  const std::vector<Case> cases = {
      {{"flag", "wait", "nobody", "2000"}, "nobody", "no flag nobody\n", 2000, 2, 21},
      {{"get", "absent", "0"}, "absent", "no value absent\n", 0, 1, 1},
  };
  SharedValuesRun values;
  ASSERT_TRUE(values.serving()) << values.server().log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(values.demo(c.words), std::make_pair(1, c.printed));
    const long long ran =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const std::vector<double> stamps = values.queries(c.name);
    ASSERT_GE(stamps.size(), c.fewest) << values.server().log();
    EXPECT_LE(stamps.size(), c.most) << values.server().log();
    // The log's stamps have a millisecond's resolution.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 0.099) << values.server().log();
    if (stamps.size() > 1) {
      EXPECT_LE(stamps[stamps.size() - 2] - stamps[0], c.timeOutMs / 1000.0 + 0.001) << values.server().log();
    }
    // It gave up only once its time had run out.
    EXPECT_GE(ran, c.timeOutMs);
  }
}

TEST(NodeDebugger, SharedTextsReadBackUnchanged) {
  const std::string longest(Debugger::InternalSharedDebugger::kMaxValueLength, 'x');
  struct Case {
    std::string what, value;
  };
  const std::vector<Case> cases = {
      {"plain", "hello"},
      {"blanks, quotes and non-ASCII", "  two  blanks \"quoted\" 'single' \xc3\xa9t\xc3\xa9 ;&|"},
      {"empty", ""},
      {"as long as may be read", longest},
  };
  SharedValuesRun values;
  ASSERT_TRUE(values.serving()) << values.server().log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(values.demo({"share", "text", c.value}).first, 0);
    EXPECT_EQ(values.demo({"get", "text", "1000"}),
              std::make_pair(0, "value text " + std::to_string(c.value.size()) + ":" + c.value + "\n"));
  }
  // A value that is too long is refused by the object; the one before stays.
  ASSERT_EQ(values.demo({"share", "text", longest + "y"}).first, 0);
  EXPECT_EQ(values.demo({"get", "text", "0"}).second, "value text " + std::to_string(longest.size()) + ":" + longest + "\n");
}

// With nothing on the shared values' port the first operation spends its attempts, and every
// later one within the process returns at once: a share does nothing and a wait fails whatever
// its time-out (a wait without limit included). The run at the default pauses takes about five
// seconds.
TEST(NodeDebugger, WithoutTheObjectOnlyTheFirstOperationWaits) {
  struct Case {
    std::vector<std::string> prefix;
  };
  const std::vector<Case> cases = {{{"--attempt-pause", "20"}}, {{}}};
  RefusedPort nobody;
  ASSERT_NE(nobody.port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix.empty() ? "default pauses" : "short pauses");
    e2e::NodeRun run;
    std::vector<std::string> words = c.prefix;
    for (const char* w : {"get", "a", "0", "share", "a", "x", "get", "a", "-1", "flag", "wait", "a", "600000"})
      words.push_back(w);
    EXPECT_EQ(SharedValuesRun::runDemo(run, words, {"VX_SHARED_VALUES_PORT=" + std::to_string(nobody.port())}),
              std::make_pair(1, std::string("no value a\nshared a\nno value a\nno flag a\n")));
  }
}

// The polling side in this process, against a local object that answers as scripted.
class ScriptedValues : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<ScriptedValues, Object>::build("NodeDebuggerScriptedValues", [](auto& b) {
      MethodBuilder get;
      get.create(&ScriptedValues::getValue);
      b.descriptor().addMethod("getValue", get);
    });
  }
  // Answers "missing" until query foundAt (from 1), then value; fails at query failAt.
  Status getValue(const String&, String* out, bool* found) {
    ++calls;
    if (calls == failAt) return STATUS_FAILURE;
    *found = calls >= foundAt;
    if (*found) *out = String(value.c_str());
    return STATUS_SUCCESS;
  }

  int calls = 0;
  int foundAt = 1;
  int failAt = 0;
  std::string value;
};

TEST(NodeDebugger, AQueryFollowsItsTimeOutAndTheAnswersItGets) {
  struct Case {
    const char* what;
    int foundAt, failAt;
    std::string value;
    Integer timeoutMs;
    Status status;
    int calls;
    std::string after;  // the caller's text afterwards; it held "before"
  };
  const std::string tooLong(Debugger::InternalSharedDebugger::kMaxValueLength + 1, 'z');
  const std::vector<Case> cases = {
      {"found at once, former text dropped", 1, 0, "new", 0, STATUS_SUCCESS, 1, "new"},
      {"absent, no time: one query", 1000, 0, "", 0, STATUS_FAILURE, 1, "before"},
      {"a negative time-out waits without limit", 4, 0, "late", -1, STATUS_SUCCESS, 4, "late"},
      // The value is there at the next query: only a wait that went on would find it.
      {"a call that fails ends the wait", 3, 2, "later", -1, STATUS_FAILURE, 2, "before"},
      {"an answer longer than may be read", 1, 0, tooLong, -1, STATUS_FAILURE, 1, "before"},
  };
  // The search goes to a loop-back port of this test on which nothing answers; what it leaves
  // of the address enumeration and the settings is forgotten, so that later tests enumerate
  // under their own.
  RefusedPort nobody;
  ASSERT_NE(nobody.port(), 0);
  const char* publicIps = std::getenv("VX_PUBLIC_IPS");
  const std::string savedIps = publicIps ? publicIps : "";
  ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
  Debugger::InternalSharedDebugger::setAttemptPause(0);
  Debugger::InternalSharedDebugger::setPort(nobody.port());
  Debugger::InternalSharedDebugger debugger;
  Debugger::InternalSharedDebugger::setPort(0);
  Debugger::InternalSharedDebugger::setAttemptPause(Debugger::InternalSharedDebugger::kDefaultAttemptPauseMs);
  if (publicIps)
    ::setenv("VX_PUBLIC_IPS", savedIps.c_str(), 1);
  else
    ::unsetenv("VX_PUBLIC_IPS");
  NetworkInterfaceManager::edit().cleanup();
  // Nobody serves the object: shares do nothing and queries fail at once.
  ASSERT_FALSE(debugger.remoteDebugger);
  String kept("before");
  EXPECT_EQ(debugger.getSharedValue("any", kept, -1), STATUS_FAILURE);
  EXPECT_EQ(std::string(kept.get(), size_t(kept.getCount())), "before");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedValues scripted;
    scripted.foundAt = c.foundAt;
    scripted.failAt = c.failAt;
    scripted.value = c.value;
    debugger.remoteDebugger = ObjectRef(scripted);
    String text("before");
    EXPECT_EQ(debugger.getSharedValue("name", text, c.timeoutMs), c.status);
    EXPECT_EQ(scripted.calls, c.calls);
    EXPECT_EQ(std::string(text.get(), size_t(text.getCount())), c.after);
    debugger.remoteDebugger = ObjectRef();
  }
}

}  // namespace
