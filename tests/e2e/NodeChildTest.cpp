// Child applications: vx_child started by an owner (vx_rootdemo child-owner, or this test
// program itself), answering through the segment and event named after a fresh GUID, or
// adopted by an owner through the machine's shared values; ending when its server is told
// "stop" or its owner ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "NodeRun.h"
#include "SharedValuesRun.h"
#include "ShmGuard.h"
#include "infrastructure/ChildApplication.h"

namespace {

constexpr int kWaitMs = 20000;

using e2e::pollUntil;

// A folder holding vx_child with the Web plug-in and a settings.json naming a free root port,
// and a program "silent" there that never answers. Removed with everything in it.
class ChildFolder {
 public:
  ChildFolder() : window_(2), port_(window_.first()) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vx_e2e_child_XXXXXX";
    if (const char* made = mkdtemp(tmpl)) dir_ = made;
    const char* bin = std::getenv("VX_BINARY_DIR");
    const std::string binDir = std::string(bin ? bin : ".") + "/bin";
    std::error_code ec;
    fs::create_directory(dir_ + "/Services", ec);
    fs::copy_file(binDir + "/vx_child", child(), ec);
    fs::copy_file(binDir + "/Services/libWeb.so", dir_ + "/Services/libWeb.so", ec);
    EXPECT_FALSE(ec) << "cannot lay out vx_child in " << dir_;
    std::ofstream(dir_ + "/settings.json") << "[{\"version\":2},{\"Settings\":{\"masterNodeHttpPort\":" << port_
                                           << ",\"sessionNodesHttpPortFirst\":" << port_ + 1 << "}}]\n";
    std::ofstream(silent()) << "#!/bin/sh\nexec sleep 60\n";
    ::chmod(silent().c_str(), 0700);
  }
  ~ChildFolder() { vxtest::dropRunFolder(dir_); }
  std::string dir() const { return dir_; }
  std::string child() const { return dir_ + "/vx_child"; }
  std::string silent() const { return dir_ + "/silent"; }
  int port() const { return port_; }

 private:
  hostpeer::PortWindow window_;
  int port_;
  std::string dir_;
};

// A child of this test program: waited for (bounded), killed and reaped if it outlives the test.
class ChildPid {
 public:
  explicit ChildPid(int pid) : pid_(pid) {}
  ~ChildPid() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it ended within ms; -1 when it still runs.
  int waitExit(int ms) {
    int status = -1;
    pollUntil(ms, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_ && (reaped_ = true); });
    return reaped_ ? status : -1;
  }
  bool running() { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  int pid_;
  bool reaped_ = false;
};

