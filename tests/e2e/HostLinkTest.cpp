// The test model under the host controller stand-in: the sequences a host sees for each
// command, prints, reconnection, signals, a failed start-up, and bad input from the host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ShmGuard.h"
#include "ModelRun.h"
#include "RunTeardown.h"
#include "hostpeer/HostPeer.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace host_link_test {

using namespace hostpeer;

namespace {

using e2e::ModelRun;

constexpr int kWait = 120000;  // a guard against a hang only
using Env = std::vector<std::pair<std::string, std::string>>;

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


// The sequence of a whole run: loop start, execute, pause, single step, model information,
// reset, and a clean exit.
TEST(HostLink, CommandSequences) {
  ModelRun run;
  ASSERT_TRUE(run.startLoop());

  std::size_t m = run.command(kCmdExecute);
  auto reply = run.waitFor(kCmdExecute, 0, m);
  ASSERT_TRUE(reply);
  EXPECT_EQ(run.codesSince(m), (std::vector<std::pair<int, int>>{{9, -1}, {9, 0}}));
  EXPECT_EQ(reply->frame.value, 0);
  EXPECT_EQ(reply->frame.count, static_cast<std::uint16_t>(run.peer->stats().requestsSent));

  ASSERT_TRUE(run.steppedPast(reply->frame.step));
  m = run.command(kCmdPause);
  ASSERT_TRUE(run.waitFor(kCmdPause, 0, m));
  EXPECT_EQ(run.codesSince(m), (std::vector<std::pair<int, int>>{{7, -1}, {7, 0}}));

  // Commands refused in the wrong state are answered at once and change nothing.
  m = run.command(kCmdPause);
  ASSERT_TRUE(run.waitFor(kCmdPause, 0, m));
  EXPECT_NE(run.printsSince(m).find("PAUSE command ignored. Model is already paused."), std::string::npos);

  m = run.command(kCmdSingleStep);
  auto paused = run.waitFor(kPaused, -1, m);
  ASSERT_TRUE(paused);
  EXPECT_EQ(run.codesSince(m), (std::vector<std::pair<int, int>>{{9, -1}, {10, 0}, {7, -1}}));

  m = run.command(kCmdModelInfo);
  auto info = run.waitFor(kModelInfo, 0, m);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->frame.hostState, 7);
  EXPECT_EQ(info->frame.trailing, -1);

  m = run.command(42);
  ASSERT_TRUE(run.waitFor(42, 0, m));
  EXPECT_NE(run.printsSince(m).find("Invalid system control command received: 42"), std::string::npos);

  m = run.command(kCmdReset);
  ASSERT_TRUE(run.waitFor(kClosingDone, -1, m));
  auto codes = run.codesSince(m);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes.front(), (std::pair<int, int>{13, 0}));
  EXPECT_EQ(codes.back(), (std::pair<int, int>{22, -1}));
  for (std::size_t i = 1; i + 1 < codes.size(); ++i)
    EXPECT_TRUE(codes[i].first == 21 || codes[i].first == 30) << codes[i].first;
  auto reset = run.waitFor(kCmdReset, 0, m);
  EXPECT_EQ(reset->frame.value, 0);
  EXPECT_EQ(reset->frame.count, 1);  // the number of subsystems
  EXPECT_EQ(run.exitStatus(), 0);
  EXPECT_EQ(vxtest::shmNamesOf(run.pid), std::vector<std::string>{});
  // Frames are sent complete: prints, notifications and replies alike.
  for (const auto& ev : run.peer->systemEvents()) EXPECT_EQ(ev.frame.ready, 1) << "system frame " << ev.frame.code;
}

