// The session side of joining a node root, against a node root that answers from a script:
// the registered session, the node root's error details, a description that does not
// decode, no node root at all, a session port the web server cannot take and a session the
// node root never validates.
#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/object/ObjectPtr.h"
#include "system/core/Posix.h"
#include "infrastructure/RootFixtures.h"
#include "infrastructure/ScriptedNodeRoot.h"

using namespace roots_test;

namespace {

constexpr const char* BEGIN = "Begin to register on VexaRoot";
constexpr const char* UNABLE = "Unable to register on VexaRoot";
constexpr const char* NO_WEB_SERVER = "Unable to initialize web server";
constexpr const char* NOT_VALIDATED = "Unable to validate session";
constexpr const char* REGISTERED = "Registered on VexaRoot";
constexpr const char* GAVE_UP = "Fail to connect to VexaNode";
constexpr const char* REGISTRATION = "!registerNodeSessionWithErrorDetails";

using Script = ScriptedNodeRoot::Script;

class SessionRootTest : public ::testing::Test {
 protected:
  int sessionPort() const { return ports.root + 1; }

  LoopBack loopBack;
  NodePorts ports;
  RootLog log;
};

TEST_F(SessionRootTest, ARegisteredSessionServesOnItsOwnPortAndKeepsItsRecord) {
  ScriptedNodeRoot::Script script;
  script.sessionPort = sessionPort();
  ScriptedNodeRoot node(ports.root, script);
  ASSERT_TRUE(node.listening());
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
  ASSERT_TRUE(holder);
  SessionRoot& root = rootOf(holder);

  EXPECT_EQ(log.among({BEGIN, UNABLE, REGISTERED, GAVE_UP}), (std::vector<std::string>{BEGIN, REGISTERED}));
  EXPECT_EQ(log.count("Registered on VexaRoot, port " + std::to_string(sessionPort()), Log::DEBUG), 1);
  EXPECT_TRUE(root.isSessionMode());
  EXPECT_EQ(root.getHttpPort(), sessionPort());
  EXPECT_EQ(root.getState(), 1);
  const std::string name = "127.0.0.1:" + std::to_string(sessionPort()) + "/resources/root";
  EXPECT_EQ(std::string(root.getName().toString().get()), name);

  // The registration names this executable and process; the session was validated once.
  std::vector<std::string> calls = node.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(REGISTRATION), std::string::npos);
  Path executable;
  ASSERT_EQ(Linux::getProcessFilename(executable), STATUS_SUCCESS);
  EXPECT_NE(calls[0].find(executable.get()), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("\"" + std::to_string(Posix::getProcessId()) + "\""), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find("!validate"), std::string::npos);

  // The decoded record is published under the root, where a node root reads it back.
  NodeSession* record = root.getNodeSession();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id, node.sessionId);
  EXPECT_EQ(record->httpPort, sessionPort());
  EXPECT_EQ(root.getObject(Name(String(name.c_str()) + "/remote_session")), record);
  ASSERT_EQ(serve(root), STATUS_SUCCESS);
  ObjectRef remote(ObjectPtrsManager::getPointer(Name(String(name.c_str()) + "/remote_session"),
                                                 ObjectPtrsManager::Protocol::REMOTE));
  Integer servedPort = 0;
  EXPECT_EQ(remote.get("httpPort", servedPort), STATUS_SUCCESS);
  EXPECT_EQ(servedPort, sessionPort());
  remote = ObjectRef();

  holder = Vexa::SharedPtr<BaseGlobalRoot>();
  EXPECT_EQ(log.among(shutdownSteps()), shutdownSteps());
  EXPECT_TRUE(portFree(sessionPort()));
}

