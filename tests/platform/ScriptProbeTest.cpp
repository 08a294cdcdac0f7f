// The host's probe-control requests: where each command's code and payload land, what the
// script accepts, and the decoding of the replies the target sends on client 1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostpeer/HostProbe.h"
#include "hostpeer/HostScript.h"
#include "hostpeer/ScriptProbe.h"

using namespace hostpeer;

namespace {

std::int32_t i32(const Bytes& b, std::size_t at) { return static_cast<std::int32_t>(getU32(&b[at])); }

// Walks a request the way the target does: each code 20 + payload bytes after the previous.
std::vector<std::uint32_t> codesOf(const Bytes& b, const std::vector<std::size_t>& payloads) {
  std::vector<std::uint32_t> codes;
  std::size_t at = kProbeRequestHeader;
  for (std::size_t p : payloads) {
    codes.push_back(getU32(&b[at]));
    at += 20 + p;
  }
  EXPECT_EQ(at, b.size());
  return codes;
}

TEST(ProbeRequest, CommandsLieTwentyPlusPayloadApart) {
  struct Case {
    std::string words;
    std::vector<std::uint32_t> codes;
    std::vector<std::size_t> payloads;
  } cases[] = {
      {"3 samples 100 lowwater 25 arm", {0x23, 0x24, 0x2a}, {4, 4, 0}},
      {"1 select 1:0 2:3 decimation 2", {0x29, 0x22}, {8 + 16, 4}},
      {"1 repeat 2 1 continuous 1 0 disarm armonce hostready", {0x25, 0x28, 0x2b, 0x2c, 0x2d}, {8, 8, 0, 0, 2}},
      {"26 file 1 1000 run var", {}, {}},  // group out of range: refused below
      {"0 arm", {}, {}},                    // groups are numbered from 1
      {"2 file 1 1000 /tmp/run.mat v trigger 4:0 rising -10 0.5", {0x2e, 0x2f}, {298, 43}},
      {"25 monitoring", {0x30}, {0}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    for (std::size_t a = 0, b; a < c.words.size(); a = b + 1) {
      b = c.words.find(' ', a);
      if (b == std::string::npos) b = c.words.size();
      words.push_back(c.words.substr(a, b - a));
    }
    ProbeRequest r;
    std::string error;
    if (c.codes.empty()) {
      EXPECT_FALSE(parseProbeWords(words, r, error)) << c.words;
      continue;
    }
    ASSERT_TRUE(parseProbeWords(words, r, error)) << c.words << ": " << error;
    const Bytes b = buildProbeRequest(r);
    EXPECT_EQ(getU32(&b[4]), c.codes.size()) << c.words;
    EXPECT_EQ(codesOf(b, c.payloads), c.codes) << c.words;
  }
}

TEST(ProbeRequest, PayloadFieldsAtTheirOffsets) {
  ProbeRequest r;
  std::string error;
  ASSERT_TRUE(parseProbeWords({"5", "sync", "3", "master", "select", "7:2", "9:0", "trigger", "4:1", "below", "-10",
                               "6:0", "node", "2", "file", "1", "4096", "data/run.mat", "x"},
                              r, error))
      << error;
  const Bytes b = buildProbeRequest(r);
  EXPECT_EQ(getU32(&b[0]), 4u);  // group 5, as the send blocks number it, goes out as its index
  EXPECT_EQ(getU32(&b[8]), 3u);
  EXPECT_EQ(getU32(&b[12]), 1u);
  EXPECT_EQ(getU32(&b[16]), 1u);
  // 0x29: I = 2 at +0, T = 0 at +4, ids from +8.
  const std::size_t sel = 24;
  EXPECT_EQ(getU16(&b[sel]), 2u);
  EXPECT_EQ(getU32(&b[sel + 4]), 0u);
  EXPECT_EQ(getU32(&b[sel + 8]), 7u);
  EXPECT_EQ(getU32(&b[sel + 12]), 2u);
  EXPECT_EQ(getU32(&b[sel + 16]), 9u);
  // 0x2f, its code 20 + 24 bytes after the list's code.
  const std::size_t trg = 20 + 20 + 24 + 4;
  EXPECT_EQ(getU32(&b[trg - 4]), 0x2fu);
  EXPECT_EQ(b[trg], 1);
  EXPECT_EQ(i32(b, trg + 9), -10);
  EXPECT_EQ(i32(b, trg + 13), 4);
  EXPECT_EQ(getU16(&b[trg + 17]), 1u);
  EXPECT_EQ(getU32(&b[trg + 19]), 4u);
  EXPECT_EQ(getU32(&b[trg + 23]), 1u);
  EXPECT_EQ(getU32(&b[trg + 27]), 6u);
  EXPECT_EQ(i32(b, trg + 35), 2);
  EXPECT_EQ(i32(b, trg + 39), -1);
  const std::size_t file = trg - 4 + 20 + 43 + 4;
  EXPECT_EQ(getU32(&b[file - 4]), 0x2eu);
  EXPECT_EQ(b[file], 1);
  EXPECT_EQ(i32(b, file + 1), 4096);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[file + 5]), "data/run.mat");
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[file + 266]), "x");

  // The host-ready acknowledgement the frame reassembly sends: 0x2d alone, not synchronised.
  const Bytes ready = buildHostReadyRequest(7);
  EXPECT_EQ(ready.size(), 20u + 4 + 2 + 16);
  EXPECT_EQ(getU32(&ready[0]), 7u);
  EXPECT_EQ(getU32(&ready[4]), 1u);
  EXPECT_EQ(getU32(&ready[12]), 0u);
  EXPECT_EQ(getU32(&ready[20]), 0x2du);
}

