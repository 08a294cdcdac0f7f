#include <gtest/gtest.h>

#include <cstring>

#include "hostpeer/HostScript.h"
#include "hostpeer/HostServices.h"
#include "hostpeer/HostWire.h"
#include "platform/TargetFrames.h"

using namespace hostpeer;
using namespace hostpeer::test;

namespace {

double f64At(const Bytes& b, std::size_t at) {
  double v;
  std::memcpy(&v, &b[at], 8);
  return v;
}

TEST(HostWire, RequestFramesRefuseWhatTheTargetCannotTake) {
  struct Case {
    std::int32_t client;
    std::size_t size;
    bool ok;
  } cases[] = {
      {0, 27, true},
      {5, 1, true},
      {0, 0, false},                         // never completes at the target
      {6, 4, false},                         // no such client
      {-1, 4, false},
      {3, kRequestRing - kRequestHeader, true},  // exactly fills the target's ring
      {3, kRequestRing - kRequestHeader + 1, false},
  };
  for (const auto& c : cases) {
    Bytes frame;
    std::string error;
    Bytes payload(c.size, 0xAB);
    EXPECT_EQ(buildRequest(c.client, payload, frame, error), c.ok) << c.client << "/" << c.size;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_EQ(frame.size(), c.size + 8);
    EXPECT_EQ(getU32(&frame[0]), static_cast<std::uint32_t>(c.client));
    EXPECT_EQ(getU32(&frame[4]), c.size);
    EXPECT_EQ(frame.back(), 0xAB);
  }
}

TEST(HostWire, SystemCommandsPlaceTheirFieldsWhereTheTargetReadsThem) {
  SystemCommandArgs a;
  a.stopTime = 12.5;
  a.pauseTime = 3.0;
  a.step = 5e-5f;
  Bytes exec = buildSystemCommand(kCmdExecute, 7, a);
  ASSERT_EQ(exec.size(), 27u);  // the target requires at least 27 bytes for execute
  EXPECT_EQ(exec[4], kCmdExecute);
  EXPECT_EQ(getU16(&exec[5]), 7);
  EXPECT_EQ(f64At(exec, 11), 12.5);
  EXPECT_EQ(f64At(exec, 19), 3.0);

  Bytes info = buildSystemCommand(kCmdTimeInfo, -2, a);
  EXPECT_EQ(static_cast<std::int16_t>(getU16(&info[5])), -2);
  EXPECT_EQ(f64At(info, 7), 12.5);
  EXPECT_EQ(f64At(info, 15), 3.0);

  Bytes step = buildSystemCommand(kCmdStepSize, 1, a);
  float f;
  std::memcpy(&f, &step[7], 4);
  EXPECT_EQ(f, 5e-5f);
}

TEST(HostWire, TransmissionHeaderIsCheckedBeforeItsLengthIsTrusted) {
  struct Case {
    const char* name;
    std::uint16_t size, client;
    std::uint32_t length;
    bool ok;
  } cases[] = {
      {"system frame", 39, 0, 62, true},
      {"largest system frame", 39, 0, 562, true},
      {"system frame below its header", 39, 0, 49, false},
      {"system frame beyond its slot", 39, 0, 563, false},
      {"chunk", 39, 7, 39 + 1400, true},
      {"empty chunk", 39, 2, 39, true},
      {"length below the header", 39, 2, 38, false},
      {"negative length", 39, 2, 0xFFFFFFF0u, false},
      {"oversized", 39, 2, kMaxTransmission + 1, false},
      {"wrong header size", 40, 2, 100, false},
      {"client beyond 35", 39, 36, 100, false},
  };
  for (const auto& c : cases) {
    Bytes h(kTransmissionHeader, 0);
    putU16(h, 0, c.size);
    putU16(h, 2, c.client);
    putU32(h, 4, 3);
    h[8] = 1;
    putU32(h, 31, 1234);
    putU32(h, 35, c.length);
    TransmissionHeader out;
    std::string error;
    EXPECT_EQ(decodeTransmissionHeader(h.data(), out, error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out.client, c.client);
      EXPECT_EQ(out.chunkIndex, 3u);
      EXPECT_TRUE(out.last);
      EXPECT_EQ(out.step, 1234u);
      EXPECT_EQ(out.length, c.length);
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(HostWire, SystemFramesDecodeFieldsAndBoundTheirText) {
  Bytes f = systemFrame(kPrint, -1, 7, "hello\n");
  SystemFrame out;
  std::string error;
  ASSERT_TRUE(decodeSystemFrame(f.data(), f.size(), out, error)) << error;
  EXPECT_EQ(out.code, kPrint);
  EXPECT_TRUE(out.isNotification());
  EXPECT_EQ(out.count, 7);
  EXPECT_EQ(out.text, "hello\n");
  EXPECT_EQ(out.hostState, 7);
  EXPECT_EQ(out.trailing, -1);

  // A text length reaching past the frame is refused, not read.
  Bytes bad = systemFrame(kPrint, -1, 7, "abc", 0, 200);
  EXPECT_FALSE(decodeSystemFrame(bad.data(), bad.size(), out, error));
  // A text without its terminating zero stays inside the frame.
  Bytes open = systemFrame(kWorkingDirectory, -1, 7, "");
  open.insert(open.end(), {'/', 't', 'm', 'p'});
  putU32(open, 27, 4);
  ASSERT_TRUE(decodeSystemFrame(open.data(), open.size(), out, error));
  EXPECT_EQ(out.text, "/tmp");
}

TEST(HostWire, ChunksAreJoinedPerClientUntilTheLastOne) {
  ChunkAssembler a;
  Bytes big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  Bytes part0(big.begin(), big.begin() + 1400), part1(big.begin() + 1400, big.begin() + 2800),
      part2(big.begin() + 2800, big.end());
  std::string w;
  auto feed = [&](const Bytes& t) {
    TransmissionHeader h;
    std::string e;
    EXPECT_TRUE(decodeTransmissionHeader(t.data(), h, e)) << e;
    return a.feed(h, t.data(), w);
  };
  EXPECT_FALSE(feed(transmission(2, 0, false, part0, 11)));
  // Another client's single-chunk frame in between is its own message.
  auto other = feed(transmission(4, 0, true, Bytes{1, 2, 3}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->client, 4);
  EXPECT_EQ(other->data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(feed(transmission(2, 1, false, part1)));
  auto done = feed(transmission(2, 2, true, part2));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->data, big);
  EXPECT_EQ(done->chunks, 3u);
  EXPECT_EQ(done->step, 11u);
  EXPECT_EQ(done->header.size(), kTransmissionHeader);
  EXPECT_TRUE(w.empty()) << w;
  EXPECT_EQ(a.dropped(), 0u);

  // A skipped chunk drops what was gathered; a fresh first chunk starts over.
  EXPECT_FALSE(feed(transmission(3, 0, false, part0)));
  EXPECT_FALSE(feed(transmission(3, 2, true, part2)));
  EXPECT_FALSE(w.empty());
  EXPECT_EQ(a.dropped(), 1u);
  w.clear();
  EXPECT_FALSE(feed(transmission(3, 5, true, part2)));  // no first chunk
  EXPECT_EQ(a.dropped(), 2u);
  auto fresh = feed(transmission(3, 0, true, part2));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->data, part2);
}

TEST(HostWire, OversizedReassemblyIsDropped) {
  ChunkAssembler a(2000);
  std::string w;
  Bytes chunk(1400, 1);
  Bytes t0 = transmission(6, 0, false, chunk), t1 = transmission(6, 1, true, chunk);
  TransmissionHeader h0, h1;
  std::string e;
  ASSERT_TRUE(decodeTransmissionHeader(t0.data(), h0, e));
  ASSERT_TRUE(decodeTransmissionHeader(t1.data(), h1, e));
  EXPECT_FALSE(a.feed(h0, t0.data(), w));
  EXPECT_FALSE(a.feed(h1, t1.data(), w));
  EXPECT_EQ(a.dropped(), 1u);
}

TEST(HostWire, CombinedRendezvousRecordsOfThreeNodes) {
  // Data sizes 4, 0 and 8 give 7 + 2 + 10 + 6 + 14 = 39 bytes, records ordered by node.
  std::vector<ExtraInfo> in = {
      {3, 0, Bytes{9, 9, 9, 9, 9, 9, 9, 9}},
      {1, 0, Bytes{1, 2, 3, 4}},
      {2, 1, Bytes{}},
  };
  auto m = buildCombinedInfo(in);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 39u);
  EXPECT_EQ(getU32(m->data()), 39u);
  EXPECT_EQ((*m)[4], kCombinedInfo);
  EXPECT_EQ(getU16(&(*m)[7]), 3);
  // Walk the records as the target does: the next one s + 6 bytes later.
  std::size_t at = 9;
  const std::uint16_t nodes[] = {1, 2, 3}, sizes[] = {4, 0, 8}, words[] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_LE(at + 6, m->size());
    EXPECT_EQ(getU16(&(*m)[at]), sizes[i]);
    EXPECT_EQ(getU16(&(*m)[at + 2]), nodes[i]);
    EXPECT_EQ(getU16(&(*m)[at + 4]), words[i]);
    at += 6 + sizes[i];
  }
  EXPECT_EQ(at, m->size());
  EXPECT_EQ((*m)[9 + 6], 1);  // node 1's bytes as received

  std::vector<ExtraInfo> tooBig = {{1, 0, Bytes(0x10000)}};
  EXPECT_FALSE(buildCombinedInfo(tooBig));
}

TEST(HostWire, ControlMessagesMustHaveTheLengthTheirTypeAllows) {
  auto header = [](std::uint32_t length, std::uint8_t type, std::uint16_t n) {
    Bytes b(13, 0);
    putU32(b, 0, length);
    b[4] = type;
    putU16(b, 7, n);
    return b;
  };
  struct Case {
    const char* name;
    Bytes msg;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"start-up", header(25, kStartup, 0), 25},
      {"start-up, wrong length", header(26, kStartup, 0), std::nullopt},
      {"node status", header(41, kNodeStatus, 0), 41},
      {"exchange data", header(13 + 240, kExtraInfo, 240), 13 + 240},
      {"exchange data, size disagrees", header(13 + 4, kExtraInfo, 240), std::nullopt},
      {"exchange data, shorter than its header", header(12, kExtraInfo, 0), std::nullopt},
      {"a host-to-target type", header(39, kCombinedInfo, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = controlMessageLength(c.msg.data(), c.msg.size(), error);
    EXPECT_EQ(got, c.expected) << c.name;
    if (!c.expected) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  // Only the prefix present: type 27 asks for its header before it can tell its length.
  Bytes prefix = header(13 + 4, kExtraInfo, 4);
  std::string error;
  EXPECT_EQ(controlMessageLength(prefix.data(), 5, error), std::optional<std::size_t>(13));
}

TEST(HostWire, NodeHandshakeMessages) {
  NodeStatus slave{2, 4711, {1, 0, 2, 0, 3, 0}, {10, 11, 12, 13, 14, 15}};
  NodeStatus master{1, 0, {}, {0, 1, 2, 3, 4, 5}};
  Bytes s = buildNodeStatus(slave);
  ASSERT_EQ(s.size(), 33u);
  EXPECT_EQ(getU32(s.data()), 33u);
  EXPECT_EQ(s[4], kNodeStatusToTarget);
  EXPECT_EQ(getU16(&s[7]), 2);
  EXPECT_EQ(getU32(&s[9]), 10u);
  EXPECT_EQ(getU32(&s[29]), 15u);

  Bytes t = buildSubsystemTable({slave, master});
  ASSERT_EQ(t.size(), 9u + 20u);
  EXPECT_EQ(getU32(t.data()), 29u);
  EXPECT_EQ(t[4], kSubsystemTable);
  EXPECT_EQ(getU16(&t[7]), 2);
  EXPECT_EQ(getU16(&t[9]), 1);  // ordered by node
  EXPECT_EQ(getU16(&t[19]), 2);
  EXPECT_EQ(getU16(&t[21]), 4711);
  EXPECT_EQ(getU16(&t[23]), 1);
  EXPECT_EQ(getU16(&t[25]), 2);
  EXPECT_EQ(getU16(&t[27]), 3);

  // The target's type-25 message decodes back into the same status.
  Bytes m(41, 0);
  putU32(m, 0, 41);
  m[4] = kNodeStatus;
  putU16(m, 7, 2);
  putU16(m, 9, 4711);
  for (int i = 0; i < 6; ++i) putU32(m, 17 + 4 * i, 10 + i);
  NodeStatus back;
  std::string error;
  ASSERT_TRUE(decodeNodeStatus(m, back, error)) << error;
  EXPECT_EQ(back.udpPort, 4711);
  EXPECT_EQ(back.words[5], 15u);
}

TEST(HostScript, ParsesCommandsAndNamesTheFirstMistake) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parseScript("# demo\nwaitfor notification 20 60\nexecute 0 2.5; waitfor reply 9\n"
                          "wait 0.5\npause\ninfo\nreset\nwaitexit\n",
                          steps, error))
      << error;
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0].verb, "waitfor");
  EXPECT_EQ(steps[0].kind, std::optional<std::int16_t>(-1));
  EXPECT_EQ(steps[0].numbers, (std::vector<double>{20, 60}));
  EXPECT_EQ(steps[1].numbers, (std::vector<double>{0, 2.5}));
  EXPECT_EQ(steps[2].kind, std::optional<std::int16_t>(0));
  EXPECT_EQ(steps[2].line, 3);

