// Events, named events, shared memory, sockets: the System pieces under the queues.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "system/threads/Event.h"
#include "system/ipc/NamedEventPosix.h"
#include "system/core/Posix.h"
#include "system/ipc/Server.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/ipc/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

String uniqueName(const char* what) {
  static int n = 0;
  return String::format("vx_test_%0_%1_%2", what, int(getpid()), ++n);
}

mode_t shmMode(const String& file) {
  struct stat st {};
  String path = String("/dev/shm/") + file;
  return stat(path.get(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
}

TEST(Event, ManualAndAutoReset) {
  Event manual(false, false), automatic(false, true);
  EXPECT_EQ(manual.waitForSignal(0), STATUS_FAILURE);
  manual.setSignal();
  EXPECT_EQ(manual.waitForSignal(0), STATUS_SUCCESS);
  EXPECT_EQ(manual.waitForSignal(10), STATUS_SUCCESS);
  manual.clearSignal();
  EXPECT_EQ(manual.waitForSignal(0), STATUS_FAILURE);
  automatic.setSignal();
  EXPECT_EQ(automatic.waitForSignal(0), STATUS_SUCCESS);
  EXPECT_EQ(automatic.waitForSignal(0), STATUS_FAILURE);
}

TEST(Event, WaitForFirstGivesTheLowestSignalled) {
  Event a, b, c;
  List<Event*> all;
  all.pushBackItem(&a);
  all.pushBackItem(&b);
  all.pushBackItem(&c);
  auto t0 = Clock::now();
  EXPECT_EQ(Event::waitForFirst(all, 20), -1);
  EXPECT_GE(msSince(t0), 19.0);
  b.setSignal();
  c.setSignal();
  EXPECT_EQ(Event::waitForFirst(all, 50), 1);
  EXPECT_EQ(b.waitForSignal(0), STATUS_SUCCESS);  // manual events stay signalled
  b.clearSignal();
  c.clearSignal();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.setSignal();
  });
  EXPECT_EQ(Event::waitForFirst(all, -1), 2);
  later.join();
}

// Two threads hand a turn back and forth through a pair of events, thousands of times, each
// sleeping in its wait while the other sets. The setters skip the lock whenever nobody sleeps,
// so each set races with the other thread registering its wait: a lost wake-up stops the
// exchange, which the bounded waits report instead of hanging.
TEST(Event, PingPongNeverLosesAWakeUp) {
  struct Case {
    const char* name;
    bool autoReset, waitForFirst;
  };
  for (const Case& c : {Case{"manual, one event", false, false}, Case{"auto reset, one event", true, false},
                        Case{"manual, first of two", false, true}, Case{"auto reset, first of two", true, true}}) {
    SCOPED_TRACE(c.name);
    Event ping(false, c.autoReset), pong(false, c.autoReset), never;
    const int turns = 20000;
    auto wait = [&](Event& e) {
      if (!c.waitForFirst) return e.waitForSignal(30000) == STATUS_SUCCESS;
      List<Event*> events;
      events.pushBackItem(&never);
      events.pushBackItem(&e);
      return Event::waitForFirst(events, 30000) == 1;
    };
    std::atomic<int> lost{0};
    std::thread other([&] {
      for (int i = 0; i < turns; ++i) {
        if (!wait(ping)) {
          lost.fetch_add(1);
          return;
        }
        if (!c.autoReset) ping.clearSignal();
        pong.setSignal();
      }
    });
    for (int i = 0; i < turns && lost.load() == 0; ++i) {
      ping.setSignal();
      if (!wait(pong)) {
        lost.fetch_add(1);
        break;
      }
      if (!c.autoReset) pong.clearSignal();
    }
    ping.setSignal();  // lets the other thread out if this side gave up
    other.join();
    EXPECT_EQ(lost.load(), 0);
  }
}

