// The host controller against a tiny scripted target made of a few socket calls: start-up,
// one rendezvous exchange, the node handshake, data transmissions and a command.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "hostpeer/HostPeer.h"
#include "hostpeer/HostScript.h"
#include "platform/FakeTarget.h"
#include "platform/TargetFrames.h"

using namespace hostpeer;
using namespace hostpeer::test;

namespace {

TEST(HostPeer, DrivesAFakeTargetThroughStartupExchangesDataAndACommand) {
  Rig rig;
  HostPeer& peer = rig.peer;
  FakeTarget* target = &rig.target();
  std::string error;
  EXPECT_EQ(peer.controlAddress().rfind("127.0.0.1:", 0), 0u);  // loopback by default
  target->acceptHost();

  // Rendezvous: a 4-byte co-simulation record comes back as the only record.
  Bytes x(13 + 4, 0);
  putU32(x, 0, 17);
  x[4] = kExtraInfo;
  putU16(x, 7, 4);
  putU16(x, 9, 1);
  x[13] = 1;
  FakeTarget::write(target->control, x);
  Bytes answer = target->readControl(7 + 2 + 6 + 4);
  EXPECT_EQ(getU32(answer.data()), 19u);
  EXPECT_EQ(answer[4], kCombinedInfo);
  EXPECT_EQ(getU16(&answer[7]), 1);
  EXPECT_EQ(getU16(&answer[11]), 1);
  EXPECT_EQ(answer[15], 1);

  // Node handshake of a lone master: its status, then the subsystem table.
  Bytes st(41, 0);
  putU32(st, 0, 41);
  st[4] = kNodeStatus;
  putU16(st, 7, 1);
  FakeTarget::write(target->control, st);
  Bytes table = target->readControl(19);
  EXPECT_EQ(table[4], kSubsystemTable);
  EXPECT_EQ(getU16(&table[7]), 1);
  target->control.close();

  // Data: every transmission is acknowledged, chunks are joined, prints arrive in order.
  EXPECT_TRUE(target->transmit(systemFrame(kPrint, -1, 1, "early print\n")));
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/tmp")));
  EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, "", 3)));
  Bytes frame(2000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  EXPECT_TRUE(target->transmit(transmission(2, 0, false, Bytes(frame.begin(), frame.begin() + 1400))));
  EXPECT_TRUE(target->transmit(transmission(2, 1, true, Bytes(frame.begin() + 1400, frame.end()))));
  ASSERT_TRUE(peer.waitForSystem(kLoopStarted, -1, 0, kWait));

  // A command: the fake target reads the frame, acknowledges, and replies.
  std::thread cmd([&] {
    Bytes req(8 + 27);
    ASSERT_EQ(readExact(target->request.get(), req.data(), req.size(), kWait, nullptr), IoResult::Ok);
    EXPECT_EQ(getU32(&req[0]), 0u);
    EXPECT_EQ(getU32(&req[4]), 27u);
    EXPECT_EQ(req[8 + 4], kCmdModelInfo);
    std::uint8_t ack = 35;
    ASSERT_EQ(writeAll(target->request.get(), &ack, 1, kWait), IoResult::Ok);
    EXPECT_TRUE(target->transmit(systemFrame(kModelInfo, 0, 1, "", 3)));
  });
  std::size_t m = peer.mark();
  int id = peer.sendSystem(kCmdModelInfo, {}, error);
  EXPECT_GT(id, 0) << error;
  auto info = peer.waitForSystem(kModelInfo, 0, m, kWait);
  cmd.join();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->frame.hostState, 7);

  auto events = peer.systemEvents();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].frame.text, "early print\n");
  EXPECT_EQ(events[1].frame.text, "/tmp");
  auto messages = peer.clientMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].client, 2);
  EXPECT_EQ(messages[0].data, frame);
  PeerStats s = peer.stats();
  EXPECT_EQ(s.transmissions, 6u);
  EXPECT_EQ(s.acks, 6u);
  EXPECT_EQ(s.prints, 1u);
  for (int i = 0; i < 50 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(peer.controlOutcome(), "done");
  EXPECT_NE(peer.summary().find("prints received:      1"), std::string::npos);
}