// Prints made before the host connected arrive first, in order.
TEST(HostLink, EarlyPrintsFirstAndInOrder) {
  ModelRun run(Env{{"PRINT_LOG_LEVEL", "DEBUG_INIT"}});
  ASSERT_TRUE(run.startLoop());
  auto events = run.peer->systemEvents();
  ASSERT_FALSE(events.empty());
  std::vector<std::string> early;
  std::size_t cwd = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].frame.code == kWorkingDirectory) {
      cwd = i;
      break;
    }
    if (events[i].frame.code == kPrint) early.push_back(events[i].frame.text);
  }
  ASSERT_LT(cwd, events.size());
  auto at = [&](const std::string& s) {
    for (std::size_t i = 0; i < early.size(); ++i)
      if (early[i].find(s) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  const long a = at("Requests from host will be received from thread");
  const long b = at("Requests to host will be sent from thread");
  const long c = at("RECV: connection to host established");
  EXPECT_GE(a, 0);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  EXPECT_EQ(events.front().frame.code, kPrint);
}

// A word of the model's system-control memory, read as the host would not: the test's way of
// seeing that the model has reached a point while the host holds its acknowledgement.
std::optional<std::uint32_t> systemWord(pid_t pid, std::size_t offset) {
  const std::string name = "/ZQ_TR_SYS_tmodel_1_sm_master_" + std::to_string(pid);
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::uint32_t> v;
  if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= offset + 4) {
    void* m = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      std::uint32_t w;
      std::memcpy(&w, static_cast<const std::uint8_t*>(m) + offset, 4);
      v = w;
      munmap(m, static_cast<std::size_t>(st.st_size));
    }
  }
  ::close(fd);
  return v;
}

// 2000 prints in one step while the host reads nothing: with the default 2005 slots the
// first 1999 records are stored, the next print becomes the one "too many prints" warning
// and the rest of the burst is dropped.
TEST(HostLink, PrintBurstGivesOneWarning) {
  PeerConfig cfg;
  cfg.keepAliveMs = 0;
  ModelRun run(Env{{"VX_TMODEL_PRINTS", "3 2000"}, {"DISPLAY_PRINTF", "OFF"}}, cfg);
  ASSERT_TRUE(run.startLoop());
  // Everything sent so far has been acknowledged; the reply that follows is held, and from
  // it on every record keeps its slot.
  std::size_t m = run.command(kCmdReplyRequest);
  ASSERT_TRUE(run.waitFor(kCmdReplyRequest, 0, m));
  run.peer->setAcknowledge(false);
  const std::size_t held = run.command(kCmdReplyRequest);
  m = run.command(kCmdExecute);
  // The warning count (offset 24) is set when the warning takes the first of the last six slots.
  bool warned = false;
  for (int i = 0; i < kWait / 5 && !warned; ++i) {
    warned = systemWord(run.pid, 24).value_or(0) != 0;
    if (!warned) usleep(5000);
  }
  // Acknowledged again only once the burst's step is over: slots freed while it still prints
  // would take its later prints after the dropped ones.
  bool burstOver = false;
  for (int i = 0; i < kWait / 5 && warned && !burstOver; ++i) {
    burstOver = rtStepOf("tmodel_1_sm_master", run.pid) > 3;
    if (!burstOver) usleep(5000);
  }
  run.peer->setAcknowledge(true);
  ASSERT_TRUE(warned);
  ASSERT_TRUE(burstOver);
  ASSERT_TRUE(run.waitFor(kCmdExecute, 0, m));
  // The reply comes behind the whole burst: on a loaded machine its 2000 hand-overs between
  // the model's and the host's threads may take minutes.
  std::size_t p = run.command(kCmdPause);
  ASSERT_TRUE(run.waitBehindFrames(kCmdPause, 0, p));
  int warnings = 0, burst = 0, stored = 0, last = 0;
  bool inOrder = true;
  for (const auto& ev : run.peer->systemEvents()) {
    if (ev.seq < held) continue;
    if (ev.frame.code == kPrint &&
        ev.frame.text.find("*** There are too many prints from this target subsystem (max. per execution cycle = 2000).") !=
            std::string::npos) {
      ++warnings;
      continue;
    }
    if (warnings == 0) ++stored;
    int k = 0;
    if (ev.frame.code == kPrint && std::sscanf(ev.frame.text.c_str(), "tmodel print %d of", &k) == 1) {
      ++burst;
      inOrder &= k == last + 1;
      last = k;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(stored, 1999);
  // The burst filled what the records before it left; nothing of it came after the warning.
  EXPECT_GT(burst, 1900);
  EXPECT_EQ(burst, last);
  EXPECT_TRUE(inOrder);
  // Without DISPLAY_PRINTF the lines go to the host only, start-up lines included.
  EXPECT_NE(run.printsSince(0).find("RECV: connection to host established"), std::string::npos);
  EXPECT_EQ(readFile(run.dir + "/console.txt").find("RECV: connection to host established"), std::string::npos);
}

// The host drops both connections mid-run and opens them again: the model goes on running and
// announces its working directory again.
TEST(HostLink, HostReconnectsMidRun) {
  ModelRun run;
  ASSERT_TRUE(run.startLoop());
  std::size_t m = run.command(kCmdExecute);
  auto running = run.waitFor(kCmdExecute, 0, m);
  ASSERT_TRUE(running);
  ASSERT_TRUE(run.steppedPast(running->frame.step));
  run.peer->dropConnections();
  ASSERT_TRUE(run.consoleShows("RECV: connection to host closed"));
  m = run.peer->mark();
  std::string e;
  ASSERT_TRUE(run.peer->reconnect(e)) << e;
  auto cwd = run.waitFor(kWorkingDirectory, -1, m);
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->frame.text, run.dir);
  m = run.command(kCmdPause);
  auto paused = run.waitFor(kPaused, -1, m);
  ASSERT_TRUE(paused);
  EXPECT_GT(paused->frame.step, 0u);
  const std::string console = readFile(run.dir + "/console.txt");
  const auto closed = console.find("RECV: connection to host closed");
  EXPECT_NE(closed, std::string::npos);
  EXPECT_NE(console.find("RECV: connection to host established", closed), std::string::npos);
  m = run.command(kCmdReset);
  EXPECT_TRUE(run.waitFor(kClosingDone, -1, m));
  EXPECT_EQ(run.exitStatus(), 0);
}

// SIGTERM ends the loop; the close tells the host (15) and ends in order.
TEST(HostLink, TerminationSignalClosesInOrder) {
  ModelRun run;
  ASSERT_TRUE(run.startLoop());
  std::size_t m = run.command(kCmdExecute);
  ASSERT_TRUE(run.waitFor(kCmdExecute, 0, m));
  m = run.peer->mark();
  ::kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.waitFor(kClosingDone, -1, m));
  auto codes = run.codesSince(m);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), (std::pair<int, int>{15, -1}));
  EXPECT_EQ(run.exitStatus(), 0);
}