TEST(NamedEventPosix, CountsSignalsAndIsPrivate) {
  String name = uniqueName("ev");
  NamedEventPosix opener(name, false);
  EXPECT_FALSE(opener.isValid());  // nothing to open yet
  EXPECT_EQ(opener.waitForSignal(0), STATUS_FAILURE);
  {
    NamedEventPosix creator(name, true);
    ASSERT_TRUE(creator.isValid());
    EXPECT_EQ(shmMode(String("sem.") + name), mode_t(0600));
    NamedEventPosix second(name, true);
    EXPECT_FALSE(second.isValid());  // the name is taken
    NamedEventPosix other(name, false);
    ASSERT_TRUE(other.isValid());
    for (int i = 0; i < 3; ++i) creator.setSignal();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other.waitForSignal(0), STATUS_SUCCESS);
    EXPECT_EQ(other.waitForSignal(0), STATUS_FAILURE);
    auto t0 = Clock::now();
    EXPECT_EQ(other.waitForSignal(30), STATUS_FAILURE);
    EXPECT_GE(msSince(t0), 29.0);
  }
  EXPECT_EQ(shmMode(String("sem.") + name), mode_t(-1));  // the creator removed it
  EXPECT_FALSE(NamedEventPosix::isValidName("a/b"));
  EXPECT_FALSE(NamedEventPosix(String("a/b"), true).isValid());
}

// The C library's temporary semaphore files ("sem." and six letters or digits) made since
// `since` that are still there a moment later: one that another process is making right then
// soon goes.
std::vector<std::string> temporarySemaphoresSince(const timespec& since) {
  auto scan = [&] {
    std::vector<std::string> found;
    DIR* dir = opendir("/dev/shm");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name.size() != 10 || name.rfind("sem.", 0) != 0) continue;
      if (!std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        continue;
      struct stat st {};
      if (stat(("/dev/shm/" + name).c_str(), &st) != 0) continue;
      if (st.st_ctim.tv_sec > since.tv_sec || (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec >= since.tv_nsec))
        found.push_back(name);
    }
    if (dir) closedir(dir);
    return found;
  };
  std::vector<std::string> first = scan();
  if (first.empty()) return first;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> second = scan(), kept;
  for (const std::string& name : first)
    if (std::find(second.begin(), second.end(), name) != second.end()) kept.push_back(name);
  return kept;
}

TEST(NamedEventPosix, AMakerKilledAtAnyMomentLeavesOnlyTheNamesItMeant) {
  const String prefix = uniqueName("killed");
  const std::string mine = std::string("sem.") + prefix.get() + "_";
  timespec start {};
  clock_gettime(CLOCK_REALTIME_COARSE, &start);  // the clock that stamps the files' times
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (int n = 0;; ++n) NamedEventPosix made(String::format("%0_%1", prefix, n), true);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(37 * trial));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // What the child left has one of its own names; one it did not finish is not opened.
    DIR* dir = opendir("/dev/shm");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name.rfind(mine, 0) != 0) continue;
      NamedEventPosix left(String(name.c_str() + 4), false);
      if (left.isValid()) {
        EXPECT_EQ(left.setSignal(), STATUS_SUCCESS) << name;
        EXPECT_EQ(left.waitForSignal(0), STATUS_SUCCESS) << name;
      }
      unlink(("/dev/shm/" + name).c_str());
    }
    if (dir) closedir(dir);
  }
  EXPECT_EQ(temporarySemaphoresSince(start), std::vector<std::string>());
}

TEST(NamedEventPosix, ASemaphoreFileNotYetWrittenIsNotOpened) {
  const String name = uniqueName("unwritten");
  const std::string path = std::string("/dev/shm/sem.") + name.get();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  NamedEventPosix early(name, false);
  EXPECT_FALSE(early.isValid());
  EXPECT_EQ(early.setSignal(), STATUS_FAILURE);
  close(fd);
  unlink(path.c_str());
}

TEST(SharedMemoryPosix, CreateOpenCloseAndCopies) {
  String id = uniqueName("shm");
  SharedMemoryPosix creator;
  creator.createName(id);
  EXPECT_EQ(creator.getName(), String("/") + id);
  ASSERT_EQ(creator.doCreate(4096), STATUS_SUCCESS);
  EXPECT_EQ(shmMode(id), mode_t(0600));
  SharedMemoryPosix again;
  again.createName(id);
  EXPECT_EQ(again.doCreate(4096), STATUS_FAILURE);
  EXPECT_EQ(static_cast<unsigned char*>(creator.getMemoryPtr())[100], 0);
  static_cast<unsigned char*>(creator.getMemoryPtr())[100] = 0xAB;

  SharedMemoryPosix opener, tooBig;
  opener.createName(id);
  tooBig.createName(id);
  EXPECT_EQ(tooBig.doOpen(8192), STATUS_FAILURE);
  ASSERT_EQ(opener.doOpen(4096), STATUS_SUCCESS);
  {
    SharedMemoryPosix copy(opener);
    EXPECT_EQ(copy.getMemoryPtr(), opener.getMemoryPtr());
  }
  creator.close();
  creator.close();
  EXPECT_EQ(creator.getMemoryPtr(), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(opener.getMemoryPtr())[100], 0xAB);  // still mapped
  SharedMemoryPosix late;
  late.createName(id);
  EXPECT_EQ(late.doOpen(4096), STATUS_FAILURE);  // the name is gone

  SharedMemoryPosix slash;
  slash.createName("a/b");
  EXPECT_EQ(slash.doCreate(16), STATUS_FAILURE);
}

