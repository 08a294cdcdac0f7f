// The host's acquisition side: frames checked against their prefix and header, put together
// from the messages of their send requests, written to the group's CSV file, and each one
// answered with a host-ready request to the master, from a thread of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hostpeer/HostProbe.h"
#include "hostpeer/ScriptAcq.h"
#include "platform/FakeTarget.h"
#include "platform/TargetFrames.h"

using namespace hostpeer;
using namespace hostpeer::test;

namespace {

struct FrameShape {
  std::uint16_t fixed = 3, dynamic = 0;
  std::vector<std::uint64_t> tags;
  double startPass = 0;
  std::vector<double> values;
  long lengthDelta = 0;  // added to the announced frame length
};

// The data of a frame as the target sends it: prefix, header, tags, values.
Bytes frameData(const FrameShape& s) {
  Bytes d(kAcqPrefix + kAcqHeader, 0);
  const std::size_t length = kAcqHeader + 8 * s.tags.size() + 8 * s.values.size();
  putU16(d, 0, 1);
  putU32(d, 2, static_cast<std::uint32_t>(static_cast<long>(length) + s.lengthDelta));
  d[6] = 1;
  putU32(d, 7, 2);
  putU16(d, 11, s.fixed);
  putU16(d, 13, s.dynamic);
  putU16(d, 15, static_cast<std::uint16_t>(s.tags.size()));
  putF64(d, 17, s.startPass);
  for (auto t : s.tags) {
    std::uint8_t b[8];
    std::memcpy(b, &t, 8);
    d.insert(d.end(), b, b + 8);
  }
  for (double v : s.values) {
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);
    d.insert(d.end(), b, b + 8);
  }
  return d;
}

ClientMessage message(std::uint16_t client, const Bytes& data) {
  ClientMessage m;
  m.client = client;
  m.data = data;
  return m;
}