// Broken input from the target closes the data connection; the controller keeps going.
TEST(HostPeer, BadTransmissionsCloseTheDataConnection) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"length below the header", [] {
         Bytes b = transmission(2, 0, true, {});
         putU32(b, 35, 10);
         return b;
       }()},
      {"huge length", [] {
         Bytes b = transmission(2, 0, true, {});
         putU32(b, 35, 0x7FFFFFFF);
         return b;
       }()},
      {"wrong header size", [] {
         Bytes b = transmission(2, 0, true, {});
         putU16(b, 0, 12);
         return b;
       }()},
      {"truncated transmission", [] {
         Bytes b = transmission(2, 0, true, Bytes(100, 1));
         b.resize(60);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    Rig rig;
    HostPeer& peer = rig.peer;
    FakeTarget* target = &rig.target();
    target->acceptHost();
    EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, ""))) << c.name;
    // No acknowledgement for a broken transmission, and the host closes its end.
    EXPECT_FALSE(target->transmit(c.bytes)) << c.name;
    for (int i = 0; i < 100 && peer.dataConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(peer.dataConnected()) << c.name;
    EXPECT_EQ(peer.stats().transmissions, 1u) << c.name;
  }
}

TEST(HostPeer, UnacknowledgedRequestTimesOutWithAClearError) {
  PeerConfig cfg = quietConfig();
  cfg.ackWaitMs = 200;
  Rig rig(1, cfg);
  HostPeer& peer = rig.peer;
  std::string error;
  rig.target().acceptHost();
  EXPECT_LT(peer.sendSystem(kCmdPause, {}, error), 0);
  EXPECT_NE(error.find("not acknowledged"), std::string::npos) << error;
}

// A reset asks the model to end, so a model that closed its request connection first (a slave
// ended by its master) has been reset; any other command to it fails.
TEST(HostPeer, AResetToAModelThatAlreadyClosedIsDone) {
  struct Case {
    std::uint8_t command;
    bool done;
  };
  for (const Case c : {Case{kCmdReset, true}, Case{kCmdPause, false}, Case{kCmdModelInfo, false}}) {
    Rig rig;
    HostPeer& peer = rig.peer;
    std::string error;
    rig.target().acceptHost();
    rig.target().request.close();
    EXPECT_EQ(peer.sendSystem(c.command, {}, error) >= 0, c.done) << int(c.command) << ": " << error;
    // Once closed, the connection stays closed: the outcome is the same a second time.
    EXPECT_EQ(peer.sendSystem(c.command, {}, error) >= 0, c.done) << int(c.command) << ": " << error;
  }
}

