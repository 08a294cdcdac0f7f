#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include "RtTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/ShmMap.h"
#include "rtbase/VexaPrint.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace node_shared_mem_test {

namespace {

std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

const char* slotText(void* slot, size_t off) { return static_cast<const char*>(slot) + off; }
int32_t header(int i) { return pZqShMem[i]; }
const char* nodeName() { return rttest::nodeSegmentName(); }

class NodeMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    rttest::removeNodeSegment();
    setenv("OriginalModelName", "tmodel", 1);
    setenv("OriginalModelPath", "C:\\models", 1);
    setenv("OriginalProjectPath", "C:\\project", 1);
    unsetenv("LastLoaderMachineName");
    unsetenv("LastLoaderUserName");
    rodiZoSemWaitMs = 200;
  }
  void TearDown() override {
    VexaRodiZoRelease();
    rttest::removeNodeSegment();
    rodiZoSemWaitMs = kRodiZoSemWaitMs;
    VexaHostPrint_SetEcho(true);
  }
};

// Join fills the slot from the environment; leaving last removes the segment.
TEST_F(NodeMemory, JoinFillsTheSlotAndTheLastLeaveRemovesTheSegment) {
  EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), -1) << "no segment";
  rttest::createNodeSegment();
  ASSERT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 0);
  EXPECT_EQ(header(0), 4);
  EXPECT_EQ(header(1), 1);
  int count = -1;
  EXPECT_EQ(VexaSharedMem_GetStats(pZqShMem, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(VexaSharedMem_GetStats(nullptr, &count), 0);
  EXPECT_EQ(VexaRodiZoMappedBytes(), kRodiZoHeader + 2 * 20 * kRodiZoSlot);
  EXPECT_EQ(*static_cast<uint8_t*>(pZqShMemSS), 1);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(static_cast<char*>(pZqShMemSS) + kRsPid), getpid());
  EXPECT_STREQ(slotText(pZqShMemSS, kRsModelName), "tmodel");
  EXPECT_STREQ(slotText(pZqShMemSS, kRsModelPath), "C:\\models\\");
  EXPECT_STREQ(slotText(pZqShMemSS, kRsProjectPath), "C:\\project");
  EXPECT_STREQ(slotText(pZqShMemSS, kRsLoaderMachine), "AUTORUN MODE");
  EXPECT_STREQ(slotText(pZqShMemSS, kRsLoaderUser), "Unknown User");
  VexaRodiZoRelease();
  EXPECT_EQ(CloseVexaSharedMem(getpid(), 0, 0), 2) << "the last one";
  EXPECT_FALSE(VexaSharedMem_DoExist());
  EXPECT_EQ(CloseVexaSharedMem(getpid(), 0, 0), 1);
}

// The model path always ends with a backslash; one leading backslash becomes two.
TEST_F(NodeMemory, ModelPathForms) {
  struct Case {
    const char *given, *stored;
  } cases[] = {{"\\\\srv\\m", "\\\\srv\\m\\"}, {"\\m", "\\\\m\\"}, {"C:\\m\\", "C:\\m\\"}, {"", "\\"}};
  rttest::createNodeSegment();
  for (auto c : cases) {
    setenv("OriginalModelPath", c.given, 1);
    ASSERT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 0);
    EXPECT_STREQ(slotText(pZqShMemSS, kRsModelPath), c.stored) << c.given;
    *static_cast<uint8_t*>(pZqShMemSS) = 0;  // free it for the next case
    VexaRodiZoRelease();
  }
  unsetenv("OriginalProjectPath");
  EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 1) << "a missing value";
}

// Version 3: refused with the three lines, the segment untouched.
TEST_F(NodeMemory, OtherVersionIsRefused) {
  rttest::createNodeSegment(3);
  EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 4);
  std::string out = printed();
  EXPECT_NE(out.find("ERROR:    Cannot load subsystem. One or more subsystems are\n"), std::string::npos) << out;
  EXPECT_NE(out.find("already loaded on this node. The subsystem is compiled\n"), std::string::npos);
  EXPECT_NE(out.find("with a different library version (3). Current version is 4.\n"), std::string::npos);
  size_t bytes = 0;
  int fd;
  auto* base = static_cast<int32_t*>(vexa_shm::open(nodeName(), &bytes, &fd));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base[0], 3);
  EXPECT_EQ(base[1], 0);
  vexa_shm::close(base, bytes, fd);
}