// A model asking to stop closes with notification 14.
TEST(HostLink, ModelStopClosesWith14) {
  ModelRun run(Env{{"VX_TMODEL_STOP_STEP", "5"}});
  ASSERT_TRUE(run.startLoop());
  std::size_t m = run.command(kCmdExecute);
  ASSERT_TRUE(run.waitFor(kClosingDone, -1, m));
  bool saw14 = false;
  for (auto& c : run.codesSince(m)) saw14 |= c.first == kClosingModelStop;
  EXPECT_TRUE(saw14);
  EXPECT_EQ(run.exitStatus(), 0);
}

// A start-up that fails (here: the node memory it is told to join is not there) writes the
// unsent prints into the dump, in the folder the model runs in, and exits with 1.
TEST(HostLink, FailedStartUpDumpsPrints) {
  ModelRun run(Env{{"VX_RODIZO_NAME", "RODIZO_e2e_none_" + std::to_string(getpid())}});
  EXPECT_EQ(run.exitStatus(), 1);
  const std::string dump = readFile(run.dir + "/tmodel_1_sm_master.dump");
  EXPECT_NE(dump.find("ERROR:    VexaInit: RODIZO shared memory not found"), std::string::npos) << dump;
  EXPECT_EQ(dump.find('\0'), std::string::npos);
  // The system-control memory it made is gone with it.
  EXPECT_EQ(vxtest::shmNamesOf(run.pid), std::vector<std::string>{});
}