  // Service commands: a sub-command, then numbers; only a parameter value may be negative.
  steps.clear();
  ASSERT_TRUE(parseScript("params read 2\nparams set 3 0 -2.5\nwaitfor feedback 49 5\n", steps, error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].sub, "read");
  EXPECT_EQ(steps[0].numbers, (std::vector<double>{2}));
  EXPECT_EQ(steps[1].numbers, (std::vector<double>{3, 0, -2.5}));
  EXPECT_EQ(steps[2].sub, "feedback");
  EXPECT_EQ(steps[2].numbers, (std::vector<double>{49, 5}));

  // Snapshots: words, then the number of a take.
  steps.clear();
  ASSERT_TRUE(parseScript("snap take /d/run\nsnap take run note 7\nsnap restore /d/run_2.snap\n", steps, error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].sub, "take");
  EXPECT_TRUE(steps[0].numbers.empty());
  EXPECT_EQ(steps[1].words, (std::vector<std::string>{"take", "run", "note", "7"}));
  EXPECT_EQ(steps[1].numbers, (std::vector<double>{7}));
  EXPECT_EQ(steps[2].sub, "restore");

  struct Bad {
    const char* text;
    const char* mentions;
  } bad[] = {
      {"execute\nfly", "line 2: "},
      // Commands given on one line (as --commands gives them all) are told apart by their place.
      {"execute; pause; fly", "line 1, command 3: "},
      {"execute\n  ; wait 1;; wait -1 ", "line 2, command 2: "},
      {"wait -1 # ; execute", "line 1: "},
      {"wait", "arguments"},
      {"wait -1", "not a number"},
      {"wait nan", "not a number"},
      {"stepsize 1e-5 2", "arguments"},
      {"waitfor 70000", "65535"},
      {"waitfor 2.5", "whole"},
      {"params", "params read PAGE"},
      {"params read", "params read PAGE"},
      {"params get 1", "params read PAGE"},
      {"params set 3 0", "params read PAGE"},
      {"params read -1", "not a number"},
      {"params set -3 0 1", "not a number"},
      {"waitfor feedback", "arguments"},
      {"snap take", "snap take PATH"},
      {"snap restore a b", "snap take PATH"},
      {"snap take a b -1", "not a number"},
  };
  for (const auto& b : bad) {
    std::vector<ScriptStep> s;
    std::string e;
    EXPECT_FALSE(parseScript(b.text, s, e)) << b.text;
    EXPECT_NE(e.find(b.mentions), std::string::npos) << b.text << ": " << e;
  }
}

