// The reader of a dead process's ledger of pair names: it removes the names of the forms a
// pair makes and nothing else a line may name, whoever wrote the ledger.
#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "system/ipc/PairNameLedger.h"
#include "system/text/Guid.h"

namespace {

std::string newGuid() { return Guid::getNew().toString().get(); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(PairLedgerReader, RemovesOnlyNamesOfThePairsFormsAndLeavesEveryOtherObjectAlone) {
  // The pid of a process of this test that is gone: its ledger's name is the test's own.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string own = std::to_string(getpid());
  struct Line {
    char kind;
    std::string name;  // without the leading slash
    bool removed;
  };
  std::vector<Line> lines = {
      {'m', std::string(PairNameLedger::kPairPrefix) + newGuid(), true},
      // A run's clock plan that no live process maps.
      {'m', std::string(PairNameLedger::kClockPlanPrefix) + "vxledgertest_" + own + "_1", true},
      // A run's start barrier that no live process maps.
      {'m', std::string(PairNameLedger::kBarrierPrefix) + "vxledgertest_" + own + "_1", true},
      // The barrier's prefix before what is no run's name.
      {'m', std::string(PairNameLedger::kBarrierPrefix) + "vx ledgertest_" + own, false},
      {'s', newGuid() + "__dataReady", true},
      // A prefix of the pair's length that is not the pair's, before a Guid.
      {'m', "VXRING_" + newGuid(), false},
      // A Guid-named object of another kind (as the object transport's rings are).
      {'m', newGuid(), false},
      // The pair's prefix before what is no Guid.
      {'m', std::string(PairNameLedger::kPairPrefix) + "vxledger" + own, false},
      {'m', "vxledgertest_" + own, false},
      {'s', "vxledgertest_" + own + "__dataReady", false},
  };
  // The clock plans' prefix alone names no plan. The name is not the test's own: a row only
  // while nobody else has an object of it.
  const std::string barePrefix = std::string("/") + PairNameLedger::kClockPlanPrefix;
  if (const int bare = shm_open(barePrefix.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600); bare >= 0) {
    close(bare);
    shm_unlink(barePrefix.c_str());
    lines.push_back({'m', PairNameLedger::kClockPlanPrefix, false});
  }
  // Whatever the outcome, nothing stays behind.
  struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
      for (const std::string& p : paths) unlink(p.c_str());
    }
  } cleanup;
  std::vector<std::string>& paths = cleanup.paths;
  const std::string ledger = PairNameLedger::ledgerName(gone);
  for (const Line& l : lines) {
    const std::string name = "/" + l.name;
    if (l.kind == 'm') {
      const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
      ASSERT_GE(fd, 0) << name;
      close(fd);
      paths.push_back("/dev/shm" + name);
    } else {
      sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
      ASSERT_NE(s, SEM_FAILED) << name;
      sem_close(s);
      paths.push_back("/dev/shm/sem." + l.name);
    }
  }
  const int fd = shm_open(ledger.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  cleanup.paths.push_back("/dev/shm" + ledger);
  std::string text;
  for (const Line& l : lines) text += std::string(1, l.kind) + " /" + l.name + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);

  std::vector<std::string> removed = PairNameLedger::removeNamesOf(gone);
  std::vector<std::string> expected;
  for (const Line& l : lines)
    if (l.removed) expected.push_back(l.name);
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(exists(paths[i]), !lines[i].removed) << paths[i];
  }
  EXPECT_FALSE(exists("/dev/shm" + ledger));
}

