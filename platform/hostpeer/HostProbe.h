#pragma once
// Probe control as the host speaks it: requests of client 3 that change an acquisition
// group's settings (one request, a list of commands), and the replies of client 1 (the
// reply to a synchronised command, the monitoring information of group 24).
//
// Request layout: u32 group, u32 command count, u32 subsystems to wait for, u32 synchronise,
// u32 master synchronises only, then the commands. Each command is its u32 code, its payload
// and 16 spare bytes, so the next code lies 20 + payload length after the previous one.
#include <cstdint>
#include <string>
#include <vector>

#include "hostpeer/HostWire.h"

namespace hostpeer {

enum ProbeCode : std::uint32_t {
  kProbeDecimation = 0x22,
  kProbeSamples = 0x23,
  kProbeLowWater = 0x24,
  kProbeRepeat = 0x25,
  kProbeUnused4 = 0x26,
  kProbeUnused43 = 0x27,
  kProbeContinuous = 0x28,
  kProbeSignalList = 0x29,
  kProbeArm = 0x2a,
  kProbeDisarm = 0x2b,
  kProbeArmOnce = 0x2c,
  kProbeHostReady = 0x2d,
  kProbeFile = 0x2e,
  kProbeTrigger = 0x2f,
  kProbeMonitoring = 0x30,
};
constexpr std::size_t kProbeRequestHeader = 20;
constexpr std::size_t kProbeCommandSpare = 16;  // unread bytes after each payload
constexpr std::size_t kProbeFilePayload = 298;
constexpr std::size_t kProbeTriggerPayload = 43;
constexpr std::size_t kProbeReplyBytes = 332;

struct ProbeCommand {
  std::uint32_t code = 0;
  Bytes payload;
};

struct ProbeRequest {
  std::uint32_t group = 0;
  std::uint32_t subsystems = 1;  // to wait for, when synchronised
  bool synchronise = false;
  bool masterOnly = false;  // the master synchronises but does not apply the commands
  std::vector<ProbeCommand> commands;
};

// The client-3 payload: header, then each command with its 16 spare bytes.
Bytes buildProbeRequest(const ProbeRequest& request);
// The host-ready acknowledgement of group `group`'s last frame (0x2d alone, to the master).
Bytes buildHostReadyRequest(std::uint32_t group);

// ---- commands ----
ProbeCommand probeInt(std::uint32_t code, std::int32_t value);  // 0x22, 0x23, 0x24
ProbeCommand probePair(std::uint32_t code, std::int32_t first, std::int32_t second);  // 0x25, 0x28
ProbeCommand probeBare(std::uint32_t code);  // 0x2a, 0x2b, 0x2c, 0x30
ProbeCommand probeHostReady();
struct ProbeSignalId {
  std::uint32_t signal = 0;
  std::uint32_t element = 0;
};
// 0x29: the dynamic signals and the tags (8 bytes each).
ProbeCommand probeSignalList(const std::vector<ProbeSignalId>& ids, const std::vector<ProbeSignalId>& tags);
// 0x2e: the path and the variable name are cut to their fields (260 and 31 characters).
ProbeCommand probeFile(bool enable, std::int32_t sizeLimit, const std::string& path, const std::string& variable);

struct ProbeTrigger {
  bool onSignal = true;         // false: restore the group's own static trigger
  double level = 0;             // constant level
  std::int32_t offset = 0;      // samples, negative for pre-trigger samples
  std::int32_t type = 1;        // 0 either edge, 1 rising, 2 falling, 3 at or above, 4 at or below
  bool levelIsSignal = false;
  ProbeSignalId signal;
  ProbeSignalId levelSignal;
  std::int32_t ownerNode = 1;   // logical node that owns the signal
  std::int32_t staticNode = -1; // logical node of the static trigger, -1 for none
};
ProbeCommand probeTrigger(const ProbeTrigger& trigger);

// ---- replies (client 1) ----
struct ProbeReply {
  std::uint16_t command = 0;
  std::uint16_t count = 0;  // 1
  std::int16_t group = 0;
  std::uint32_t length = 0;
};
// A 332-byte reply to a synchronised command; false with `error` for anything else.
bool decodeProbeReply(const ClientMessage& message, ProbeReply& out, std::string& error);

struct MonitoringInfo {
  std::uint16_t command = 0;
  std::uint64_t syncStamp = 0;
  std::uint32_t timeFactor = 0;
  std::int32_t syncSource = 0;
  std::vector<std::uint16_t> ioProbes;
  std::int32_t probes = 0;
  double timeFactor2 = 0;
  std::vector<std::string> names;  // in probe id order
};
// The monitoring information (332 + S bytes): counts and the name block checked against the
// frame before they are used.
bool decodeMonitoringInfo(const ClientMessage& message, MonitoringInfo& out, std::string& error);

}  // namespace hostpeer