// Blob commands keep their ids and file names as words, whatever they look like.
TEST(HostScript, BlobCommandsKeepTheirWords) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parseScript("blob count; blob list\nblob fetch ZQ_INFO_REGISTER_GET_INFO_1 out.bin\nblob fetch 12\n"
                          "blob deliver -x in.bin\n",
                          steps, error))
      << error;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].sub, "count");
  EXPECT_TRUE(steps[0].words.empty());
  EXPECT_EQ(steps[1].sub, "list");
  EXPECT_EQ(steps[2].words, (std::vector<std::string>{"ZQ_INFO_REGISTER_GET_INFO_1", "out.bin"}));
  EXPECT_EQ(steps[3].words, (std::vector<std::string>{"12"}));
  EXPECT_TRUE(steps[3].numbers.empty());
  EXPECT_EQ(steps[4].sub, "deliver");
  EXPECT_EQ(steps[4].words, (std::vector<std::string>{"-x", "in.bin"}));
  for (const char* bad : {"blob", "blob fetch", "blob deliver X", "blob list x", "blob send X", "blob fetch a b c"}) {
    std::vector<ScriptStep> s;
    std::string e;
    EXPECT_FALSE(parseScript(bad, s, e)) << bad;
    EXPECT_NE(e.find("blob list | blob count"), std::string::npos) << bad << ": " << e;
  }
}

