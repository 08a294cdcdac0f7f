#include "hostpeer/HostWire.h"

#include <algorithm>
#include <cstring>

namespace hostpeer {

void putU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

static void putU64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putF32(Bytes& b, std::size_t at, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putU32(b, at, bits);
}

void putF64(Bytes& b, std::size_t at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  putU64(b, at, bits);
}

std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- control socket ----

std::optional<std::size_t> controlMessageLength(const std::uint8_t* msg, std::size_t have, std::string& error) {
  if (have < kControlPrefix) {
    error = "control message shorter than its 5-byte prefix";
    return std::nullopt;
  }
  const std::uint32_t length = getU32(msg);
  const std::uint8_t type = msg[4];
  std::size_t expected = 0;
  switch (type) {
    case kStartup: expected = kStartupLength; break;
    case kNodeStatus: expected = kNodeStatusLength; break;
    case kExtraInfo:
      // The data size is a 16-bit field of the header; the length must agree with it.
      if (length < kExtraInfoHeader) {
        error = "type-27 message of " + std::to_string(length) + " bytes (at least 13 expected)";
        return std::nullopt;
      }
      if (have < kExtraInfoHeader) return kExtraInfoHeader;  // caller reads the header first
      expected = kExtraInfoHeader + getU16(msg + 7);
      break;
    default:
      error = "unexpected control message type " + std::to_string(type);
      return std::nullopt;
  }
  if (length != expected) {
    error = "control message type " + std::to_string(type) + " declares " + std::to_string(length) +
            " bytes, " + std::to_string(expected) + " expected";
    return std::nullopt;
  }
  return expected;
}

static bool checkWhole(const Bytes& msg, std::uint8_t type, std::string& error) {
  std::string e;
  auto length = controlMessageLength(msg.data(), msg.size(), e);
  if (!length || msg[4] != type || *length != msg.size()) {
    error = e.empty() ? "not a whole type-" + std::to_string(type) + " message" : e;
    return false;
  }
  return true;
}

bool decodeStartup(const Bytes& msg, StartupMessage& out, std::string& error) {
  if (!checkWhole(msg, kStartup, error)) return false;
  out.node = getU16(&msg[7]);
  out.pid = getU32(&msg[9]);
  out.requestPort = getU16(&msg[21]);
  out.dataPort = getU16(&msg[23]);
  if (out.requestPort == 0 || out.dataPort == 0) {
    error = "start-up message of node " + std::to_string(out.node) + " without both ports";
    return false;
  }
  return true;
}

bool decodeExtraInfo(const Bytes& msg, ExtraInfo& out, std::string& error) {
  if (!checkWhole(msg, kExtraInfo, error)) return false;
  out.node = getU16(&msg[9]);
  out.word = getU16(&msg[11]);
  out.data.assign(msg.begin() + kExtraInfoHeader, msg.end());
  return true;
}

bool decodeNodeStatus(const Bytes& msg, NodeStatus& out, std::string& error) {
  if (!checkWhole(msg, kNodeStatus, error)) return false;
  out.node = getU16(&msg[7]);
  out.udpPort = getU16(&msg[9]);
  std::memcpy(out.block, &msg[11], 6);
  for (int i = 0; i < 6; ++i) out.words[i] = getU32(&msg[17 + 4 * i]);
  return true;
}

std::optional<Bytes> buildCombinedInfo(std::vector<ExtraInfo> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ExtraInfo& a, const ExtraInfo& b) { return a.node < b.node; });
  if (records.size() > 0xFFFF) return std::nullopt;
  std::size_t total = 7 + 2;
  for (const auto& r : records) {
    if (r.data.size() > 0xFFFF) return std::nullopt;
    total += 6 + r.data.size();
  }
  if (total > 0xFFFFFFFFu) return std::nullopt;
  Bytes m(total, 0);
  putU32(m, 0, static_cast<std::uint32_t>(total));
  m[4] = kCombinedInfo;
  putU16(m, 7, static_cast<std::uint16_t>(records.size()));
  std::size_t at = 9;
  for (const auto& r : records) {
    putU16(m, at, static_cast<std::uint16_t>(r.data.size()));
    putU16(m, at + 2, r.node);
    putU16(m, at + 4, r.word);
    std::copy(r.data.begin(), r.data.end(), m.begin() + at + 6);
    at += 6 + r.data.size();
  }
  return m;
}