// Bad input on the request connection: a clear error or a dropped connection, never a crash
// or a stuck step loop; the model keeps its state (paused here) and answers afterwards.
TEST(HostLink, BadRequestsLeaveTheModelRunning) {
  auto frame = [](std::int32_t client, std::int32_t length, std::size_t dataBytes) {
    Bytes b(8 + dataBytes, 0);
    std::memcpy(b.data(), &client, 4);
    std::memcpy(b.data() + 4, &length, 4);
    if (dataBytes > 4) b[8 + 4] = 16;  // a reply request when it is read as a command
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool acknowledged;  // the target acknowledges the frame
    bool dropped;       // the target closes the request connection
    const char* print;  // what the target says
  } cases[] = {
      {"length 0", frame(0, 0, 0), true, false, "System control request too short (0 bytes)"},
      {"negative length", frame(0, -5, 0), false, true, "Invalid request length -5"},
      {"oversized length", frame(0, 200000, 0), false, true, "Invalid request length 200000"},
      {"unknown client id", frame(9, 27, 27), true, false, "handleReq: received invalid client id 9."},
      {"probe request with an unknown command", frame(3, 27, 27), true, false, "Probe: received unknown command 0"},
      {"short system command", frame(0, 3, 3), true, false, "System control request too short (3 bytes)"},
      {"truncated frame", frame(0, 27, 10), false, false, nullptr},
  };
  PeerConfig cfg;
  cfg.ackWaitMs = 1500;
  cfg.keepAliveMs = 0;
  ModelRun run(Env{}, cfg);
  ASSERT_TRUE(run.startLoop());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t m = run.peer->mark();
    std::string e;
    IoResult r = run.peer->sendRaw(c.bytes, 1, e);
    EXPECT_EQ(r == IoResult::Ok, c.acknowledged) << e;
    if (c.print) {
      bool said = false;
      for (int i = 0; i < kWait / 20 && !said; ++i) {
        said = run.printsSince(m).find(c.print) != std::string::npos;
        if (!said) usleep(20000);
      }
      EXPECT_TRUE(said) << run.printsSince(m);
    }
    if (c.dropped) {
      EXPECT_EQ(r, IoResult::Eof);
    }
    // A dropped or desynchronised connection is opened again; the model answers as before.
    if (!c.acknowledged) {
      m = run.peer->mark();
      ASSERT_TRUE(run.peer->reconnect(e)) << e;
      ASSERT_TRUE(run.waitFor(kWorkingDirectory, -1, m));
    }
    m = run.command(kCmdModelInfo);
    auto info = run.waitFor(kModelInfo, 0, m);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frame.hostState, 7);
  }
  std::size_t m = run.command(kCmdReset);
  EXPECT_TRUE(run.waitFor(kClosingDone, -1, m));
  EXPECT_EQ(run.exitStatus(), 0);
}

// A header cut after four bytes: a host that then falls silent is dropped after the silence
// limit, one that closes is noticed at once; either way the host can come back.
TEST(HostLink, HostStoppingMidHeaderIsDroppedAndComesBack) {
  PeerConfig cfg;
  cfg.keepAliveMs = 0;  // the host says nothing after the four bytes
  ModelRun run(Env{{"VX_TMODEL_SILENCE_MS", "1000"}}, cfg);
  ASSERT_TRUE(run.startLoop());
  Bytes request;
  std::string e;
  ASSERT_TRUE(buildRequest(0, buildSystemCommand(kCmdReplyRequest, 1, {}), request, e)) << e;
  const Bytes halfHeader(request.begin(), request.begin() + 4);
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "host closes" : "host falls silent");
    ASSERT_TRUE(run.peer->dataConnected());
    ASSERT_EQ(run.peer->sendRaw(halfHeader, 0, e), IoResult::Ok) << e;
    if (closes) run.peer->dropConnections();
    // The target drops its data connection once it has given up the request connection.
    for (int i = 0; i < 300 && run.peer->dataConnected(); ++i) usleep(50000);
    ASSERT_FALSE(run.peer->dataConnected());
    std::size_t m = run.peer->mark();
    ASSERT_TRUE(run.peer->reconnect(e)) << e;
    ASSERT_TRUE(run.waitFor(kWorkingDirectory, -1, m));
    m = run.command(kCmdModelInfo);
    ASSERT_TRUE(run.waitFor(kModelInfo, 0, m));
  }
  EXPECT_NE(readFile(run.dir + "/console.txt").find("RECV: connection to host closed"), std::string::npos);
  std::size_t m = run.command(kCmdReset);
  EXPECT_TRUE(run.waitFor(kClosingDone, -1, m));
  EXPECT_EQ(run.exitStatus(), 0);
}

