#pragma once
// The host's side of acquisition frames (clients 6 to 35, group = client - 6).
//
// Chunk-index scope: each send request of a frame (one per low-water chunk) is a message of
// its own, numbered from chunk 0 and ended by the last-chunk flag like any client's. The
// first one starts with the prefix, whose frame length says how many bytes the frame's
// messages carry in all; the joiner puts them together.
//
// A frame's data: the 7-byte prefix (u16 buffer index, u32 frame length, u8 continuous),
// the 26-byte header (i32 decimation, u16 fixed, u16 dynamic, u16 tags, f64 start pass,
// 8 reserved), the tags (8 bytes each) and the rows of doubles, oldest first.
//
// The collector checks each frame, writes its rows to DIR/group<g>.csv when asked ("start
// pass,frame,row,value..." one line per row; frames numbered from 0 per group) and, unless
// told not to, tells the master the host is ready for the group's next frame (a probe
// request with the single host-ready command 0x2d), from a thread of its own so that the
// data connection never waits on the request connection.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostpeer/HostWire.h"

namespace hostpeer {

class HostPeer;

constexpr std::uint16_t kFirstAcqClient = 6;
constexpr std::uint16_t kAcqGroups = 30;
constexpr std::size_t kAcqPrefix = 7;
constexpr std::size_t kAcqHeader = 26;

struct AcqFrame {
  std::uint16_t group = 0;
  std::uint16_t buffer = 0;
  std::uint32_t frameLength = 0;
  std::uint8_t continuous = 0;
  std::int32_t decimation = 0;
  std::uint16_t fixedSignals = 0;
  std::uint16_t dynamicSignals = 0;
  double startPass = 0;
  std::vector<std::uint64_t> tags;
  std::size_t signalsPerRow = 0;  // fixed + dynamic, 1 when both are 0 (the placeholder slot)
  std::vector<double> values;     // rows of signalsPerRow values
  std::size_t rows() const { return signalsPerRow ? values.size() / signalsPerRow : 0; }
};

// Decodes a reassembled acquisition message (prefix onwards); false with `error` when its
// length disagrees with the prefix, the tags do not fit, or the values do not form rows.
bool decodeAcqFrame(const ClientMessage& message, AcqFrame& out, std::string& error);

// Joins the messages of one node's acquisition clients into whole frames. A message that
// would run past the announced length ends the frame as it stands (the decoder refuses it)
// and starts the next one, so that one lost message costs one frame.
class AcqFrameJoiner {
 public:
  explicit AcqFrameJoiner(std::size_t maxFrame = 16u << 20) : maxFrame(maxFrame) {}
  // The frames `message` finishes, oldest first (none while a frame waits for more); a
  // message of another client comes back as it is.
  std::vector<ClientMessage> feed(const ClientMessage& message);

 private:
  std::size_t maxFrame;
  std::map<std::uint16_t, ClientMessage> partial;
};

class AcqCollector {
 public:
  // `outDir` empty: no CSV files. `hostReady` false: a host that never acknowledges frames.
  AcqCollector(HostPeer& peer, std::string outDir, bool hostReady);
  ~AcqCollector();
  AcqCollector(const AcqCollector&) = delete;
  AcqCollector& operator=(const AcqCollector&) = delete;

  // A finished client message from the data connection of `node`; other clients are ignored.
  void take(std::uint16_t node, const ClientMessage& message);
  // Waits until `group` has delivered `count` good frames in all; false on time-out.
  bool waitFrames(std::uint16_t group, std::size_t count, int timeoutMs);
  std::size_t frames(std::uint16_t group) const;
  std::size_t badFrames() const;
  // Host-ready requests sent so far (and failed).
  std::size_t hostReadySent() const;
  // One line per group that sent frames, for the run's summary.
  std::string summary() const;
  // Rows received, signals per row (of the last frame) and the CSV file of `group`.
  struct GroupRows {
    std::size_t rows = 0;
    std::size_t signals = 0;
    std::string path;
  };
  GroupRows rows(std::uint16_t group) const;

 private:
  struct Group {
    std::size_t frames = 0;
    std::size_t rows = 0;
    std::size_t signals = 0;
    std::FILE* csv = nullptr;
    std::string path;
  };
  void sendLoop();
  void writeRows(Group& g, const AcqFrame& f);

  HostPeer& peer;
  std::string dir;
  bool sendHostReady;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint16_t, Group> groups;
  std::map<std::uint16_t, AcqFrameJoiner> joiners;  // by node
  std::size_t bad = 0;
  std::deque<std::uint16_t> readyQueue;
  std::size_t readySent = 0, readyFailed = 0;
  bool stopping = false;
  std::thread sender;
};

}  // namespace hostpeer