TEST(ProbeRequest, ScriptRefusesBadWords) {
  struct Bad {
    std::string text;
    const char* mentions;
  } bad[] = {
      {"probe", "GROUP"},
      {"probe 1", "no command"},
      {"probe 0 arm", "GROUP is 1 to 25"},
      {"probe 26 arm", "GROUP is 1 to 25"},
      {"probe 1 sync 0 arm", "sync"},
      {"probe 1 sync arm", "whole number"},
      {"probe 1 decimation", "decimation needs"},
      {"probe 1 decimation 2.5", "whole number"},
      {"probe 1 repeat 1", "repeat needs"},
      {"probe 1 select", "select needs"},
      {"probe 1 select 1", "select needs"},
      {"probe 1 select 1:x", "select needs"},
      {"probe 1 launch", "unknown probe command \"launch\""},
      {"probe 1 trigger 1:0 sideways 0 1", "trigger needs a type"},
      {"probe 1 trigger 1:0 rising 0", "trigger level"},
      {"probe 1 trigger 1:0 5 0 1", "trigger needs a type"},
      {"probe 1 file 1 100 onlypath", "VARIABLE"},
      {"probe 1 file 1 100 p " + std::string(32, 'v'), "31 characters"},
      {"probe 1 file 1 100 " + std::string(261, 'p') + " v", "260"},
      {"probe 1 monitoring", "group 25"},
      {"probe 25 arm monitoring", "group 25"},
      {"probe 25 monitoring arm", "group 25"},
  };
  for (const auto& b : bad) {
    std::vector<ScriptStep> s;
    std::string e;
    EXPECT_FALSE(parseScript(b.text, s, e)) << b.text.substr(0, 50);
    EXPECT_NE(e.find(b.mentions), std::string::npos) << b.text.substr(0, 50) << ": " << e;
  }
  std::vector<ScriptStep> s;
  std::string e;
  ASSERT_TRUE(parseScript("probe 1 samples 100 arm; probe 1 trigger static; probe 25 monitoring", s, e)) << e;
  EXPECT_EQ(s.size(), 3u);
}

// A reply as the target sends it: the 39-byte header of the first chunk, then the rest.
ClientMessage messageOf(const Bytes& frame) {
  ClientMessage m;
  m.client = 1;
  m.header.assign(frame.begin(), frame.begin() + 39);
  m.data.assign(frame.begin() + 39, frame.end());
  return m;
}

Bytes monitoringFrame(const std::vector<std::string>& names, std::int32_t probes, std::int32_t io) {
  std::size_t s = 0;
  for (const auto& n : names) s += n.size() + 1;
  Bytes f(332 + s, 0);
  putU16(f, 2, 1);
  putU16(f, 9, 0x30);
  putU32(f, 35, static_cast<std::uint32_t>(f.size()));
  putU32(f, 47, 3000);
  putU32(f, 55, static_cast<std::uint32_t>(io));
  for (std::int32_t i = 0; i < io && i < 128; ++i) putU16(f, 59 + 2 * i, static_cast<std::uint16_t>(40 + i));
  putU32(f, 315, static_cast<std::uint32_t>(probes));
  putF64(f, 319, 2.5);
  putU32(f, 327, static_cast<std::uint32_t>(s));
  std::size_t at = 331;
  for (const auto& n : names) {
    std::memcpy(&f[at], n.data(), n.size());
    at += n.size() + 1;
  }
  return f;
}

TEST(ProbeReplies, DecodesTheRecordsAndRefusesInconsistentOnes) {
  Bytes reply(332, 0);
  putU16(reply, 2, 1);
  putU16(reply, 9, 0x22);
  putU16(reply, 25, 1);
  putU32(reply, 35, 332);
  putU16(reply, 39, 4);
  ProbeReply r;
  std::string error;
  ASSERT_TRUE(decodeProbeReply(messageOf(reply), r, error)) << error;
  EXPECT_EQ(r.command, 0x22);
  EXPECT_EQ(r.group, 4);
  reply.push_back(0);
  EXPECT_FALSE(decodeProbeReply(messageOf(reply), r, error));

  MonitoringInfo info;
  ASSERT_TRUE(decodeMonitoringInfo(messageOf(monitoringFrame({"Sync Handler Jitter", "b", "ex1_wait"}, 3, 1)), info,
                                   error))
      << error;
  EXPECT_EQ(info.probes, 3);
  EXPECT_EQ(info.names, (std::vector<std::string>{"Sync Handler Jitter", "b", "ex1_wait"}));
  EXPECT_EQ(info.ioProbes, (std::vector<std::uint16_t>{40}));
  EXPECT_EQ(info.timeFactor, 3000u);
  EXPECT_EQ(info.timeFactor2, 2.5);
  ASSERT_TRUE(decodeMonitoringInfo(messageOf(monitoringFrame({}, 0, 0)), info, error)) << error;

  struct Bad {
    const char* what;
    Bytes frame;
  } bad[] = {
      {"short", Bytes(331, 0)},
      {"probes differ from names", monitoringFrame({"a", "b"}, 3, 0)},
      {"too many I/O probes", monitoringFrame({"a"}, 1, 129)},
      {"negative I/O probes", monitoringFrame({"a"}, 1, -1)},
      {"name block beyond the frame", [] {
         Bytes f = monitoringFrame({"a"}, 1, 0);
         putU32(f, 327, 70000);
         return f;
       }()},
      {"stated length differs", [] {
         Bytes f = monitoringFrame({"a"}, 1, 0);
         putU32(f, 35, 400);
         return f;
       }()},
  };
  for (const auto& b : bad) {
    Bytes f = b.frame;
    if (f.size() < 39) f.resize(39);
    EXPECT_FALSE(decodeMonitoringInfo(messageOf(f), info, error)) << b.what;
  }
}

}  // namespace