TEST(AcqFrame, DecodesWhatThePrefixAndHeaderAnnounceAndRefusesTheRest) {
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::uint16_t client;
    FrameShape shape;
    bool ok;
    std::size_t rows;
  } cases[] = {
      {"two rows of three signals", 6, {3, 0, {}, 40, six}, true, 2},
      {"tags before the values", 9, {2, 1, {7, 8}, 0, six}, true, 2},
      {"no signal: one placeholder value per row", 35, {0, 0, {}, 0, {0, 0}}, true, 2},
      {"length longer than received", 6, {3, 0, {}, 0, six, 8}, false, 0},
      {"length shorter than received", 6, {3, 0, {}, 0, six, -8}, false, 0},
      {"values not in whole rows", 6, {4, 0, {}, 0, six}, false, 0},
      {"tags beyond the frame", 6, {3, 0, {1}, 0, {}, -8}, false, 0},
      {"not an acquisition client", 5, {3, 0, {}, 0, six}, false, 0},
  };
  for (const auto& c : cases) {
    AcqFrame f;
    std::string e;
    EXPECT_EQ(decodeAcqFrame(message(c.client, frameData(c.shape)), f, e), c.ok) << c.what << ": " << e;
    if (!c.ok) {
      EXPECT_FALSE(e.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(f.group, c.client - 6) << c.what;
    EXPECT_EQ(f.rows(), c.rows) << c.what;
    EXPECT_EQ(f.tags, c.shape.tags) << c.what;
    EXPECT_EQ(f.startPass, c.shape.startPass) << c.what;
    EXPECT_EQ(f.decimation, 2) << c.what;
  }
  AcqFrame f;
  std::string e;
  EXPECT_FALSE(decodeAcqFrame(message(6, Bytes(20, 0)), f, e));  // shorter than prefix and header
}

// The CSV names each signal by its place in the row and dates each row with the end of the
// step it was taken at: (start pass + row x decimation + 1) x step; every frame here has
// decimation 2.
TEST(AcqFrame, CsvHeaderNamesTheSignalsAndRowsCarryTheirStepEndTime) {
  struct Case {
    const char* what;
    FrameShape shape;
    double step;
    const char* header;
    const char* rows;  // frame number 4
  } cases[] = {
      {"three fixed signals", {3, 0, {}, 10, {1, 2, 3, 4, 5, 6}}, 0.5,
       "time,start pass,frame,row,signal 1,signal 2,signal 3", "5.5,10,4,0,1,2,3\n6.5,10,4,1,4,5,6\n"},
      {"fixed, then dynamic signals", {2, 1, {7}, 0, {1, 2, 3}}, 0.25, "time,start pass,frame,row,signal 1,signal 2,dynamic 1",
       "0.25,0,4,0,1,2,3\n"},
      {"no signal: the placeholder slot", {0, 0, {}, 3, {0}}, 1, "time,start pass,frame,row,unused", "4,3,4,0,0\n"},
      {"step unknown: time left empty", {1, 0, {}, 10, {9}}, 0, "time,start pass,frame,row,signal 1", ",10,4,0,9\n"},
  };
  for (const auto& c : cases) {
    AcqFrame f;
    std::string e;
    ASSERT_TRUE(decodeAcqFrame(message(6, frameData(c.shape)), f, e)) << c.what << ": " << e;
    EXPECT_EQ(acqCsvHeader(f), c.header) << c.what;
    EXPECT_EQ(acqCsvRows(f, 4, c.step), c.rows) << c.what;
  }
}

// The joiner puts a frame's send requests together by the prefix's frame length; a message
// that runs past it ends the frame as it stands, and starts the next one.
TEST(AcqFrame, JoinerPutsTheRequestsOfAFrameTogether) {
  const Bytes a = frameData({3, 0, {}, 10, {1, 2, 3, 4, 5, 6}});
  const Bytes b = frameData({3, 0, {}, 12, {7, 8, 9}});
  auto part = [](const Bytes& d, std::size_t from, std::size_t to) {
    return Bytes(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(std::min(to, d.size())));
  };
  struct Case {
    const char* what;
    std::vector<ClientMessage> in;
    std::vector<std::size_t> finishedAfter;  // frames out after each message
    std::vector<bool> good;                  // of the frames out, in order
  } cases[] = {
      {"one message", {message(6, a)}, {1}, {true}},
      {"three requests", {message(6, part(a, 0, 40)), message(6, part(a, 40, 64)), message(6, part(a, 64, 99))},
       {0, 0, 1}, {true}},
      {"a frame cut short by the next one", {message(6, part(a, 0, 60)), message(6, b)}, {0, 2}, {false, true}},
      {"groups apart", {message(6, part(a, 0, 40)), message(7, b), message(6, part(a, 40, 99))}, {0, 1, 1},
       {true, true}},
      {"another client as it is", {message(4, Bytes{1, 2})}, {1}, {false}},
  };
  for (const auto& c : cases) {
    AcqFrameJoiner joiner;
    std::vector<bool> good;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      auto out = joiner.feed(c.in[i]);
      EXPECT_EQ(out.size(), c.finishedAfter[i]) << c.what << " message " << i;
      for (const auto& m : out) {
        AcqFrame f;
        std::string e;
        good.push_back(decodeAcqFrame(m, f, e));
      }
    }
    EXPECT_EQ(good, c.good) << c.what;
  }
}

TEST(AcqFrame, HostReadyIsOneProbeCommandWithItsTrailer) {
  const Bytes b = buildHostReadyRequest(4);
  ASSERT_EQ(b.size(), 42u);  // 20-byte header, then code 4 + payload 2 + 16 per command
  EXPECT_EQ(getU32(&b[0]), 4u);
  EXPECT_EQ(getU32(&b[4]), 1u);
  EXPECT_EQ(getU32(&b[12]), 0u);  // not synchronised
  EXPECT_EQ(getU32(&b[16]), 0u);
  EXPECT_EQ(getU32(&b[20]), 0x2du);
}

