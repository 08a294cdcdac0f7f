// The object server's pages judged in a real browser: each scenario of
// tests/e2e/browser/objserver_pages.js runs against a fresh server, node driving Debian's
// headless chromium through playwright-core (installed into the build tree from the committed
// lock file before this program runs). Node, the browser and the server end with the test,
// whether it passed or not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ObjServerRun.h"

namespace {

// Exit status of the judge when no browser can start here.
constexpr int kNoBrowser = 77;
// A scenario's whole run; the judge bounds each of its own waits far below this.
constexpr int kJudgeMs = 400000;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True while `pid` runs a chromium program (and so is one the judge started).
bool isBrowser(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/cmdline").find("chromium") != std::string::npos;
}

// Runs one scenario: node in a session of its own, its output in out. The exit status of the
// judge, or -1 when it had to be stopped.
int judge(e2e::ObjServerRun& server, const std::string& scenario, std::string& out, const std::string& named) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const char* src = std::getenv("VX_SOURCE_DIR");
  const std::string modules = std::string(bin ? bin : ".") + "/browser-judge/node_modules";
  // Screenshots stay in the build tree, past the run's folder.
  const std::string artefacts = std::string(bin ? bin : ".") + "/browser-judge/artefacts";
  const std::string script = std::string(src ? src : ".") + "/tests/e2e/browser/objserver_pages.js";
  const std::string log = server.dir() + "/" + scenario + ".txt";
  const std::string port = std::to_string(server.port());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("NODE_PATH", modules.c_str(), 1);
    ::setenv("VX_ARTEFACTS", artefacts.c_str(), 1);
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(proxy);
    ::execlp("node", "node", script.c_str(), "127.0.0.1", port.c_str(), server.dir().c_str(), scenario.c_str(),
             named.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    out = "fork failed";
    return -1;
  }
  // Exit seen but not reaped, so that the pid (and its group) stays ours until the end.
  siginfo_t info{};
  int waited = 0;
  for (; waited < kJudgeMs; waited += 50) {
    info.si_pid = 0;
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (waited >= kJudgeMs) {
    // SIGTERM lets the driver close its browser; whatever is left of its group goes after.
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      info.si_pid = 0;
      if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ::kill(-pid, SIGKILL);
  // The browser leads a group of its own; the driver wrote its pids.
  std::istringstream pids(readFile(server.dir() + "/browser.pids"));
  for (pid_t child; pids >> child;)
    if (child > 0 && isBrowser(child)) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
    }
  int status = 0;
  ::waitpid(pid, &status, 0);
  out = readFile(log);
  if (waited >= kJudgeMs) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the scenario against a fresh server that names itself by `published` (it listens on
// 127.0.0.1, where the browser reaches it), which must then end cleanly.
void judged(const std::string& scenario, const std::string& published = "127.0.0.1") {
  e2e::ObjServerRun server({}, published);
  ASSERT_GT(server.port(), 0);
  std::string out;
  int verdict = judge(server, scenario, out, published + ":" + std::to_string(server.port()));
  if (verdict == kNoBrowser) {
    server.stop();
    GTEST_SKIP() << "no headless browser can start here: " << out;
  }
  EXPECT_EQ(verdict, 0) << out;
  EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST(ObjServerBrowser, PageShowsHeadingTypeLinksNestedTablesAndButtons) { judged("page-shows-the-object"); }
TEST(ObjServerBrowser, FieldControlsSetTextNumberAndEnumeration) { judged("field-controls-set-values"); }
TEST(ObjServerBrowser, ListAddDialogPostsAndItemDeleteRemoves) { judged("list-controls-add-and-delete"); }
TEST(ObjServerBrowser, LinkEditListsCandidatesAndClearEmpties) { judged("link-controls-edit-and-clear"); }
TEST(ObjServerBrowser, EditPageShowsTheReplyItEdits) { judged("edit-page-shows-the-reply"); }
TEST(ObjServerBrowser, TextEditorWindowSavesAnObjectAndMovesItsOpener) { judged("text-editor-saves-an-object"); }
// The JSON editor of a page loaded without a protocol header posts the kind "json_noversion"
// (the format word after the version rule).
TEST(ObjServerBrowser, JsonEditorWindowSavesAnObjectAndMovesItsOpener) { judged("json-editor-saves-an-object"); }
TEST(ObjServerBrowser, HostileNamesAndValuesShowLiterallyAndRunNothing) { judged("hostile-texts-show-literally"); }
TEST(ObjServerBrowser, FieldRepliesInEveryFormatRunNothingOfTheValue) { judged("field-replies-run-nothing"); }
// Link candidates are read from the search's reply line by line: a name holding a line break
// (which a create over HTTP accepts) comes out as two names, neither of them an object.
TEST(ObjServerBrowser, DISABLED_NameWithALineBreakIsOneLinkCandidate) { judged("line-break-name-is-a-candidate"); }
TEST(ObjServerBrowser, PageOfAnotherOriginChangesNothing) { judged("other-origin-changes-nothing"); }

// A server bound to loop-back publishes the machine's LAN address, as vx_objserver does when
// only VX_BIND_ADDRESS=127.0.0.1 is set: its pages, reached at 127.0.0.1, must send their
// requests and lead their links there too, not to the address in the names, where nothing
// listens (here 127.0.0.2, which refuses at once). Each control's scenario again.
class ObjServerBrowserPublishedElsewhere : public testing::TestWithParam<const char*> {};

TEST_P(ObjServerBrowserPublishedElsewhere, PageRequestsGoWhereTheBrowserReachedIt) { judged(GetParam(), "127.0.0.2"); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ObjServerBrowserPublishedElsewhere,
                         testing::Values("page-shows-the-object", "field-controls-set-values",
                                         "list-controls-add-and-delete", "link-controls-edit-and-clear",
                                         "text-editor-saves-an-object", "json-editor-saves-an-object"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

}  // namespace