// Blob replies as the host decodes them: feedback, data, count and list frames.
TEST(HostServices, BlobRepliesDecode) {
  auto message = [](std::uint16_t code, std::uint16_t status, const Bytes& rest) {
    ClientMessage m;
    m.client = 5;
    m.header.assign(kTransmissionHeader, 0);
    m.header[9] = static_cast<std::uint8_t>(code);
    m.header[13] = static_cast<std::uint8_t>(status);
    m.header[23] = 2;
    m.header[25] = 3;
    m.data = rest;
    return m;
  };
  auto le32 = [](std::uint32_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; };
  BlobReply r;
  std::string e;
  Bytes data = le32(3);
  data.insert(data.end(), {7, 8, 9});
  ASSERT_TRUE(decodeBlobReply(message(59, 0, data), r, e)) << e;
  EXPECT_FALSE(r.feedback);
  EXPECT_EQ(r.blob, (Bytes{7, 8, 9}));
  EXPECT_EQ(r.node, 2);
  EXPECT_EQ(r.echo, 3);

  ClientMessage fb = message(59, 7, Bytes{0, 'b', 'i', 'g', 0});
  fb.header[27] = 4;
  ASSERT_TRUE(decodeBlobReply(fb, r, e)) << e;
  EXPECT_TRUE(r.feedback);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.text, "big");

  Bytes list = le32(2);
  list.resize(4 + 512, 0);
  list[4] = 'a';
  list[4 + 256] = 'b';
  ASSERT_TRUE(decodeBlobReply(message(61, 0, list), r, e)) << e;
  EXPECT_EQ(r.ids, (std::vector<std::string>{"a", "b"}));

  struct Bad {
    const char* what;
    ClientMessage m;
  } bad[] = {
      {"blob longer than its frame", message(59, 0, le32(4))},
      {"more ids than the frame holds", message(61, 0, le32(2))},
      {"count cut", message(60, 0, Bytes{0, 1})},
      {"other code", message(57, 0, le32(0))},
  };
  for (const auto& b : bad) EXPECT_FALSE(decodeBlobReply(b.m, r, e)) << b.what;
}

}  // namespace