TEST(Socket, ServeWakesOnCloseAndPortsAreExclusive) {
  Server server;
  ASSERT_EQ(server.initialize(0, true, "127.0.0.1"), STATUS_SUCCESS);
  ASSERT_EQ(server.start(1), STATUS_SUCCESS);
  int port = server.getListenPort();
  ASSERT_GT(port, 0);
  Server same;
  EXPECT_EQ(same.initialize(port, true, "127.0.0.1"), STATUS_FAILURE);

  // A serve blocked in accept returns once the server closes: the join below returns.
  Status served = 0;
  std::thread t([&] {
    Socket s;
    served = server.serve(s);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.close();
  t.join();
  EXPECT_EQ(served, STATUS_FAILURE);
}

TEST(Socket, DataEndAndPeerCredentials) {
  Server server;
  ASSERT_EQ(server.initialize(0, true, "127.0.0.1"), STATUS_SUCCESS);
  ASSERT_EQ(server.start(1), STATUS_SUCCESS);
  Socket client, accepted;
  ASSERT_EQ(client.open("127.0.0.1", server.getListenPort(), ""), STATUS_SUCCESS);
  ASSERT_EQ(server.serve(accepted), STATUS_SUCCESS);
  EXPECT_EQ(accepted.getPeerUid(), long(geteuid()));
  EXPECT_EQ(client.getPeerUid(), long(geteuid()));

  char buf[8];
  int got = -1;
  EXPECT_EQ(accepted.read(buf, sizeof buf, got, true), STATUS_SUCCESS);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(client.write("abc", 3), STATUS_SUCCESS);
  client.close();
  bool ready = false;
  EXPECT_EQ(accepted.waitForData(ready, 60000), STATUS_SUCCESS);
  EXPECT_TRUE(ready);
  ASSERT_EQ(accepted.read(buf, sizeof buf, got, false), STATUS_SUCCESS);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(accepted.waitForData(ready, 1000), STATUS_FAILURE);  // the peer's end
  EXPECT_FALSE(ready);
  // Writing to a closed peer fails (after the peer's reset) instead of raising SIGPIPE.
  Status w = STATUS_SUCCESS;
  for (int i = 0; i < 50 && w == STATUS_SUCCESS; ++i) {
    w = accepted.write("x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(w, STATUS_FAILURE);
}

// The credentials are the peer process's, not those of this end's own socket: a peer that runs
// as another user is told apart from this process's user.
TEST(Socket, PeerCredentialsAreThoseOfThePeerProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "a peer of another user needs root to start";
  constexpr uid_t kOther = 65534;
  Server server;
  ASSERT_EQ(server.initialize(0, true, "127.0.0.1"), STATUS_SUCCESS);
  ASSERT_EQ(server.start(1), STATUS_SUCCESS);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(server.getListenPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls: the parent has other threads. Holds the connection until
    // the parent closes its end of the pipe.
    ::close(done[1]);
    if (setgid(kOther) == 0 && setuid(kOther) == 0) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0) (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    char end;
    (void)::read(done[0], &end, 1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(done[0]);
  pollfd listening{server.getHandle(), POLLIN, 0};
  const bool came = ::poll(&listening, 1, 60000) == 1;
  Socket accepted;
  long uid = -1;
  if (came && server.serve(accepted) == STATUS_SUCCESS) uid = accepted.getPeerUid();
  ::close(done[1]);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(came) << "the other user's peer did not connect";
  EXPECT_EQ(uid, long(kOther));
}

TEST(Posix, ProcessIdAndLiveness) {
  EXPECT_EQ(Posix::getProcessId(), Posix::ProcessId(getpid()));
  EXPECT_TRUE(Posix::isProcessAlive(Posix::getProcessId()));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(Posix::isProcessAlive(child));
  EXPECT_FALSE(Posix::isProcessAlive(0));
}

}  // namespace
