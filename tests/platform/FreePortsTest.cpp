// Port windows chosen at once, in one process or in two, never share a port while they are
// held, lie below the kernel's ephemeral range and are free when they are handed out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostpeer/FreePorts.h"

using namespace hostpeer;

namespace {

using Span = std::pair<int, int>;  // first port, width

// The two windows that share a port, as text; empty when none do.
std::string overlap(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].first + spans[i - 1].second)
      return std::to_string(spans[i - 1].first) + "+" + std::to_string(spans[i - 1].second) + " and " +
             std::to_string(spans[i].first) + "+" + std::to_string(spans[i].second);
  return "";
}

TEST(PortWindows, WindowsHeldAtOnceNeverShareAPort) {
  const int widths[] = {1, 2, 4, 8, 15, 16, 17, 40};
  std::vector<std::unique_ptr<PortWindow>> held;
  std::vector<Span> spans;
  for (int round = 0; round < 12; ++round)
    for (int width : widths) {
      held.push_back(std::make_unique<PortWindow>(width));
      const PortWindow& w = *held.back();
      ASSERT_GT(w.first(), 0) << "no window of " << width;
      EXPECT_EQ(w.width(), width);
      EXPECT_LE(w.first() + width, free_ports::ephemeralLow()) << "inside the ephemeral range";
      EXPECT_TRUE(free_ports::windowFree(w.first(), width)) << w.first() << "+" << width;
      spans.emplace_back(w.first(), width);
    }
  // A window kept for the rest of the process is held as well.
  const int kept = freeWindow(16);
  ASSERT_GT(kept, 0);
  spans.emplace_back(kept, 16);
  EXPECT_EQ(overlap(spans), "");

  // A window handed on keeps its claim; the one it leaves holds none.
  PortWindow moved = std::move(*held.front());
  EXPECT_EQ(moved.first(), spans.front().first);
  EXPECT_EQ(held.front()->first(), 0);
}

// Whether another chooser could claim the grid slot at `port` now (it binds the slot's name).
bool slotClaimable(int port) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const int n = std::snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "vexa-port-window-%d", port);
  const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(n));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), len) == 0;
  ::close(fd);
  return bound;
}

// A window handed on (moved into a new window, or assigned over another) keeps every slot of its
// claim once the window it was moved from is destroyed; the claim goes with the window it went to.
TEST(PortWindows, AMovedWindowKeepsItsSlotsWhenTheOneItLeftIsDestroyed) {
  for (const bool assigned : {false, true}) {
    SCOPED_TRACE(assigned ? "move assignment" : "move construction");
    auto from = std::make_unique<PortWindow>(40);  // three slots of the grid
    const int first = from->first();
    ASSERT_GT(first, 0);
    std::unique_ptr<PortWindow> to;
    if (assigned) {
      to = std::make_unique<PortWindow>(1);
      *to = std::move(*from);
    } else {
      to = std::make_unique<PortWindow>(std::move(*from));
    }
    from.reset();
    ASSERT_EQ(to->first(), first);
    for (int port = first; port < first + 40; port += PortWindow::kGrid)
      EXPECT_FALSE(slotClaimable(port)) << "slot " << port << " left the moved window";
    to.reset();
    for (int port = first; port < first + 40; port += PortWindow::kGrid)
      EXPECT_TRUE(slotClaimable(port)) << "slot " << port << " still held by a destroyed window";
  }
}

// Another process's windows are held against this one's: a child takes its windows and keeps
// them until the parent has taken its own.
TEST(PortWindows, AnotherProcessesWindowsAreHeldAgainstThisOnes) {
  constexpr int kEach = 40, kWidth = 16;
  int bases[2], release[2];
  ASSERT_EQ(::pipe(bases), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(bases[0]);
    ::close(release[1]);
    std::vector<std::unique_ptr<PortWindow>> mine;
    for (int i = 0; i < kEach; ++i) {
      mine.push_back(std::make_unique<PortWindow>(kWidth));
      const int first = mine.back()->first();
      if (::write(bases[1], &first, sizeof first) != sizeof first) ::_exit(1);
    }
    char go;
    const bool told = ::read(release[0], &go, 1) == 1;
    ::_exit(told ? 0 : 1);
  }
  ::close(bases[1]);
  ::close(release[0]);
  // However the test ends, the child is let go and reaped: its read of `release` ends.
  struct Reap {
    pid_t pid;
    int in, out;
    int status = -1;
    int end() {
      if (out >= 0) ::close(std::exchange(out, -1));
      if (in >= 0) ::close(std::exchange(in, -1));
      if (pid > 0) ::waitpid(std::exchange(pid, -1), &status, 0);
      return status;
    }
    ~Reap() { end(); }
  } reap{child, bases[0], release[1]};
  std::vector<Span> spans;
  for (int i = 0; i < kEach; ++i) {
    int first = 0;
    ASSERT_EQ(::read(bases[0], &first, sizeof first), ssize_t(sizeof first));
    ASSERT_GT(first, 0) << "the child had no window";
    spans.emplace_back(first, kWidth);
  }
  std::vector<std::unique_ptr<PortWindow>> mine;
  for (int i = 0; i < kEach; ++i) {
    mine.push_back(std::make_unique<PortWindow>(kWidth));
    ASSERT_GT(mine.back()->first(), 0);
    spans.emplace_back(mine.back()->first(), kWidth);
  }
  EXPECT_EQ(overlap(spans), "");
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  const int status = reap.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
