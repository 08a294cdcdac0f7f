#pragma once
// Byte formats of the host link as the host controller sees them: control-socket messages,
// request frames, system-control commands and the transmissions of the data connection.
// Everything is little-endian and packed; every decoder checks lengths before reading.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostpeer {

using Bytes = std::vector<std::uint8_t>;

// ---- little-endian field access ----
void putU16(Bytes& b, std::size_t at, std::uint16_t v);
void putU32(Bytes& b, std::size_t at, std::uint32_t v);
void putF32(Bytes& b, std::size_t at, float v);
void putF64(Bytes& b, std::size_t at, double v);
std::uint16_t getU16(const std::uint8_t* p);
std::uint32_t getU32(const std::uint8_t* p);

// ---- control socket (target connects, host listens) ----
enum ControlType : std::uint8_t {
  kNodeStatusToTarget = 23,
  kStartup = 24,
  kNodeStatus = 25,
  kSubsystemTable = 26,
  kExtraInfo = 27,
  kCombinedInfo = 28,
};
constexpr std::size_t kControlPrefix = 5;  // u32 length, u8 type
constexpr std::size_t kStartupLength = 25;
constexpr std::size_t kNodeStatusLength = 41;
constexpr std::size_t kExtraInfoHeader = 13;

struct StartupMessage {
  std::uint16_t node = 0;
  std::uint32_t pid = 0;
  std::uint16_t requestPort = 0;
  std::uint16_t dataPort = 0;
};

// One node's data of a rendezvous exchange (type 27), kept as received.
struct ExtraInfo {
  std::uint16_t node = 0;
  std::uint16_t word = 0;
  Bytes data;
};

struct NodeStatus {
  std::uint16_t node = 0;
  std::uint16_t udpPort = 0;
  std::uint8_t block[6] = {};
  std::uint32_t words[6] = {};
};

// The whole-message length a control message of this type must have, given its first bytes
// (the 5-byte prefix, and for type 27 the 13-byte header); nullopt with `error` set when the
// type is unknown to the host or the declared length is not the one the type allows.
// `have` is how many bytes of `msg` are present; needs at least kControlPrefix.
std::optional<std::size_t> controlMessageLength(const std::uint8_t* msg, std::size_t have,
                                                std::string& error);
bool decodeStartup(const Bytes& msg, StartupMessage& out, std::string& error);
bool decodeExtraInfo(const Bytes& msg, ExtraInfo& out, std::string& error);
bool decodeNodeStatus(const Bytes& msg, NodeStatus& out, std::string& error);

// Type 28: every node's record, ordered by logical node; nullopt when it would not fit the
// 16-bit sizes and counts of the format.
std::optional<Bytes> buildCombinedInfo(std::vector<ExtraInfo> records);
// Type 23: the status words of `status.node`.
Bytes buildNodeStatus(const NodeStatus& status);
// Type 26: node, UDP port and the 6-byte block of every subsystem, ordered by node.
Bytes buildSubsystemTable(std::vector<NodeStatus> nodes);

// ---- request connection (host to target) ----
constexpr std::int32_t kMaxClientId = 5;
constexpr std::size_t kRequestHeader = 8;
// The target stores a request, header and data, contiguously in a ring of this many bytes.
constexpr std::size_t kRequestRing = 131073;

// A framed request: i32 client id, i32 length, payload. Empty payloads are refused (the
// target would never complete them), and so are payloads that do not fit its ring.
bool buildRequest(std::int32_t client, const Bytes& payload, Bytes& frame, std::string& error);