// 10,000 small requests in one write, more than the data ring holds: every one is read,
// acknowledged and answered in order while the model keeps stepping.
TEST(HostLink, BurstOfRequestsIsAllAnsweredInOrder) {
  constexpr int kRequests = 10000;
  PeerConfig cfg;
  cfg.keepAliveMs = 0;
  cfg.ackWaitMs = 60000;  // the target reads on as the step loop handles requests
  // Without keep-alives (their replies would mix with the burst's) the host sends nothing while
  // it reads the answers, which on a busy machine outlasts the model's silence limit.
  ModelRun run(Env{{"VX_TMODEL_SILENCE_MS", "600000"}}, cfg, {"0.0002", "1", "1", "0", "1", "2", "{host}"});
  ASSERT_TRUE(run.startLoop());
  std::size_t m = run.command(kCmdExecute);
  auto running = run.waitFor(kCmdExecute, 0, m);
  ASSERT_TRUE(running);
  Bytes burst;
  std::string e;
  for (int id = 1; id <= kRequests; ++id) {
    Bytes one;
    const std::uint8_t code = id % 2 ? kCmdReplyRequest : kCmdModelInfo;
    ASSERT_TRUE(buildRequest(0, buildSystemCommand(code, static_cast<std::int16_t>(id), {}), one, e)) << e;
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_GT(burst.size(), 131073u);
  m = run.peer->mark();
  Bytes acks;
  ASSERT_EQ(run.peer->sendRaw(burst, kRequests, e, 0, &acks), IoResult::Ok) << e;
  ASSERT_EQ(acks.size(), static_cast<std::size_t>(kRequests));
  auto answers = [&] {
    std::vector<SystemEvent> v;
    for (const auto& ev : run.peer->systemEvents())
      if (ev.seq >= m && ev.frame.kind == 0 && (ev.frame.code == kCmdReplyRequest || ev.frame.code == kModelInfo))
        v.push_back(ev);
    return v;
  };
  // A host that reads replies more slowly than the step loop answers (a loaded machine) fills
  // the 2005 system slots; the model then drops a reply and says so on its console. Every
  // request is answered or reported dropped, never lost silently.
  auto dropped = [&](int code) {
    return static_cast<int>(countOf(readFile(run.dir + "/console.txt"), "*** system command " + std::to_string(code) + " dropped"));
  };
  auto settled = [&] { return static_cast<int>(answers().size()) + dropped(16) + dropped(17) >= kRequests; };
  for (int i = 0; i < 2400 && !settled(); ++i) usleep(50000);
  std::vector<int> replyIds;
  int infos = 0;
  const int droppedReplies = dropped(16), droppedInfos = dropped(17);
  for (const auto& ev : answers()) {
    if (ev.frame.code == kCmdReplyRequest) replyIds.push_back(ev.frame.count);
    if (ev.frame.code == kModelInfo) {
      ++infos;
      if (droppedReplies + droppedInfos == 0) {
        EXPECT_EQ(static_cast<int>(replyIds.size()), infos) << "a model-information reply out of order";
      }
    }
  }
  EXPECT_EQ(infos + droppedInfos, kRequests / 2);
  ASSERT_EQ(static_cast<int>(replyIds.size()) + droppedReplies, kRequests / 2);
  for (std::size_t i = 0; i < replyIds.size(); ++i) {
    ASSERT_EQ(replyIds[i] % 2, 1) << i;
    if (i > 0) {
      ASSERT_GT(replyIds[i], replyIds[i - 1]) << "in order, each once";
    }
  }
  m = run.command(kCmdPause);
  auto paused = run.waitFor(kPaused, -1, m);
  ASSERT_TRUE(paused);
  EXPECT_GT(paused->frame.step, running->frame.step + kRequests);  // one request per step at most
  m = run.command(kCmdReset);
  EXPECT_TRUE(run.waitFor(kClosingDone, -1, m));
  EXPECT_EQ(run.exitStatus(), 0);
}

// A host that stops acknowledging is dropped after the time limit, while the step loop goes
// on; after it reconnects the model answers again.
TEST(HostLink, HostThatNeverAcknowledgesIsDropped) {
  PeerConfig cfg;
  cfg.keepAliveMs = 0;
  ModelRun run(Env{}, cfg);
  ASSERT_TRUE(run.startLoop());
  std::size_t m = run.command(kCmdExecute);
  ASSERT_TRUE(run.waitFor(kCmdExecute, 0, m));
  const std::uint32_t stepBefore = run.waitFor(kCmdExecute, 0, m)->frame.step;
  run.peer->setAcknowledge(false);
  run.command(kCmdModelInfo);  // its reply is sent and never acknowledged
  for (int i = 0; i < 150 && run.peer->dataConnected(); ++i) usleep(100000);
  EXPECT_FALSE(run.peer->dataConnected());
  run.peer->setAcknowledge(true);
  m = run.peer->mark();
  std::string e;
  ASSERT_TRUE(run.peer->reconnect(e)) << e;
  ASSERT_TRUE(run.waitFor(kWorkingDirectory, -1, m));
  m = run.command(kCmdPause);
  auto paused = run.waitFor(kPaused, -1, m);
  ASSERT_TRUE(paused);
  EXPECT_GT(paused->frame.step, stepBefore);  // the loop kept stepping meanwhile
  m = run.command(kCmdReset);
  EXPECT_TRUE(run.waitFor(kClosingDone, -1, m));
  EXPECT_EQ(run.exitStatus(), 0);
}

}  // namespace

}  // namespace host_link_test