Bytes buildNodeStatus(const NodeStatus& status) {
  Bytes m(33, 0);
  putU32(m, 0, 33);
  m[4] = kNodeStatusToTarget;
  putU16(m, 7, status.node);
  for (int i = 0; i < 6; ++i) putU32(m, 9 + 4 * i, status.words[i]);
  return m;
}

Bytes buildSubsystemTable(std::vector<NodeStatus> nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const NodeStatus& a, const NodeStatus& b) { return a.node < b.node; });
  Bytes m(9 + 10 * nodes.size(), 0);
  putU32(m, 0, static_cast<std::uint32_t>(m.size()));
  m[4] = kSubsystemTable;
  putU16(m, 7, static_cast<std::uint16_t>(nodes.size()));
  std::size_t at = 9;
  for (const auto& n : nodes) {
    putU16(m, at, n.node);
    putU16(m, at + 2, n.udpPort);
    for (int i = 0; i < 3; ++i) putU16(m, at + 4 + 2 * i, getU16(&n.block[2 * i]));
    at += 10;
  }
  return m;
}

// ---- request connection ----

bool buildRequest(std::int32_t client, const Bytes& payload, Bytes& frame, std::string& error) {
  if (client < 0 || client > kMaxClientId) {
    error = "client id " + std::to_string(client) + " outside 0.." + std::to_string(kMaxClientId);
    return false;
  }
  if (payload.empty()) {
    error = "empty request payload";
    return false;
  }
  if (payload.size() + kRequestHeader > kRequestRing) {
    error = "request of " + std::to_string(payload.size()) + " bytes does not fit the target's ring";
    return false;
  }
  frame.assign(kRequestHeader + payload.size(), 0);
  putU32(frame, 0, static_cast<std::uint32_t>(client));
  putU32(frame, 4, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kRequestHeader);
  return true;
}

Bytes buildSystemCommand(std::uint8_t command, std::int16_t requestId, const SystemCommandArgs& args) {
  Bytes p(kSystemCommandPayload, 0);
  p[4] = command;
  putU16(p, 5, static_cast<std::uint16_t>(requestId));
  switch (command) {
    case kCmdStepSize: putF32(p, 7, args.step); break;
    case kCmdExecute:
      putF64(p, 11, args.stopTime);
      putF64(p, 19, args.pauseTime);
      break;
    case kCmdTimeInfo:
      putF64(p, 7, args.stopTime);
      putF64(p, 15, args.pauseTime);
      break;
    default: break;
  }
  return p;
}

// ---- data connection ----

bool decodeTransmissionHeader(const std::uint8_t* h, TransmissionHeader& out, std::string& error) {
  if (getU16(h) != kTransmissionHeader) {
    error = "transmission header size " + std::to_string(getU16(h)) + " (39 expected)";
    return false;
  }
  out.client = getU16(h + 2);
  out.chunkIndex = getU32(h + 4);
  out.last = h[8] != 0;
  out.step = getU32(h + 31);
  out.length = getU32(h + 35);
  if (out.client > kMaxClient) {
    error = "transmission for client " + std::to_string(out.client) + " (0..35 expected)";
    return false;
  }
  const std::size_t minimum = out.client == 0 ? kSystemFrameHeader : kTransmissionHeader;
  const std::size_t maximum = out.client == 0 ? kSystemSlot : kMaxTransmission;
  if (out.length < minimum || out.length > maximum) {
    error = "transmission of " + std::to_string(out.length) + " bytes for client " + std::to_string(out.client) +
            " (" + std::to_string(minimum) + ".." + std::to_string(maximum) + " expected)";
    return false;
  }
  return true;
}