// A temporary folder, removed with what is in it.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/vx_acq_XXXXXX";
    path = ::mkdtemp(t) ? t : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fake target's transmissions of a frame's data, numbered from `first`, cut every
// `piece` bytes; the last one flagged when `last`.
void sendFrame(FakeTarget& t, std::uint16_t client, const Bytes& d, std::size_t piece, bool last = true,
               std::size_t upTo = SIZE_MAX) {
  std::uint32_t index = 0;
  for (std::size_t at = 0; at < d.size() && at < upTo; at += piece, ++index) {
    const std::size_t n = std::min(piece, d.size() - at);
    const bool final = at + n == d.size() && last;
    ASSERT_TRUE(t.transmit(transmission(client, index, final, Bytes(d.begin() + at, d.begin() + at + n))));
  }
}

// One host-ready request on the target's request connection, acknowledged; its group.
long readHostReady(FakeTarget& t) {
  Bytes req(8 + 42);
  if (readExact(t.request.get(), req.data(), req.size(), kWait, nullptr) != IoResult::Ok) return -1;
  const std::uint8_t ack = 1;
  EXPECT_EQ(writeAll(t.request.get(), &ack, 1, kWait), IoResult::Ok);
  EXPECT_EQ(getU32(&req[0]), 3u);
  EXPECT_EQ(getU32(&req[4]), 42u);
  EXPECT_EQ(getU32(&req[8 + 20]), 0x2du);
  return getU32(&req[8]);
}

struct AcqRig {
  AcqCollector* collector = nullptr;
  std::unique_ptr<Rig> rig;
  std::unique_ptr<AcqCollector> owned;
  AcqRig(const std::string& dir, bool hostReady) {
    PeerConfig c = quietConfig();
    c.onClientMessage = [this](std::uint16_t node, const ClientMessage& m) { collector->take(node, m); };
    // The collector needs the peer, and the peer's data threads the collector: both exist
    // before the first transmission.
    rig = std::make_unique<Rig>(1, c);
    owned = std::make_unique<AcqCollector>(rig->peer, dir, hostReady);
    collector = owned.get();
    rig->target().acceptHost();
  }
  ~AcqRig() {
    rig->peer.shutdown(0);
    owned.reset();
  }
};