// Every slot in use: 3, the count unchanged, the semaphore free afterwards.
TEST_F(NodeMemory, FullSegmentRefusesAndLeavesTheSemaphoreFree) {
  rttest::createNodeSegment();
  size_t bytes = 0;
  int fd;
  auto* base = static_cast<unsigned char*>(vexa_shm::open(nodeName(), &bytes, &fd));
  ASSERT_NE(base, nullptr);
  int slots = VexaRodiZoSlotsOf(bytes);
  for (int i = 0; i < slots; ++i) VexaRodiZoSlot(base, i)[0] = 1;
  reinterpret_cast<int32_t*>(base)[1] = slots;
  EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 3);
  EXPECT_EQ(reinterpret_cast<int32_t*>(base)[1], slots);
  int value = -1;
  vx_sem_getvalue(reinterpret_cast<VexaSem16*>(base + kRzSemaphore), &value);
  EXPECT_EQ(value, 1);
  EXPECT_NE(printed().find("allowed on this node (=40) is reached."), std::string::npos);
  vexa_shm::close(base, bytes, fd);
}

// A semaphore left taken by a dead process while every registered process is dead too: the
// wait times out, the check removes the segment, and the join finds none.
TEST_F(NodeMemory, DeadHolderAndDeadSlotsRemoveTheSegment) {
  rttest::createNodeSegment();
  size_t bytes = 0;
  int fd;
  auto* base = static_cast<unsigned char*>(vexa_shm::open(nodeName(), &bytes, &fd));
  ASSERT_NE(base, nullptr);
  pid_t child = fork();
  if (child == 0) {
    vx_sem_wait(reinterpret_cast<VexaSem16*>(base + kRzSemaphore));
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  unsigned char* slot = VexaRodiZoSlot(base, 0);
  slot[0] = 1;
  std::memcpy(slot + kRsPid, &child, 4);  // no longer running
  reinterpret_cast<int32_t*>(base)[1] = 1;
  vexa_shm::close(base, bytes, fd);
  global_print_level = 4;
  EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), -1);
  EXPECT_FALSE(VexaSharedMem_DoExist());
  // At the default print level the removal is still told; the semaphore's release is not.
  EXPECT_NE(printed().find("WARNING:  RODIZO Shared Memory unlocked (destroy)"), std::string::npos) << printed();
  EXPECT_EQ(printed().find("(post)"), std::string::npos);
}

// Leaving takes no lock (the lock serialises the claims of slots): with the lock held by a live
// process, a leave frees its slot and drops the count at once, without waiting for the lock; the
// other subsystem's slot stays.
TEST_F(NodeMemory, LeaveTakesNoLock) {
  rttest::createNodeSegment();
  ASSERT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), 0);
  // A second registered subsystem keeps the segment alive.
  pid_t self = getpid();
  unsigned char* other = VexaRodiZoSlot(pZqShMem, 1);
  other[0] = 1;
  std::memcpy(other + kRsPid, &self, 4);
  pZqShMem[1] = 2;
  ASSERT_EQ(vx_sem_lock_owned(zqShMemSem, 0, nullptr, nullptr), 0);
  EXPECT_EQ(CloseVexaSharedMem(self, 0, 0), 0);
  EXPECT_EQ(pZqShMem[1], 1);
  EXPECT_EQ(*static_cast<uint8_t*>(pZqShMemSS), 0);
  EXPECT_EQ(other[0], 1);
  EXPECT_EQ(printed().find("Timed out"), std::string::npos) << printed();
  EXPECT_EQ(vx_sem_unlock_owned(zqShMemSem), 0) << "the lock stayed this process's";
}

// The node daemon's conditional removal (the host stand-in's at the end of a run that made the
// memory): a slot a live process holds keeps the memory, a slot of a dead process does not.
TEST_F(NodeMemory, RemoveIfUnusedKeepsTheMemoryALiveProcessHolds) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string remove = std::string(bin ? bin : ".") + "/bin/vx_noded remove --if-unused --name " + nodeName();
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  struct Case {
    const char* what;
    pid_t holder;  // 0: no slot in use
    bool stays;
  } cases[] = {
      {"no slot in use", 0, false},
      {"a live process holds a slot", getpid(), true},
      {"only a dead process holds a slot", dead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rttest::createNodeSegment();
    size_t bytes = 0;
    int fd;
    auto* base = static_cast<unsigned char*>(vexa_shm::open(nodeName(), &bytes, &fd));
    ASSERT_NE(base, nullptr);
    if (c.holder) {
      unsigned char* slot = VexaRodiZoSlot(base, 3);
      slot[kRsInUse] = 1;
      std::memcpy(slot + kRsPid, &c.holder, 4);
      reinterpret_cast<int32_t*>(base)[1] = 1;
    }
    vexa_shm::close(base, bytes, fd);
    const int status = std::system((remove + " 2>/dev/null").c_str());
    EXPECT_EQ(VexaSharedMem_DoExist(), c.stays);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.stays ? 1 : 0);
    rttest::removeNodeSegment();
  }
}