TEST(HostPeer, DroppedConnectionsAreOpenedAgainOnReconnect) {
  Rig rig;
  HostPeer& peer = rig.peer;
  FakeTarget* target = &rig.target();
  std::string error;
  target->acceptHost();
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/a")));

  peer.dropConnections();
  std::uint8_t byte;
  EXPECT_EQ(readExact(target->request.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_EQ(readExact(target->data.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_FALSE(peer.dataConnected());

  ASSERT_TRUE(peer.reconnect(error)) << error;
  target->acceptHost();
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/b")));
  ASSERT_TRUE(peer.waitForSystem(kWorkingDirectory, -1, 1, kWait));
  auto events = peer.systemEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].frame.text, "/b");
}

Bytes exchangeMessage(std::uint16_t node, std::uint8_t value) {
  Bytes x(13 + 1, 0);
  putU32(x, 0, 14);
  x[4] = kExtraInfo;
  putU16(x, 7, 1);
  putU16(x, 9, node);
  x[13] = value;
  return x;
}

Bytes statusMessage(std::uint16_t node, std::uint16_t udpPort, std::uint32_t firstWord) {
  Bytes st(41, 0);
  putU32(st, 0, 41);
  st[4] = kNodeStatus;
  putU16(st, 7, node);
  putU16(st, 9, udpPort);
  putU32(st, 17, firstWord);
  return st;
}

// Master node 1 and slave node 2: one exchange, then the status relay of the node handshake.
TEST(HostPeer, TwoNodesExchangeAndRelayTheirStatus) {
  Rig rig(2);
  HostPeer& peer = rig.peer;
  FakeTarget* master = &rig.target(0);
  FakeTarget* slave = &rig.target(1);

  FakeTarget::write(slave->control, exchangeMessage(2, 0xB));
  FakeTarget::write(master->control, exchangeMessage(1, 0xA));
  for (FakeTarget* f : {master, slave}) {
    Bytes m = f->readControl(7 + 2 + 2 * 7);
    EXPECT_EQ(getU16(&m[7]), 2);
    EXPECT_EQ(getU16(&m[11]), 1);  // node 1's record first
    EXPECT_EQ(m[15], 0xA);
    EXPECT_EQ(getU16(&m[18]), 2);
    EXPECT_EQ(m[22], 0xB);
  }

  FakeTarget::write(slave->control, statusMessage(2, 6000, 22));
  Bytes toMaster = master->readControl(33);
  EXPECT_EQ(toMaster[4], kNodeStatusToTarget);
  EXPECT_EQ(getU16(&toMaster[7]), 2);
  EXPECT_EQ(getU32(&toMaster[9]), 22u);

  FakeTarget::write(master->control, statusMessage(1, 0, 11));
  Bytes toSlave = slave->readControl(33);
  EXPECT_EQ(getU16(&toSlave[7]), 1);
  EXPECT_EQ(getU32(&toSlave[9]), 11u);
  for (FakeTarget* f : {master, slave}) {
    Bytes table = f->readControl(9 + 20);
    EXPECT_EQ(table[4], kSubsystemTable);
    EXPECT_EQ(getU16(&table[7]), 2);
    EXPECT_EQ(getU16(&table[9]), 1);
    EXPECT_EQ(getU16(&table[19]), 2);
    EXPECT_EQ(getU16(&table[21]), 6000);
  }
  master->control.close();
  slave->control.close();
  for (int i = 0; i < 100 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.controlOutcome(), "done");
}

// Two nodes: node 1 waits in an exchange while node 2 reports its status at once (its start-up
// failed). The controller must give up the rendezvous so node 1 does not wait for ever.
TEST(HostPeer, EarlyNodeStatusAbandonsTheRendezvous) {
  Rig rig(2);
  HostPeer& peer = rig.peer;
  FakeTarget* a = &rig.target(0);
  FakeTarget* b = &rig.target(1);
  FakeTarget::write(a->control, exchangeMessage(1, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FakeTarget::write(b->control, statusMessage(2, 0, 0));

  std::uint8_t byte;
  EXPECT_EQ(readExact(a->control.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_EQ(readExact(b->control.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  for (int i = 0; i < 100 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.controlOutcome().rfind("abandoned", 0), 0u) << peer.controlOutcome();
}

// A process that stands for a model started by hand: it runs until killed.
struct HandStarted {
  pid_t pid = -1;
  HandStarted() {
    char sleep[] = "sleep", minute[] = "60";
    char* argv[] = {sleep, minute, nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  // Killed but not reaped: a zombie still has its pid, yet it no longer runs.
  void kill() const { ::kill(pid, SIGKILL); }
  ~HandStarted() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A model that ends while the host still waits for others ends that wait at once, and the host
// closes the control sockets of those that came, which would otherwise wait for it in vain.
TEST(HostPeer, AModelEndingBeforeEveryNodeCameAbandonsTheStartUp) {
  struct Case {
    const char* name;
    // Sets the run up around `peer` and `first` (node 1, connected); the error's expected part.
    std::function<std::string(HostPeer& peer, FakeTarget& first, HandStarted& hand)> setUp;
    bool firstKeepsControl;
  } cases[] = {
      {"a launched further subsystem ends before connecting",
       [](HostPeer& peer, FakeTarget&, HandStarted&) {
         std::string e;
         const pid_t pid = peer.launchAlso("/bin/true", {}, {}, e);
         EXPECT_GT(pid, 0) << e;
         return "the model (pid " + std::to_string(pid) + ") ended";
       },
       true},
      {"the process of an attached node ends",
       [](HostPeer&, FakeTarget&, HandStarted& hand) {
         hand.kill();
         return "node 1 (pid " + std::to_string(hand.pid) + ") ended";
       },
       true},
      {"an attached node leaves its control socket",
       [](HostPeer&, FakeTarget& first, HandStarted&) {
         first.control.close();
         return std::string("node 1 (pid ");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerConfig cfg = quietConfig();
    cfg.acceptWaitMs = 60000;  // far beyond the wait this case should need
    HostPeer peer(cfg);
    std::string error;
    ASSERT_TRUE(peer.listen(error)) << error;
    HandStarted hand;
    FakeTarget first(peer.controlAddress(), 1, hand.pid);
    const std::string expected = c.setUp(peer, first, hand);
    EXPECT_FALSE(peer.acceptNodes(2, error, 1));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_NE(error.find("before every node connected"), std::string::npos) << error;
    EXPECT_EQ(peer.controlOutcome().rfind("abandoned", 0), 0u) << peer.controlOutcome();
    if (c.firstKeepsControl) {
      std::uint8_t byte;
      EXPECT_EQ(readExact(first.control.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
    }
    peer.shutdown(kWait);
  }
}

// Script waits end once every model has ended: a frame that came before is still found, a later
// one is no longer awaited, and waitexit sees a model started by hand end by its pid.
TEST(HostScript, WaitsEndOnceEveryModelHasEnded) {
  PeerConfig cfg = quietConfig();
  HostPeer peer(cfg);
  std::string error;
  ASSERT_TRUE(peer.listen(error)) << error;
  HandStarted hand;
  FakeTarget target(peer.controlAddress(), 1, hand.pid);
  ASSERT_TRUE(peer.acceptNodes(1, error)) << error;
  ASSERT_TRUE(peer.connectAll(error)) << error;
  target.acceptHost();
  EXPECT_FALSE(peer.modelsEnded());
  // The model answers the script's ping with its last frame, then ends.
  std::thread model([&] {
    Bytes req(8 + 27);
    ASSERT_EQ(readExact(target.request.get(), req.data(), req.size(), kWait, nullptr), IoResult::Ok);
    std::uint8_t ack = 35;
    ASSERT_EQ(writeAll(target.request.get(), &ack, 1, kWait), IoResult::Ok);
    EXPECT_TRUE(target.transmit(systemFrame(kLoopStarted, -1, 1, "", 3)));
    hand.kill();
    target.data.close();  // as the ended process's connection would
  });
  std::vector<ScriptStep> steps;
  ASSERT_TRUE(parseScript("ping; waitfor notification 20 60; waitexit 60", steps, error)) << error;
  EXPECT_TRUE(runScript(peer, steps, error)) << error;
  model.join();
  EXPECT_TRUE(peer.modelsEnded());

  steps.clear();
  ASSERT_TRUE(parseScript("waitfor notification 9 60", steps, error)) << error;
  EXPECT_FALSE(runScript(peer, steps, error));
  EXPECT_NE(error.find("every model has ended"), std::string::npos) << error;
  peer.shutdown(kWait);
}

}  // namespace

// What a person watching a run sees of the model's prints: errors, warnings, mode changes and
// overruns; the routine lines (step means, driver and process chatter) stay in its console.
TEST(HostPeerEcho, PrintLinesForAPerson) {
  const struct {
    const char* line;
    bool shown;
  } cases[] = {
      {"ERROR:    VexaInit: RODIZO shared memory not found (err -1).", true},
      {"WARNING:  34246 OVERRUNS detected.", true},
      {" [1]: RUN mode, IO set to run value.", true},
      {" [40000]: PAUSE mode, IO set to pause value.", true},
      {" [7]: SINGLE STEP mode, IO set to run value.", true},
      {" [40000]: Reset", true},
      {"Reset done", true},
      {"\t\tTotal of 34246 Overruns detected.", true},
      {" [12] Overrun detected.", true},
      {"Receiving signal 15. Stopping!", true},
      {"[500]: Step of 108.931 us", false},
      {" async_echo: 250 exchanges", false},
      {"Asyncserial: Successfully loaded the kernel modules", false},
      {"Snapshot taken (zqkarvel_sm_master_0.snap).", false},
      {"\t\tFri Dec 18 10:32:26 2026", false},
      {"", false},
      {"   \t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(printLineForUser(c.line), c.shown) << '"' << c.line << '"';
}

// The summary's overruns are the model's close report, after its loop's "Reset"; a total it
// printed on a pause counts only the steps up to then, so a model that ended without its close
// report (killed) shows no figure of its own, only that earlier total and its step.
TEST(HostPeerSummary, OverrunsComeFromTheCloseReportOnly) {
  struct Print {
    const char* text;
    std::uint32_t step;
  };
  const struct {
    const char* name;
    std::vector<Print> prints;
    const char* line;
  } cases[] = {
      {"closed after a pause",
       {{" [0]: PAUSE mode, IO set to pause value.\n", 0}, {"\t\tTotal of 0 Overrun detected.\n", 0},
        {" [4000]: Reset\n", 4000}, {"\t\tTotal of 2109 Overruns detected.\n", 4000}},
       "  overruns:             2109\n"},
      {"killed after a pause",
       {{" [0]: PAUSE mode, IO set to pause value.\n", 0}, {"\t\tTotal of 0 Overrun detected.\n", 0},
        {"[500]: Step of 108.931 us\n", 500}},
       "  overruns:             not reported (the model ended without its close report; its last total, at step 0,"
       " was 0)\n"},
      {"killed before any total", {{"[500]: Step of 108.931 us\n", 500}}, "  overruns:             not reported\n"},
  };
  for (const auto& c : cases) {
    Rig rig(1, quietConfig());
    FakeTarget* target = &rig.target();
    target->acceptHost();
    target->control.close();
    for (const Print& p : c.prints) EXPECT_TRUE(target->transmit(systemFrame(kPrint, -1, 1, p.text, p.step)));
    EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, "", 3)));
    ASSERT_TRUE(rig.peer.waitForSystem(kLoopStarted, -1, 0, kWait)) << c.name;
    EXPECT_NE(rig.peer.summary().find(c.line), std::string::npos) << c.name << "\n" << rig.peer.summary();
    rig.peer.shutdown();
  }
}

// With a line filter the peer echoes only the lines it keeps, each on a line of its own, even
// from one print holding several lines; the events keep every print whole.
TEST(HostPeerEcho, FilteredEchoKeepsEveryPrintInTheEvents) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  PeerConfig cfg = quietConfig();
  cfg.echo = true;
  cfg.details = false;
  cfg.out = out;
  cfg.echoPrintLine = printLineForUser;
  {
    Rig rig(1, cfg);
    FakeTarget* target = &rig.target();
    target->acceptHost();
    target->control.close();
    const char* prints[] = {"[500]: Step of 108.931 us\n", " [1]: RUN mode, IO set to run value.\n\t\tFri Dec 18\n",
                            "ERROR:    the model failed", " async_echo: 250 exchanges\n"};
    for (const char* p : prints) EXPECT_TRUE(target->transmit(systemFrame(kPrint, -1, 1, p)));
    EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, "", 3)));
    ASSERT_TRUE(rig.peer.waitForSystem(kLoopStarted, -1, 0, kWait));
    auto events = rig.peer.systemEvents();
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].frame.text, prints[i]);
    rig.peer.shutdown();
  }
  std::fclose(out);
  const std::string echoed(text, size);
  std::free(text);
  EXPECT_NE(echoed.find(" [1]: RUN mode, IO set to run value.\nERROR:    the model failed\n"), std::string::npos)
      << echoed;
  for (const char* hidden : {"Step of", "Fri Dec", "exchanges", "\n\n"})
    EXPECT_EQ(echoed.find(hidden), std::string::npos) << hidden << " in " << echoed;
  EXPECT_NE(echoed.find("notification 20 (loop started)"), std::string::npos) << echoed;
}