// Whether pid has ended; reaped here when it became a child of this program.
bool gone(int pid) {
  ::waitpid(pid, nullptr, WNOHANG);
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// The demo owner starts vx_child: the child sees the argument words (no shell reads them),
// the owner's pid and the GUID; the owner prints the child's text; the child ends with its
// owner and neither leaves anything in /dev/shm.
TEST(NodeChild, OwnerProgramGetsTheChildsTextAndTheChildEndsWithIt) {
  ChildFolder folder;
  e2e::NodeRun run;
  e2e::NodeProcess& owner = run.start("vx_rootdemo", {"child-owner", folder.child(), "a b ;touch " + folder.dir() + "/x"},
                                      {}, false);
  const int ownerPid = owner.pid();
  ASSERT_EQ(owner.finish(kWaitMs), 0) << owner.log();
  std::istringstream out(owner.out());
  std::string line, args, answer;
  int childPid = -1;
  while (std::getline(out, line)) {
    if (line.rfind("args ", 0) == 0) args = line.substr(5);
    if (line.rfind("answer ", 0) == 0) answer = line.substr(7);
    std::sscanf(line.c_str(), "child %d", &childPid);
  }
  const std::string prefix = "a b ;touch " + folder.dir() + "/x " + std::to_string(ownerPid) + " ";
  ASSERT_EQ(args.rfind(prefix, 0), 0u) << owner.out();
  const std::string guid = args.substr(prefix.size());
  EXPECT_EQ(guid.size(), 36u) << guid;
  EXPECT_EQ(answer, "http://127.0.0.1:" + std::to_string(folder.port()) + "/resources/root/child_application");
  EXPECT_FALSE(std::filesystem::exists(folder.dir() + "/x"));
  ASSERT_GT(childPid, 0);
  EXPECT_TRUE(pollUntil(kWaitMs, [&] { return gone(childPid); })) << "the child outlived its owner";
  if (!gone(childPid)) ::kill(childPid, SIGKILL);
  EXPECT_TRUE(vxtest::shmNamesContaining(guid).empty());
}

// This program owns the child: "stop" over HTTP (twice) makes its main loop return promptly.
TEST(NodeChild, StopOverHttpEndsTheChild) {
  ChildFolder folder;
  int pid = -1;
  auto remote = ChildApplication::Owner::start(Path(folder.child().c_str()), String("one"), 0, kWaitMs, &pid);
  ASSERT_TRUE(remote);
  ChildPid child(pid);
  String text;
  ASSERT_EQ(remote->waitRemoteServer(text), STATUS_SUCCESS);
  remote = nullptr;
  EXPECT_EQ(std::string(text.get(), size_t(text.getCount())),
            "http://127.0.0.1:" + std::to_string(folder.port()) + "/resources/root/child_application");
  EXPECT_EQ(e2e::curlJson(folder.port(), "root/child_application", ".[1][].mRunning"), "true");
  EXPECT_EQ(e2e::curlCall(folder.port(), "root/child_application", "stop", {}).substr(0, 1), "0");
  // A second stop while the first is being seen: joins the first stopper, the child still ends.
  e2e::curlCall(folder.port(), "root/child_application", "stop", {});
  const int status = child.waitExit(kWaitMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A started program that never answers: the wait fails after its bound, not at the child's end.
TEST(NodeChild, WaitWithoutAnswerFailsAfterItsBound) {
  ChildFolder folder;
  int pid = -1;
  auto remote = ChildApplication::Owner::start(Path(folder.silent().c_str()), String(""), 0, 300, &pid);
  ASSERT_TRUE(remote);
  ChildPid child(pid);
  String text("unchanged");
  EXPECT_EQ(remote->waitRemoteServer(text), STATUS_FAILURE);
  EXPECT_STREQ(text.get(), "unchanged");
  EXPECT_TRUE(child.running());
}

TEST(NodeChild, ProgramThatCannotStartGivesNoHandle) {
  ChildFolder folder;
  EXPECT_FALSE(ChildApplication::Owner::start(Path((folder.dir() + "/absent").c_str()), String("a"), 0, 300));
}

// The owner's side against a child played here: the length at offset 0 comes from another
// process and must keep the text inside the segment.
TEST(NodeChild, AnswerLengthIsCheckedAgainstTheSegment) {
  struct Case {
    uint32_t length;
    bool accepted;
  };
  for (const Case& c : {Case{5, true}, Case{0, true}, Case{1020, true}, Case{1021, false}, Case{0xffffffffu, false}}) {
    SCOPED_TRACE(c.length);
    const Guid guid = Guid::getNew();
    Vexa::SharedPtr<ChildApplication::Owner::NeedToStart> owner(new ChildApplication::Owner::NeedToStart(guid, 5000));
    ASSERT_EQ(owner->createSegment(), STATUS_SUCCESS);
    {
      SharedMemory memory;
      memory.createName(guid.toString());
      ASSERT_EQ(memory.doOpen(ChildApplication::kSegmentSize), STATUS_SUCCESS);
      auto* base = static_cast<unsigned char*>(memory.getMemoryPtr());
      std::memcpy(base, &c.length, 4);
      std::memset(base + 4, 'k', ChildApplication::kMaxAnswer);
      std::memcpy(base + 4, "hello", 5);
      NamedEvent event(ChildApplication::getNamedEventName(guid), false);
      ASSERT_EQ(event.setSignal(), STATUS_SUCCESS);
    }
    String text("unchanged");
    EXPECT_EQ(owner->waitRemoteServer(text) == STATUS_SUCCESS, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(unsigned(text.getCount()), c.length);
      if (c.length >= 5) {
        EXPECT_EQ(std::string(text.get(), 5), "hello");
      }
    } else {
      EXPECT_STREQ(text.get(), "unchanged");
    }
    owner = nullptr;
    EXPECT_TRUE(vxtest::shmNamesContaining(guid.toString().get()).empty());
  }
}

// The owner's segment and event carry another process's answer: only this user may open them.
TEST(NodeChild, SegmentAndEventAreTheUsersOwn) {
  const Guid guid = Guid::getNew();
  Vexa::SharedPtr<ChildApplication::Owner::NeedToStart> owner(new ChildApplication::Owner::NeedToStart(guid, 5000));
  ASSERT_EQ(owner->createSegment(), STATUS_SUCCESS);
  const std::vector<std::string> names = vxtest::shmNamesContaining(guid.toString().get());
  EXPECT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    struct stat st{};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  owner = nullptr;
  EXPECT_TRUE(vxtest::shmNamesContaining(guid.toString().get()).empty());
}

TEST(NodeChild, EventNameIsTheGuidFollowedByEvent) {
  const Guid guid = Guid::getNew();
  EXPECT_EQ(std::string(ChildApplication::getNamedEventName(guid).get()), std::string(guid.toString().get()) + "-event");
}

// The owner is killed (here a stand-in owner whose id is given to start): the child's main
// loop sees it and the child ends on its own.
TEST(NodeChild, KillingTheOwnerEndsTheChild) {
  ChildFolder folder;
  const pid_t stand = ::fork();
  if (stand == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(stand, 0);
  ChildPid ownerProcess(stand);
  int pid = -1;
  auto remote = ChildApplication::Owner::start(Path(folder.child().c_str()), String("k"), stand, kWaitMs, &pid);
  ASSERT_TRUE(remote);
  ChildPid child(pid);
  String text;
  ASSERT_EQ(remote->waitRemoteServer(text), STATUS_SUCCESS);
  EXPECT_TRUE(child.running());
  ::kill(stand, SIGKILL);
  const int status = child.waitExit(kWaitMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The words of out's first line that starts with prefix; empty when none does.
static std::string printed(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

// A child started by other means waits for an owner in the shared values; the owner that
// adopts it shares its id, gets the child's address back, and the child ends with it.
TEST(NodeChild, AdoptedChildMeetsItsOwnerThroughTheSharedValues) {
  e2e::SharedValuesRun values;
  ASSERT_TRUE(values.serving()) << values.server().log();
  e2e::NodeProcess& child = values.run().start("vx_child", {"--adopted"});
  const auto [status, out] = values.demo({"child-owner", "--adopted"});
  ASSERT_EQ(status, 0) << out << child.log();
  // The child printed its port before it answered.
  const std::string port = printed(child.out(), "port ");
  ASSERT_NE(port, "") << child.out() << child.log();
  EXPECT_EQ(printed(out, "answer "), "http://127.0.0.1:" + port + "/resources/root/child_application");
  const std::string ownerPid = printed(out, "owner ");
  EXPECT_EQ(values.demo({"get", ChildApplication::kClientValue, "0"}).second,
            std::string("value ") + ChildApplication::kClientValue + " " + std::to_string(ownerPid.size()) + ":" +
                ownerPid + "\n");
  // The owner has ended: so does the child.
  EXPECT_EQ(child.finish(kWaitMs), 0) << child.log();
}

// Either side alone: the owner's wait fails after its bound, the child finds no owner (none
// shared, or a text that is no process id) and ends without serving.
TEST(NodeChild, AdoptionWithoutAPartnerFailsOnEachSide) {
  e2e::SharedValuesRun values;
  ASSERT_TRUE(values.serving()) << values.server().log();
  struct Case {
    const char* what;
    const char* shared;  // the owner's id in the shared values beforehand; null: none
  };
  for (const Case& c : {Case{"nothing shared", nullptr}, Case{"not a process id", "12ab"}, Case{"zero", "0"}}) {
    SCOPED_TRACE(c.what);
    if (c.shared) {
      ASSERT_EQ(values.demo({"share", ChildApplication::kClientValue, c.shared}).first, 0);
    }
    e2e::NodeProcess& child = values.run().start("vx_child", {"--adopted", "--wait", "300"});
    EXPECT_EQ(child.finish(kWaitMs), 1) << child.log();
    EXPECT_NE(child.log().find("no owner's process id"), std::string::npos) << child.log();
    EXPECT_EQ(child.out().find("port "), std::string::npos) << child.out();
  }
  const auto [status, out] = values.demo({"child-owner", "--adopted", "--wait", "300"});
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(printed(out, "answer "), "");
  EXPECT_EQ(values.demo({"get", ChildApplication::kServerValue, "0"}).first, 1);
}