enum SystemCommand : std::uint8_t {
  kCmdPause = 7,
  kCmdStepSize = 8,
  kCmdExecute = 9,
  kCmdSingleStep = 10,
  kCmdReset = 13,
  kCmdDisconnect = 14,
  kCmdReplyRequest = 16,
  kCmdModelInfo = 17,
  kCmdTimeInfo = 32,
};
struct SystemCommandArgs {
  float step = 0;          // command 8
  double stopTime = 0;     // commands 9 and 32; 0 keeps the target's value
  double pauseTime = 0;    // commands 9 and 32
};
constexpr std::size_t kSystemCommandPayload = 27;
// Client-0 payload; always 27 bytes so that every command's fields are present.
Bytes buildSystemCommand(std::uint8_t command, std::int16_t requestId, const SystemCommandArgs& args = {});

// ---- data connection (target to host) ----
constexpr std::size_t kTransmissionHeader = 39;
constexpr std::size_t kSystemFrameHeader = 50;
constexpr std::size_t kSystemSlot = 562;
constexpr std::size_t kChunkData = 1400;
constexpr std::uint16_t kMaxClient = 35;
// Largest transmission the host accepts: a chunk of 1400 data bytes after its header, with
// room to spare; anything longer is a broken stream.
constexpr std::size_t kMaxTransmission = 64 * 1024;

struct TransmissionHeader {
  std::uint16_t client = 0;
  std::uint32_t chunkIndex = 0;
  bool last = false;
  std::uint32_t step = 0;
  std::uint32_t length = 0;  // whole transmission, header included
};
bool decodeTransmissionHeader(const std::uint8_t* header, TransmissionHeader& out, std::string& error);

enum SystemCode : std::uint16_t {
  kPrint = 5,
  kPaused = 7,
  kRunning = 9,
  kClosingModelStop = 14,
  kClosingOther = 15,
  kModelInfo = 17,
  kLoopStarted = 20,
  kStillClosing = 21,
  kClosingDone = 22,
  kWorkingDirectory = 29,
  kFileOpened = 30,
  kFileClosed = 33,
  kParameterChanged = 68,
};

struct SystemFrame {
  std::uint16_t code = 0;
  std::int16_t kind = 0;  // 0 reply, -1 notification
  std::uint16_t value = 0;
  std::uint16_t count = 0;
  std::uint32_t step = 0;
  char modeLetter = 0;
  std::uint32_t fileValue = 0;
  std::uint16_t hostState = 0;
  std::int16_t trailing = 0;
  std::uint8_t ready = 0;  // 1 in every complete frame
  std::string text;
  bool isNotification() const { return kind == -1; }
};
// A whole client-0 transmission (header included).
bool decodeSystemFrame(const std::uint8_t* frame, std::size_t length, SystemFrame& out, std::string& error);
const char* systemCodeName(std::uint16_t code);
// "running", "paused" or "other" for the host model state of a model-information reply.
const char* hostStateName(std::uint16_t state);

// A frame of clients 1 to 35 put together from its chunks: the first chunk's header
// fields (producer fields included) and the concatenated data after the 39-byte headers.
struct ClientMessage {
  std::uint16_t client = 0;
  std::uint32_t step = 0;
  std::uint32_t chunks = 0;
  Bytes header;  // the first chunk's 39 bytes
  Bytes data;
};

// Concatenates chunks per client until the last-chunk flag. A chunk out of order drops what
// was gathered for that client (and is itself taken as a fresh start when its index is 0).
class ChunkAssembler {
 public:
  explicit ChunkAssembler(std::size_t maxMessage = 16u << 20) : maxMessage(maxMessage) {}
  // `transmission` holds the whole transmission, header included; returns a finished message.
  std::optional<ClientMessage> feed(const TransmissionHeader& header, const std::uint8_t* transmission,
                                    std::string& warning);
  // Messages dropped because of a chunk out of order or an oversized frame.
  std::size_t dropped() const { return droppedCount; }

 private:
  struct Partial {
    bool active = false;
    std::uint32_t nextChunk = 0;
    ClientMessage message;
  };
  std::size_t maxMessage;
  std::size_t droppedCount = 0;
  Partial partial[kMaxClient + 1];
};

}  // namespace hostpeer
