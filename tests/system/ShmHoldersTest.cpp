#include "system/ipc/ShmHolders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace {

// An object of this test's own, removed whatever the test's outcome.
struct OwnObject {
  std::string name = "/vx_shmholders_" + std::to_string(::getpid());
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  OwnObject() {
    if (fd >= 0 && ::ftruncate(fd, 4096) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~OwnObject() {
    if (fd >= 0) ::close(fd);
    ::shm_unlink(name.c_str());
  }
};

// A child that maps the object (or not) and waits until it is killed; it says when it is ready.
pid_t holder(int fd, bool maps) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    void* at = maps ? ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    const char c = at == MAP_FAILED ? 'x' : 'k';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'k';
  ::close(ready[0]);
  if (!ok && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Who maps an object: another live process that maps it counts, this process, a process that
// only holds it open and a process that ended do not, nor does a new object made under the name.
TEST(ShmHolders, OnlyAnotherLiveProcessThatMapsTheObjectHoldsIt) {
  OwnObject object;
  ASSERT_GE(object.fd, 0);
  const pid_t opener = holder(object.fd, false);
  ASSERT_GT(opener, 0);
  EXPECT_EQ(ShmHolders::otherMapper(object.fd), 0) << "a process that only holds it open counted";
  reap(opener);

  const pid_t mapper = holder(object.fd, true);
  ASSERT_GT(mapper, 0);
  EXPECT_EQ(ShmHolders::otherMapper(object.fd), mapper);
  EXPECT_EQ(ShmHolders::otherMapper(object.name.c_str()), mapper);

  // The name given to a new object: the old one's mapper does not hold the new one.
  ASSERT_EQ(::shm_unlink(object.name.c_str()), 0);
  EXPECT_FALSE(ShmHolders::stillNamed(object.fd));
  const int renewed = ::shm_open(object.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(renewed, 0);
  EXPECT_EQ(ShmHolders::otherMapper(renewed), 0);
  EXPECT_EQ(ShmHolders::otherMapper(object.fd), mapper) << "the removed object is still mapped";
  ::close(renewed);

  reap(mapper);
  EXPECT_EQ(ShmHolders::otherMapper(object.fd), 0) << "a process that ended counted";

  // Mapped here only after the children were made: a child would inherit the mapping.
  void* own = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, object.fd, 0);
  ASSERT_NE(own, MAP_FAILED);
  EXPECT_EQ(ShmHolders::otherMapper(object.fd), 0) << "this process's own mapping counted";
  ::munmap(own, 4096);
}

// The node's one test of a holder's life: a process that runs, or is stopped, lives; one that is
// gone, or a zombie its parent has not reaped (killed with SIGKILL), has ended and holds nothing.
TEST(ShmHolders, AProcessHasEndedWhenGoneOrAZombie) {
  enum class State { Running, Stopped, Zombie, Reaped };
  const struct {
    const char* what;
    State state;
    bool ended;
  } cases[] = {{"running", State::Running, false},
               {"stopped", State::Stopped, false},
               {"killed, a zombie not yet reaped", State::Zombie, true},
               {"killed and reaped", State::Reaped, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) ::pause();
    }
    if (c.state == State::Stopped) {
      ::kill(pid, SIGSTOP);
      siginfo_t info{};
      ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOWAIT);
    }
    if (c.state == State::Zombie || c.state == State::Reaped) {
      ::kill(pid, SIGKILL);
      siginfo_t info{};
      ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    if (c.state == State::Reaped) ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(ShmHolders::processEnded(pid), c.ended);
    if (c.state != State::Reaped) reap(pid);
  }
  EXPECT_FALSE(ShmHolders::processEnded(::getpid()));
}

}  // namespace