// What one registration attempt meets, and the lines the attempts log: a root that never
// joined logs GAVE_UP after its four attempts, starts nothing and runs no shutdown.
struct Refusal {
  const char* what;
  ScriptedNodeRoot::Script script;
  bool nodeRootRuns;
  bool holdSessionPort;
  // The lines of one attempt, among BEGIN, UNABLE, NO_WEB_SERVER and NOT_VALIDATED.
  std::vector<std::string> attempt;
  // Registration calls the node root sees.
  int registrations;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class SessionRootRefusals : public SessionRootTest, public ::testing::WithParamInterface<Refusal> {};

std::vector<std::string> times(int n, const std::string& line) { return std::vector<std::string>(size_t(n), line); }

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_P(SessionRootRefusals, FourAttemptsThenTheRootGivesUp) {
  const Refusal& c = GetParam();
  ScriptedNodeRoot::Script script = c.script;
  script.sessionPort = sessionPort();
  std::unique_ptr<ScriptedNodeRoot> node;
  if (c.nodeRootRuns) {
    node = std::make_unique<ScriptedNodeRoot>(ports.root, script);
    ASSERT_TRUE(node->listening());
  }
  std::unique_ptr<Listener> taken;
  if (c.holdSessionPort) {
    taken = std::make_unique<Listener>(sessionPort());
    ASSERT_TRUE(taken->held());
  }

  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
  EXPECT_FALSE(holder);
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < SessionRoot::REGISTRATION_ATTEMPTS; ++attempt)
    expected.insert(expected.end(), c.attempt.begin(), c.attempt.end());
  expected.push_back(GAVE_UP);
  EXPECT_EQ(log.among({BEGIN, UNABLE, NO_WEB_SERVER, NOT_VALIDATED, REGISTERED, GAVE_UP}), expected);
  EXPECT_EQ(log.count("to attach find global root", Log::DEBUG), 1);
  EXPECT_EQ(log.count("Root initialized"), 0);
  EXPECT_EQ(log.count("MasterRoot shutdown!"), 0);
  // Each attempt was addressed to the node root, and no session port stays bound.
  if (node) {
    EXPECT_EQ(node->count(REGISTRATION), c.registrations);
  }
  if (!c.holdSessionPort) {
    EXPECT_TRUE(portFree(sessionPort()));
  }
  EXPECT_EQ(GlobalRoot::get(), nullptr);
  EXPECT_EQ(log.count("Global root not initialized", Log::ERROR), 1);
}

const int ATTEMPTS = SessionRoot::REGISTRATION_ATTEMPTS;
const int TRIES = SessionRoot::VALIDATION_TRIES;

INSTANTIATE_TEST_SUITE_P(
    Attempts, SessionRootRefusals,
    ::testing::Values(
        Refusal{"no node root", {}, false, false, {BEGIN, UNABLE}, 0},
        Refusal{"refused with details", Script::refusing({"first detail", "second detail"}), true, false,
                {BEGIN, UNABLE}, ATTEMPTS},
        Refusal{"a description that does not decode", Script::describing("{\"NodeSession\": [1, "), true, false,
                {BEGIN, UNABLE}, ATTEMPTS},
        Refusal{"a session port out of range", Script::describing(describeSession(Guid::getNew(), 70000)), true,
                false, {BEGIN, UNABLE}, ATTEMPTS},
        Refusal{"a record that names nothing", Script::namingNothing(), true, false, {BEGIN, UNABLE}, ATTEMPTS},
        Refusal{"a session port taken", {}, true, true, concat({{BEGIN}, times(TRIES, NO_WEB_SERVER)}), ATTEMPTS},
        Refusal{"never validated", Script::notValidating(), true, false,
                concat({{BEGIN}, times(TRIES, NOT_VALIDATED)}), ATTEMPTS}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
      return name;
    });

TEST_F(SessionRootTest, TheNodeRootsErrorDetailsAreLoggedAsErrorsInTheirOrder) {
  ScriptedNodeRoot node(ports.root, Script::refusing({"first detail", "second detail"}));
  ASSERT_TRUE(node.listening());
  EXPECT_FALSE(GlobalRoot::attach(0));
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    expected.push_back("first detail");
    expected.push_back("second detail");
  }
  std::vector<std::string> errors = log.at(Log::ERROR);

  errors.erase(std::remove_if(errors.begin(), errors.end(),
                              [](const std::string& e) { return e.find(" detail") == std::string::npos; }),
               errors.end());
  EXPECT_EQ(errors, expected);
}

}  // namespace