// A process of the test's own that does what it is told through a pipe: map the node memory
// ('m'), also take its lock ('l'), or end ('e', left a zombie until reaped). Made before the
// test maps the memory, so that it maps it only when told.
struct Helper {
  pid_t pid = -1;
  int command = -1, answer = -1;
  Helper() {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(to[1]);
      close(from[0]);
      for (char c; read(to[0], &c, 1) == 1;) {
        bool ok = true;
        if (c == 'e') _exit(0);
        size_t bytes = 0;
        int fd = -1;
        auto* base = static_cast<unsigned char*>(vexa_shm::open(rttest::nodeSegmentName(), &bytes, &fd));
        ok = base != nullptr;
        if (ok && c == 'l') ok = vx_sem_lock_owned(reinterpret_cast<VexaSem16*>(base + kRzSemaphore), 5000, nullptr, nullptr) == 0;
        (void)!write(from[1], ok ? "k" : "x", 1);
      }
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    command = to[1];
    answer = from[0];
  }
  ~Helper() {
    close(command);
    close(answer);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool tell(char c) {
    char a = 0;
    return write(command, &c, 1) == 1 && read(answer, &a, 1) == 1 && a == 'k';
  }
  // Ends and stays a zombie until reaped.
  void end() {
    const char c = 'e';
    (void)!write(command, &c, 1);
    siginfo_t info{};
    waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  }
  void reap() {
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void markSlot(unsigned char* base, int index, pid_t pid) {
  unsigned char* slot = VexaRodiZoSlot(base, index);
  slot[kRsInUse] = 1;
  std::memcpy(slot + kRsPid, &pid, 4);
}

// A lock whose holder ended (killed, or a zombie its parent has not reaped) is taken back at
// once by the next join; a live holder's is waited for, and the join times out as before.
TEST_F(NodeMemory, TheLockOfAHolderThatEndedIsTakenBack) {
  enum class Holder { Reaped, Zombie, Alive };
  const struct {
    const char* what;
    Holder holder;
    int result;
  } cases[] = {{"holder reaped", Holder::Reaped, 0}, {"holder a zombie", Holder::Zombie, 0}, {"holder alive", Holder::Alive, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VexaHostPrint_Clear();
    Helper holder;
    ASSERT_GT(holder.pid, 0);
    rttest::createNodeSegment();
    ASSERT_TRUE(holder.tell('l'));
    if (c.holder != Holder::Alive) holder.end();
    if (c.holder == Holder::Reaped) holder.reap();
    EXPECT_EQ(InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem), c.result);
    const bool taken = printed().find("lock taken back from process") != std::string::npos;
    EXPECT_EQ(taken, c.result == 0) << printed();
    if (c.result == 0) {
      int value = -1;
      vx_sem_getvalue(zqShMemSem, &value);
      EXPECT_EQ(value, 1) << "the lock taken back was let go";
    }
    EXPECT_TRUE(VexaSharedMem_DoExist());
    VexaRodiZoRelease();
    rttest::removeNodeSegment();
  }
}

// The memory is removed only while no live process uses it, whichever removes it: the last
// leave, the start-up check (which otherwise frees the slots of the processes that ended, and
// the start goes on) or the node daemon's conditional removal. A live process uses it when it
// holds a slot (even one that no longer maps it) or maps it; one that ended holding a slot, even
// a zombie, does not. The registered count says "last" in every row.
TEST_F(NodeMemory, RemovalKeepsTheMemoryOnlyForLiveUsers) {
  enum class Path { LastLeave, StartupCheck, Daemon };
  enum class User { None, LiveSlotHolder, LiveMapper, ZombieSlotHolder };
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string removeCommand =
      std::string(bin ? bin : ".") + "/bin/vx_noded remove --if-unused --name " + nodeName() + " 2>/dev/null";
  const struct {
    const char* what;
    User user;
    bool stays;
  } users[] = {{"nobody", User::None, false},
               {"a live process holds a slot and maps it no more", User::LiveSlotHolder, true},
               {"a live process maps it, holding no slot", User::LiveMapper, true},
               {"a zombie holds a slot", User::ZombieSlotHolder, false}};
  for (Path path : {Path::LastLeave, Path::StartupCheck, Path::Daemon})
    for (const auto& u : users) {
      SCOPED_TRACE(std::string(path == Path::LastLeave ? "last leave" : path == Path::StartupCheck ? "start-up check" : "daemon") +
                   ": " + u.what);
      VexaHostPrint_Clear();
      Helper user;
      ASSERT_GT(user.pid, 0);
      // An ended process's slot for the check to find (a run killed before it left).
      pid_t ended = fork();
      if (ended == 0) _exit(0);
      waitpid(ended, nullptr, 0);
      rttest::createNodeSegment();
      size_t bytes = 0;
      int fd = -1;
      auto* base = static_cast<unsigned char*>(vexa_shm::open(nodeName(), &bytes, &fd));
      ASSERT_NE(base, nullptr);
      if (path == Path::LastLeave) markSlot(base, 0, getpid());
      if (path == Path::StartupCheck) markSlot(base, 0, ended);
      if (u.user == User::LiveSlotHolder || u.user == User::ZombieSlotHolder) markSlot(base, 3, user.pid);
      if (u.user == User::LiveMapper) {
        ASSERT_TRUE(user.tell('m'));
      }
      if (u.user == User::ZombieSlotHolder) user.end();
      reinterpret_cast<int32_t*>(base)[1] = 1;
      if (path == Path::LastLeave) {
        EXPECT_EQ(CloseVexaSharedMem(getpid(), 0, 0), 2);
      } else if (path == Path::StartupCheck) {
        EXPECT_EQ(CheckVexaSharedMem(), u.stays ? -2 : 0);
        if (u.stays) {
          EXPECT_EQ(VexaRodiZoSlot(base, 0)[kRsInUse], 0) << "the ended process's slot was not freed";
          EXPECT_EQ(reinterpret_cast<int32_t*>(base)[1], 0);
        }
      }
      vexa_shm::close(base, bytes, fd);  // the daemon would count this process as a mapper
      if (path == Path::Daemon) {
        const int status = std::system(removeCommand.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, u.stays ? 1 : 0);
      }
      EXPECT_EQ(VexaSharedMem_DoExist(), u.stays);
      rttest::removeNodeSegment();
    }
}

// The shell command of a host program's short run of the test model in folder dir (a fifth of a
// second, then a reset), on the test's node memory; its output in dir/host.txt.
std::string shortHostRun(const std::string& binDir, const std::string& dir) {
  return binDir + "/vx_hostpeer --cwd " + dir + " --output " + dir + "/console.txt --spawn " + binDir +
         "/tmodel_1_sm_master --args '0.001 1 1 0 1 2' --env DEBUG_MAIN_PROC=ON --env WATCHDOG=OFF"
         " --env OriginalModelName=tmodel --env OriginalProjectPath=" + dir +
         " --commands 'waitfor notification 20 60; execute 0 0.2; waitfor notification 7 60; reset;"
         " waitexit' > " + dir + "/host.txt 2>&1";
}

// A host program's run that made the node memory leaves it to another run on the node: this
// process joins the memory while the host's model runs and still holds its slot when the host
// has ended.
TEST_F(NodeMemory, HostRunLeavesTheMemoryAnotherProcessJoined) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string binDir = std::string(bin ? bin : ".") + "/bin";
  char tmpl[] = "/tmp/vx_rt_node_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::atomic<bool> hostEnded{false};
  std::atomic<int> joined{-1};
  // Joins as soon as the host has made the memory (a join during its making finds no version yet).
  std::thread other([&] {
    while (!hostEnded.load() && joined.load() != 0) {
      if (VexaSharedMem_DoExist()) joined = InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem);
      if (joined.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int status = std::system(shortHostRun(binDir, dir).c_str());
  hostEnded = true;
  other.join();
  SCOPED_TRACE(rttest::readFile(dir + "/host.txt"));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  ASSERT_EQ(joined.load(), 0) << "the host's node memory was not joined during its run";
  EXPECT_TRUE(VexaSharedMem_DoExist()) << "removed while this process holds a slot";
  VexaRodiZoRelease();
  EXPECT_EQ(CloseVexaSharedMem(getpid(), 0, 0), 2) << "the last one";
  std::system(("rm -rf " + dir).c_str());
}

// The host program removes at the end of its run only a node memory made for a run (by it, or by
// another run that left it): one that a standing daemon made stays for the daemon's next runs.
TEST_F(NodeMemory, HostRunRemovesOnlyAMemoryMadeForARun) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string binDir = std::string(bin ? bin : ".") + "/bin";
  const struct {
    const char* what;
    const char* create;  // the daemon's command before the run; null: none
    bool stays;
  } cases[] = {{"made by a standing daemon", "create", true},
               {"made for another run", "create --for-run", false},
               {"none before the run", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char tmpl[] = "/tmp/vx_rt_node_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (c.create) {
      ASSERT_EQ(std::system((binDir + "/vx_noded " + c.create + " --name " + nodeName()).c_str()), 0);
    }
    const int status = std::system(shortHostRun(binDir, dir).c_str());
    SCOPED_TRACE(rttest::readFile(dir + "/host.txt"));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(VexaSharedMem_DoExist(), c.stays);
    rttest::removeNodeSegment();
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace

}  // namespace node_shared_mem_test
