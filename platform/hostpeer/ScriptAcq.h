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
// The collector checks each frame, writes its rows to DIR/group<n>.csv when asked (n the
// group's number, index + 1, as the model's messages and send blocks number it; a header row,
// then one line per row, frames numbered from 0 per group) and, unless told not to, tells the
// master the host is ready for the group's next frame (a probe request with the single
// host-ready command 0x2d), from a thread of its own so that the data connection never waits
// on the request connection. The rows are written by a thread of their own too: the data
// connection acknowledges each transmission only after its message is taken, and the model
// sends nothing else meanwhile, so a write that waited there (a slow disk, a host that shares
// its CPUs with a real-time model) would hold the model's next frames back until it drops them.
//
// Columns: time (the model time at the end of the step the row was taken at, from the start
// pass, the decimation and the model's step; empty when the host does not know the step),
// start pass, frame, row, then one column per signal. A frame carries no signal names, only
// how many fixed signals (the send block's inputs, in its order) and dynamic signals (in the
// order the host selected them) a row holds: the columns are named "signal 1" ... and
// "dynamic 1" ..., the numbering of the signals service's acquired-signal requests. A frame
// whose signal counts differ from the file's header starts a file of its own,
// group<n>-2.csv, group<n>-3.csv ...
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

// The group's number in what a person reads (file names, messages): its index + 1.
inline unsigned acqGroupNumber(std::uint16_t index) { return index + 1u; }

// The CSV header line of `f`'s rows, without the line end.
std::string acqCsvHeader(const AcqFrame& f);
// The model time at the end of the step that row `row` of `f` was taken at, for a model
// step of `step` seconds: (start pass + row x decimation + 1) x step.
double acqRowTime(const AcqFrame& f, std::size_t row, double step);
// One CSV line per row of `f` (line ends included), `frame` the group's frame number; the
// time column is empty when `step` is not above 0.
std::string acqCsvRows(const AcqFrame& f, std::size_t frame, double step);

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
  // The model's step in seconds, for the time column; 0 (the default): unknown.
  void setStepSize(double seconds);
  ~AcqCollector();
  AcqCollector(const AcqCollector&) = delete;
  AcqCollector& operator=(const AcqCollector&) = delete;

  // A finished client message from the data connection of `node`; other clients are ignored.
  void take(std::uint16_t node, const ClientMessage& message);
  // Waits until `group` has delivered `count` good frames in all, their rows written; false on
  // time-out.
  bool waitFrames(std::uint16_t group, std::size_t count, int timeoutMs);
  std::size_t frames(std::uint16_t group) const;
  std::size_t badFrames() const;
  // Host-ready requests sent so far (and failed).
  std::size_t hostReadySent() const;
  // One line per group that sent frames, for the run's summary, but `except` (a group the
  // caller reports itself; -1: none).
  // The frames taken so far are written first.
  std::string summary(int except = -1) const;
  // Frames and rows received, signals per row (of the last frame) and the CSV file of `group`,
  // once the frames taken so far are written.
  struct GroupRows {
    std::size_t frames = 0;
    std::size_t rows = 0;
    std::size_t signals = 0;
    std::string path;
  };
  GroupRows rows(std::uint16_t group) const;

 private:
  // What the frames written so far add up to; read by the callers.
  struct Group {
    std::size_t frames = 0;
    std::size_t rows = 0;
    std::size_t signals = 0;
    std::string path;
  };
  // A group's file, the writer's alone: it opens and writes without the lock, which a file that
  // blocks must not hold.
  struct GroupFile {
    std::FILE* csv = nullptr;
    std::string path;
    std::uint16_t fixed = 0, dynamic = 0;  // the signal counts of the file's header
    unsigned files = 0;                    // files opened so far
  };
  void sendLoop();
  void writeLoop();
  // Writes `f`, the group's frame number `frame`, for a model step of `seconds`.
  void writeRows(GroupFile& g, const AcqFrame& f, std::size_t frame, double seconds);
  // Waits until the frames taken so far are written; `lock` holds `mutex`.
  void waitWritten(std::unique_lock<std::mutex>& lock) const;

  HostPeer& peer;
  std::string dir;
  bool sendHostReady;
  double step = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a frame written or counted bad
  std::map<std::uint16_t, Group> groups;
  std::map<std::uint16_t, AcqFrameJoiner> joiners;  // by node
  std::size_t bad = 0;
  std::deque<AcqFrame> toWrite;  // taken, decoded, not yet written
  bool writing = false;          // the writer holds a frame taken from toWrite
  bool writerStopping = false;
  std::map<std::uint16_t, GroupFile> files;  // the writer's
  std::condition_variable queued;  // a frame to write, or the end
  std::thread writer;
  // The host-ready requests have a lock of their own: a frame is answered as soon as it is
  // taken, not after its rows are written (the model drops rows while it waits for that answer).
  mutable std::mutex readyMutex;
  std::condition_variable readyChanged;
  std::deque<std::uint16_t> readyQueue;
  std::size_t readySent = 0, readyFailed = 0;
  bool stopping = false;
  std::thread sender;
};

}  // namespace hostpeer