TEST(AcqCollector, FramesFromChunksGoToTheCsvAndEachIsAnsweredWithHostReady) {
  TempDir dir;
  AcqRig r(dir.path, true);
  r.collector->setStepSize(0.5);
  FakeTarget& t = r.rig->target();

  // Frame 0 of group index 2 (number 3) in three transmissions; a frame half-sent and abandoned; frame 1.
  sendFrame(t, 8, frameData({3, 0, {}, 10, {1, 2, 3, 4, 5, 6}}), 30);
  EXPECT_EQ(readHostReady(t), 2);
  const Bytes abandoned = frameData({3, 0, {}, 12, {9, 9, 9, 9, 9, 9}});
  sendFrame(t, 8, abandoned, 30, false, 40);
  // Frame 1 as three send requests, each a message of its own: joined by the frame length.
  const Bytes second = frameData({3, 0, {}, 14, {7, 8, 9, 10, 11, 12}});
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 40}, {40, 57}, {57, second.size()}})
    sendFrame(t, 8, Bytes(second.begin() + static_cast<long>(from), second.begin() + static_cast<long>(to)), 1400);
  EXPECT_EQ(readHostReady(t), 2);
  ASSERT_TRUE(r.collector->waitFrames(2, 2, kWait));

  // Files and messages number the group as the model does, from 1.
  const std::string firstFile =
      "time,start pass,frame,row,signal 1,signal 2,signal 3\n"
      "5.5,10,0,0,1,2,3\n6.5,10,0,1,4,5,6\n"
      "7.5,14,1,0,7,8,9\n8.5,14,1,1,10,11,12\n";
  EXPECT_EQ(readFile(dir.path + "/group3.csv"), firstFile);
  EXPECT_EQ(r.collector->badFrames(), 0u);
  // The peer counts the dropped chunks after it has handed the next frame on: wait for it.
  for (int i = 0; i < kWait && r.rig->peer.stats().droppedChunks == 0; ++i) usleep(1000);
  EXPECT_EQ(r.rig->peer.stats().droppedChunks, 1u);

  // A frame longer than its prefix announces is counted bad, and still answered: the host
  // took it, the group may go on.
  sendFrame(t, 8, frameData({3, 0, {}, 16, {1, 2, 3}, -8}), 1400);
  EXPECT_EQ(readHostReady(t), 2);
  EXPECT_EQ(r.collector->frames(2), 2u);
  EXPECT_EQ(r.collector->badFrames(), 1u);

  // A signal selected later changes the row: the file's header would no longer fit it, so the
  // rows go to a file of their own and the first one stays as it was.
  sendFrame(t, 8, frameData({3, 1, {5}, 20, {1, 2, 3, 4}}), 1400);
  EXPECT_EQ(readHostReady(t), 2);
  ASSERT_TRUE(r.collector->waitFrames(2, 3, kWait));
  EXPECT_EQ(readFile(dir.path + "/group3-2.csv"),
            "time,start pass,frame,row,signal 1,signal 2,signal 3,dynamic 1\n10.5,20,2,0,1,2,3,4\n");
  EXPECT_EQ(readFile(dir.path + "/group3.csv"), firstFile);
  EXPECT_NE(r.collector->summary().find("[host] acquisition group 3: 3 frames, 5 rows, written to " + dir.path +
                                        "/group3-2.csv"),
            std::string::npos)
      << r.collector->summary();
}

// The model drops rows while it waits for the host-ready answer, and sends nothing while it
// waits for a transmission's acknowledgement: every frame is answered, and every transmission
// acknowledged, however long the rows take to be written (here a file that cannot even be
// opened until something reads it). The rows are all written once it can be, in order.
TEST(AcqCollector, FramesAreAnsweredAndAcknowledgedBeforeTheirRowsAreWritten) {
  TempDir dir;
  const std::string csv = dir.path + "/group1.csv";
  ASSERT_EQ(mkfifo(csv.c_str(), 0600), 0);
  AcqRig r(dir.path, true);
  FakeTarget& t = r.rig->target();
  for (double pass : {0.0, 2.0, 4.0}) {
    // Every transmission of the frame returns only once acknowledged.
    sendFrame(t, 6, frameData({1, 0, {}, pass, {pass + 1, pass + 2}}), 30);
    EXPECT_EQ(readHostReady(t), 0);
  }
  EXPECT_EQ(r.collector->frames(0), 0u);
  const int reader = open(csv.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(r.collector->waitFrames(0, 3, kWait));
  std::string rows(4096, '\0');
  const ssize_t n = read(reader, rows.data(), rows.size());
  close(reader);
  ASSERT_GT(n, 0);
  rows.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(rows, "time,start pass,frame,row,signal 1\n,0,0,0,1\n,0,0,1,2\n,2,1,0,3\n,2,1,1,4\n,4,2,0,5\n,4,2,1,6\n");
}

TEST(AcqCollector, AHostThatNeverSendsHostReadyStillTakesFrames) {
  AcqRig r("", false);
  FakeTarget& t = r.rig->target();
  sendFrame(t, 6, frameData({1, 0, {}, 0, {1, 2}}), 1400);
  sendFrame(t, 6, frameData({1, 0, {}, 2, {3, 4}}), 1400);
  ASSERT_TRUE(r.collector->waitFrames(0, 2, kWait));
  std::uint8_t byte;
  EXPECT_EQ(readExact(t.request.get(), &byte, 1, 200, nullptr), IoResult::Timeout);
  EXPECT_EQ(r.collector->hostReadySent(), 0u);
}

}  // namespace
