// The ring stream between two processes (two vx_shmring programs): bytes intact across them,
// and kill -9 of either end while the writer waits for room.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A vx_shmring process whose stdout is read line by line, each read bounded.
class RingEnd {
 public:
  explicit RingEnd(const std::vector<std::string>& args) {
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::vector<std::string> all{std::string(bin ? bin : ".") + "/bin/vx_shmring"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (pid_ > 0) vxtest::noteProcess(pid_);
  }
  ~RingEnd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line ("" when the process ended or nothing came within ms).
  std::string line(int ms = 60000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return "";
      char buffer[512];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, size_t(n));
    }
  }
  void kill9() { ::kill(pid_, SIGKILL); }
  // The exit code, -1 when it did not end within ms or died of a signal.
  int exitCode(int ms = 60000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (pid_ > 0) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Ring ids of this test program, in the form its /dev/shm guard counts as its own.
std::string idPrefix() {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-", unsigned(getpid()));
  return text;
}
std::string newRingId() {
  static unsigned n = 0;
  char text[16];
  std::snprintf(text, sizeof text, "B7%010X", ++n);
  return idPrefix() + text;
}

// This program's names under /dev/shm (segments and events of its rings).
std::vector<std::string> ringNames() { return vxtest::shmNamesContaining(idPrefix()); }

std::string field(const std::string& line, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) at = line.find(' ', at) + 1;
  return line.substr(at, line.find(' ', at) - at);
}

TEST(ObjServerShmRing, BytesArriveIntactBetweenTwoProcesses) {
  // More than the ring holds, so the writer waits for room many times.
  const std::string total = "3000001";
  struct Case {
    bool creatorWrites;
    const char* flushes;
  };
  for (const Case& c : {Case{true, "1,255,256,257,4095,4096,4097,9999"}, Case{false, "7,300,65536,13,1023"},
                        Case{true, "100000"}}) {
    const auto before = ringNames();
    {
      const std::string id = newRingId();
      RingEnd creator({"create", id, c.creatorWrites ? "write" : "read", total, c.creatorWrites ? c.flushes : ""});
      ASSERT_EQ(creator.line(), "ready") << c.flushes;
      RingEnd opener({"open", id, c.creatorWrites ? "read" : "write", total, c.creatorWrites ? "" : c.flushes});
      ASSERT_EQ(opener.line(), "ready") << c.flushes;
      RingEnd& writer = c.creatorWrites ? creator : opener;
      RingEnd& reader = c.creatorWrites ? opener : creator;
      const std::string wrote = writer.line(), read = reader.line();
      EXPECT_EQ(field(wrote, 1), total) << wrote;
      EXPECT_EQ(read, "read " + total + " sum " + field(wrote, 3) + " intact") << c.flushes;
      EXPECT_EQ(writer.line(), "closed") << c.flushes;
      EXPECT_EQ(reader.exitCode(), 0) << c.flushes;
      EXPECT_EQ(writer.exitCode(), 0) << c.flushes;
    }
    EXPECT_EQ(ringNames(), before) << c.flushes;
  }
}

// One end holds the ring without reading while the other's writer waits for room; then one
// of them is killed. A killed reader releases the writer (the rest of its bytes is dropped); a
// writer killed while parked leaves its waiting flag, which the survivor clears, so that its
// close finishes.
TEST(ObjServerShmRing, KillingEitherEndOfAFullRingEndsTheOther) {
  for (bool killWriter : {false, true}) {
    for (bool creatorWrites : {true, false}) {
      const std::string what = std::string(killWriter ? "writer" : "reader") + " killed, " +
                               (creatorWrites ? "creator" : "opener") + " writes";
      const auto before = ringNames();
      {
        const std::string id = newRingId();
        RingEnd creator({"create", id, creatorWrites ? "write" : "hold", "8000000"});
        ASSERT_EQ(creator.line(), "ready") << what;
        RingEnd opener({"open", id, creatorWrites ? "hold" : "write", "8000000"});
        ASSERT_EQ(opener.line(), "ready") << what;
        RingEnd& writer = creatorWrites ? creator : opener;
        RingEnd& holder = creatorWrites ? opener : creator;
        ASSERT_EQ(holder.line(), "writer waiting") << what;
        if (killWriter) {
          writer.kill9();
          EXPECT_EQ(holder.line(), "closed producerWaiting 0") << what;
          EXPECT_EQ(holder.exitCode(), 0) << what;
        } else {
          holder.kill9();
          EXPECT_EQ(field(writer.line(), 0), "wrote") << what;
          EXPECT_EQ(writer.line(), "closed") << what;
          EXPECT_EQ(writer.exitCode(), 0) << what;
        }
      }
      EXPECT_EQ(ringNames(), before) << what;
    }
  }
}

}  // namespace
