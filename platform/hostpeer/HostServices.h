#pragma once
// Requests of the host's data services (parameters on client 1, signals on client 4) and the
// replies the host decodes from the data connection. Replies are whole client messages (see
// ChunkAssembler): the first chunk's 39-byte header, then the frame's bytes from offset 39.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostpeer/HostWire.h"

namespace hostpeer {

// ---- parameters (requests on client 1, replies on client 2) ----
struct ParameterValue {
  std::uint32_t id = 0;
  std::uint32_t element = 0;
  double value = 0;
};
Bytes buildParameterRead(std::int32_t subsystems, std::int32_t page);
// A set request: `subsystems` take part; N = M = values.size().
Bytes buildParameterSet(std::int32_t subsystems, const std::vector<ParameterValue>& values);

struct ParameterRecord {
  std::uint32_t id = 0;
  std::uint32_t element = 0;
  std::uint64_t bits = 0;  // the element's 8 bytes as sent
};
struct ParameterPage {
  std::uint16_t node = 0;
  std::uint16_t echo = 0;
  std::uint16_t pages = 0;
  std::uint32_t total = 0;
  std::vector<ParameterRecord> records;
};
bool decodeParameterPage(const ClientMessage& message, ParameterPage& out, std::string& error);

// ---- signals (requests and replies on client 4) ----
struct SignalSet {
  std::int32_t position = 0;
  double value = 0;
};
// Code 53; the byte count is 16n + 4 unless `byteCount` is given.
Bytes buildSignalSet(const std::vector<SignalSet>& values, std::optional<std::uint16_t> byteCount = std::nullopt);
// Codes 54 and 55 (no entries).
Bytes buildSignalRead(std::uint16_t code);
// Codes 56 (signal index from 1, group from 0) and 57 (signal id, element): pairs of u32.
Bytes buildSignalPairs(std::uint16_t code, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

struct SignalValues {
  std::uint16_t code = 0;
  std::uint16_t node = 0;
  std::uint16_t count = 0;      // the count the frame states
  std::uint32_t frameLength = 0;
  std::vector<double> values;   // every value place the frame holds
};
bool decodeSignalValues(const ClientMessage& message, SignalValues& out, std::string& error);

// ---- snapshots (requests on client 2, feedback on client 3) ----
// Code 51 take (the number is used when `numbered`) or 52 restore: 2316 bytes, the path at 8
// and the comment at 268, each cut to its field (the last byte of each stays 0).
Bytes buildSnapshotRequest(std::uint16_t code, const std::string& path, const std::string& comment = "",
                           bool numbered = false, std::uint16_t number = 0);

// ---- feedback frames (parameters: text at 55; snapshots and blobs: text at 40) ----
struct ServiceFeedback {
  std::uint16_t code = 0;
  std::uint16_t status = 0;
  std::string text;
};
bool decodeServiceFeedback(const ClientMessage& message, std::size_t textAt, ServiceFeedback& out, std::string& error);

// The frame's code (offset 9), or 0 for a message too short to hold one.
std::uint16_t messageCode(const ClientMessage& message);

// ---- blobs (requests and replies on client 5) ----
// Codes 58 deliver (with `data`), 59 fetch, 60 id count, 61 id list. `subsystems` take part
// (echoed by the replies to 58 and 59); the id is cut to 255 characters.
Bytes buildBlobRequest(std::uint16_t code, std::int32_t subsystems, const std::string& id, const Bytes& data = {},
                       bool masterSyncOnly = false);

struct BlobReply {
  std::uint16_t code = 0;
  std::uint16_t status = 0;
  std::uint16_t echo = 0;
  std::uint16_t node = 0;
  std::uint32_t frameLength = 0;
  bool feedback = false;         // a feedback frame (58, failures of 59) rather than data
  std::string text;              // feedback text
  Bytes blob;                    // 59 data reply
  std::uint32_t count = 0;       // 60, 61: the ids the frame states
  std::vector<std::string> ids;  // 61
};
bool decodeBlobReply(const ClientMessage& message, BlobReply& out, std::string& error);

}  // namespace hostpeer