bool decodeSystemFrame(const std::uint8_t* f, std::size_t length, SystemFrame& out, std::string& error) {
  if (length < kSystemFrameHeader || length > kSystemSlot) {
    error = "system frame of " + std::to_string(length) + " bytes";
    return false;
  }
  out.code = getU16(f + 9);
  out.kind = static_cast<std::int16_t>(getU16(f + 11));
  out.value = getU16(f + 13);
  out.count = getU16(f + 25);
  const std::uint32_t textLength = getU32(f + 27);
  out.step = getU32(f + 31);
  out.ready = f[39];
  out.modeLetter = static_cast<char>(f[41]);
  out.fileValue = getU32(f + 42);
  out.hostState = getU16(f + 46);
  out.trailing = static_cast<std::int16_t>(getU16(f + 48));
  if (textLength > length - kSystemFrameHeader) {
    error = "system frame " + std::to_string(out.code) + " declares " + std::to_string(textLength) +
            " text bytes in a frame of " + std::to_string(length);
    return false;
  }
  const char* text = reinterpret_cast<const char*>(f + kSystemFrameHeader);
  // The length counts the terminating zero; stop at the first zero in any case.
  out.text.assign(text, strnlen(text, textLength));
  return true;
}

const char* systemCodeName(std::uint16_t code) {
  switch (code) {
    case kPrint: return "print";
    case kPaused: return "paused";
    case kCmdStepSize: return "step size";
    case kRunning: return "running";
    case kCmdSingleStep: return "single step";
    case kCmdReset: return "reset";
    case kClosingModelStop: return "closing (model stop)";
    case kClosingOther: return "closing";
    case kCmdReplyRequest: return "reply request";
    case kModelInfo: return "model information";
    case kLoopStarted: return "loop started";
    case kStillClosing: return "still closing";
    case kClosingDone: return "closing done";
    case kWorkingDirectory: return "working directory";
    case kFileOpened: return "file opened";
    case kCmdTimeInfo: return "time info";
    case kFileClosed: return "file closed";
    case kParameterChanged: return "parameter changed";
    default: return "code";
  }
}

const char* hostStateName(std::uint16_t state) {
  switch (state) {
    case 8: return "running";
    case 7: return "paused";
    default: return "other";
  }
}

std::optional<ClientMessage> ChunkAssembler::feed(const TransmissionHeader& header, const std::uint8_t* transmission,
                                                  std::string& warning) {
  Partial& p = partial[header.client];
  const std::size_t dataLength = header.length - kTransmissionHeader;
  if (p.active && header.chunkIndex != p.nextChunk) {
    warning = "client " + std::to_string(header.client) + ": chunk " + std::to_string(header.chunkIndex) +
              " where " + std::to_string(p.nextChunk) + " was due; " + std::to_string(p.message.data.size()) +
              " gathered bytes dropped";
    ++droppedCount;
    p = Partial{};
    if (header.chunkIndex != 0) return std::nullopt;  // the stray chunk goes with them
  }
  if (!p.active) {
    if (header.chunkIndex != 0) {
      warning = "client " + std::to_string(header.client) + ": chunk " + std::to_string(header.chunkIndex) +
                " without its first chunk; dropped";
      ++droppedCount;
      return std::nullopt;
    }
    p.active = true;
    p.message.client = header.client;
    p.message.step = header.step;
    p.message.header.assign(transmission, transmission + kTransmissionHeader);
  }
  if (p.message.data.size() + dataLength > maxMessage) {
    warning = "client " + std::to_string(header.client) + ": frame grows beyond " + std::to_string(maxMessage) +
              " bytes; dropped";
    ++droppedCount;
    p = Partial{};
    return std::nullopt;
  }
  p.message.data.insert(p.message.data.end(), transmission + kTransmissionHeader,
                        transmission + kTransmissionHeader + dataLength);
  ++p.message.chunks;
  p.nextChunk = header.chunkIndex + 1;
  if (!header.last) return std::nullopt;
  ClientMessage done = std::move(p.message);
  p = Partial{};
  return done;
}

}  // namespace hostpeer