// A child that maps the object `name` and waits until it is killed; -1 when it could not.
pid_t mapper(const std::string& name) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    void* at = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    (void)!write(ready[1], at == MAP_FAILED ? "x" : "k", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'k';
  close(ready[0]);
  if (!ok && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// A dead process's ledger that lists a run's clock plan, however many times (a ledger may be
// 16 MiB long): the plan stays while another live process maps it, and goes once nobody does;
// the reader judges each name once, so such a ledger is read in the time of its distinct names
// (the bound below is a guard against a reader that looks every line up again, for hours).
TEST(PairLedgerReader, AClockPlanStaysWhileALiveProcessMapsItHoweverOftenTheLedgerListsIt) {
  constexpr int kLines = 400000;
  constexpr int kGuardSeconds = 120;
  const struct {
    const char* what;
    bool mapped;
  } cases[] = {{"mapped by a live process", true}, {"mapped by nobody", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string plan = "/" + std::string(PairNameLedger::kClockPlanPrefix) + "vxledgertest_" +
                             std::to_string(getpid()) + "_" + (c.mapped ? "2" : "3");
    const std::string ledger = PairNameLedger::ledgerName(gone);
    struct Cleanup {
      std::string plan, ledger;
      pid_t holder = -1;
      ~Cleanup() {
        if (holder > 0) kill(holder, SIGKILL), waitpid(holder, nullptr, 0);
        shm_unlink(plan.c_str());
        shm_unlink(ledger.c_str());
      }
    } cleanup{plan, ledger};
    const int fd = shm_open(plan.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    if (c.mapped) {
      cleanup.holder = mapper(plan);
      ASSERT_GT(cleanup.holder, 0);
    }
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "m " + plan + "\n";
    const int out = shm_open(ledger.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, text.data(), text.size()), ssize_t(text.size()));
    close(out);
    // The reader in a process of its own, so that the guard can end it.
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      PairNameLedger::removeNamesOf(gone);
      _exit(0);
    }
    int status = -1;
    bool done = false;
    for (int i = 0; i < kGuardSeconds * 100 && !done; ++i) {
      done = waitpid(reader, &status, WNOHANG) == reader;
      if (!done) usleep(10000);
    }
    if (!done) kill(reader, SIGKILL), waitpid(reader, nullptr, 0);
    ASSERT_TRUE(done) << "the reader still reads after " << kGuardSeconds << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(exists("/dev/shm" + plan), c.mapped);
    EXPECT_FALSE(exists("/dev/shm" + ledger));
  }
}

// A survivor that found its peer's lock free takes the ledgers listing the pair's names of the
// processes that are gone, and of those still on their way out: a peer killed with SIGKILL
// frees its lock before it ends, and stays a zombie until its parent reaps it. A ledger of a
// process that runs stays, with what it lists.
TEST(PairLedgerReader, ASurvivorTakesTheLedgersOfGoneAndEndingProcessesOnly) {
  // FirstThreadGone: its first thread ended while another runs, which shows it as a zombie too.
  enum class Peer { Reaped, Zombie, Running, FirstThreadGone };
  const struct {
    const char* what;
    Peer peer;
  } cases[] = {{"reaped", Peer::Reaped},
               {"zombie", Peer::Zombie},
               {"running", Peer::Running},
               {"running, its first thread gone", Peer::FirstThreadGone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mark = newGuid();
    const std::string segment = "/" + std::string(PairNameLedger::kPairPrefix) + mark;
    const int fd = shm_open(segment.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
      // Notes the segment as its own, says so, and ends at once or when the test lets it.
      close(ready[0]);
      close(hold[1]);
      PairNameLedger::note('m', segment.c_str());
      (void)!write(ready[1], "r", 1);
      if (c.peer == Peer::Running) {
        char b;
        (void)!read(hold[0], &b, 1);
      } else if (c.peer == Peer::FirstThreadGone) {
        static int held;
        held = hold[0];
        pthread_t other;
        pthread_create(&other, nullptr, [](void*) -> void* {
          char b;
          (void)!read(held, &b, 1);
          _exit(0);
        }, nullptr);
        // Ends this thread only, without unwinding into the test's frames.
        syscall(SYS_exit, 0);
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    const std::string ledger = "/dev/shm" + PairNameLedger::ledgerName(peer);
    struct Cleanup {
      pid_t peer;
      int hold;
      std::string segment, ledger;
      ~Cleanup() {
        close(hold);
        waitpid(peer, nullptr, 0);
        shm_unlink(segment.c_str());
        unlink(ledger.c_str());
      }
    } cleanup{peer, hold[1], segment, ledger};
    if (c.peer == Peer::Reaped) {
      ASSERT_EQ(waitpid(peer, nullptr, 0), peer);
    } else if (c.peer == Peer::Zombie) {
      siginfo_t info{};
      ASSERT_EQ(waitid(P_PID, id_t(peer), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    } else if (c.peer == Peer::FirstThreadGone) {
      // Until its first thread shows as a zombie.
      const std::string stat = "/proc/" + std::to_string(peer) + "/stat";
      bool zombie = false;
      for (int i = 0; i < 10000 && !zombie; ++i) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
        if (!zombie) usleep(1000);
      }
      ASSERT_TRUE(zombie);
    }
    ASSERT_TRUE(exists(ledger));
    PairNameLedger::removeLedgersOfDeadListing({mark});
    const bool taken = c.peer == Peer::Reaped || c.peer == Peer::Zombie;
    EXPECT_EQ(exists(ledger), !taken);
    EXPECT_EQ(exists("/dev/shm" + segment), !taken);
  }
}

}  // namespace
