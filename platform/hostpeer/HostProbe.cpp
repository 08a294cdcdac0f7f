#include "hostpeer/HostProbe.h"

#include <algorithm>
#include <cstring>

namespace hostpeer {

namespace {

void putI32(Bytes& b, std::size_t at, std::int32_t v) { putU32(b, at, static_cast<std::uint32_t>(v)); }

// The whole frame as the target built it: the first chunk's header, then the data.
Bytes wholeFrame(const ClientMessage& m) {
  Bytes f(m.header);
  f.insert(f.end(), m.data.begin(), m.data.end());
  return f;
}

constexpr std::size_t kIoProbesAt = 59, kIoProbesRoom = 128;
constexpr std::size_t kProbesAt = 315, kFactor2At = 319, kNamesSizeAt = 327, kNamesAt = 331;

}  // namespace

Bytes buildProbeRequest(const ProbeRequest& r) {
  std::size_t total = kProbeRequestHeader;
  for (const auto& c : r.commands) total += 4 + c.payload.size() + kProbeCommandSpare;
  Bytes p(total, 0);
  putU32(p, 0, r.group);
  putU32(p, 4, static_cast<std::uint32_t>(r.commands.size()));
  putU32(p, 8, r.subsystems);
  putU32(p, 12, r.synchronise ? 1 : 0);
  putU32(p, 16, r.masterOnly ? 1 : 0);
  std::size_t at = kProbeRequestHeader;
  for (const auto& c : r.commands) {
    putU32(p, at, c.code);
    std::copy(c.payload.begin(), c.payload.end(), p.begin() + static_cast<long>(at + 4));
    at += 4 + c.payload.size() + kProbeCommandSpare;
  }
  return p;
}

Bytes buildHostReadyRequest(std::uint32_t group) {
  ProbeRequest r;
  r.group = group;
  r.commands.push_back(probeHostReady());
  return buildProbeRequest(r);
}

ProbeCommand probeInt(std::uint32_t code, std::int32_t value) {
  ProbeCommand c{code, Bytes(4, 0)};
  putI32(c.payload, 0, value);
  return c;
}

ProbeCommand probePair(std::uint32_t code, std::int32_t first, std::int32_t second) {
  ProbeCommand c{code, Bytes(8, 0)};
  putI32(c.payload, 0, first);
  putI32(c.payload, 4, second);
  return c;
}

ProbeCommand probeBare(std::uint32_t code) { return ProbeCommand{code, {}}; }

ProbeCommand probeHostReady() { return ProbeCommand{kProbeHostReady, Bytes(2, 0)}; }

ProbeCommand probeSignalList(const std::vector<ProbeSignalId>& ids, const std::vector<ProbeSignalId>& tags) {
  ProbeCommand c{kProbeSignalList, Bytes(8 + 8 * (ids.size() + tags.size()), 0)};
  putU16(c.payload, 0, static_cast<std::uint16_t>(ids.size()));
  putU32(c.payload, 4, static_cast<std::uint32_t>(tags.size() & 0xFFFF));
  std::size_t at = 8;
  for (const auto* list : {&ids, &tags}) {
    for (const auto& id : *list) {
      putU32(c.payload, at, id.signal);
      putU32(c.payload, at + 4, id.element);
      at += 8;
    }
  }
  return c;
}

ProbeCommand probeFile(bool enable, std::int32_t sizeLimit, const std::string& path, const std::string& variable) {
  ProbeCommand c{kProbeFile, Bytes(kProbeFilePayload, 0)};
  c.payload[0] = enable ? 1 : 0;
  putI32(c.payload, 1, sizeLimit);
  std::memcpy(&c.payload[5], path.data(), std::min<std::size_t>(path.size(), 260));
  std::memcpy(&c.payload[266], variable.data(), std::min<std::size_t>(variable.size(), 31));
  return c;
}

ProbeCommand probeTrigger(const ProbeTrigger& t) {
  ProbeCommand c{kProbeTrigger, Bytes(kProbeTriggerPayload, 0)};
  Bytes& p = c.payload;
  p[0] = t.onSignal ? 1 : 0;
  putF64(p, 1, t.level);
  putI32(p, 9, t.offset);
  putI32(p, 13, t.type);
  putU16(p, 17, t.levelIsSignal ? 1 : 0);
  putU32(p, 19, t.signal.signal);
  putU32(p, 23, t.signal.element);
  putU32(p, 27, t.levelSignal.signal);
  putU32(p, 31, t.levelSignal.element);
  putI32(p, 35, t.ownerNode);
  putI32(p, 39, t.staticNode);
  return c;
}

bool decodeProbeReply(const ClientMessage& message, ProbeReply& out, std::string& error) {
  const Bytes f = wholeFrame(message);
  if (message.header.size() != kTransmissionHeader || f.size() != kProbeReplyBytes) {
    error = "probe reply of " + std::to_string(f.size()) + " bytes, not " + std::to_string(kProbeReplyBytes);
    return false;
  }
  out.command = getU16(&f[9]);
  out.count = getU16(&f[25]);
  out.length = getU32(&f[35]);
  out.group = static_cast<std::int16_t>(getU16(&f[39]));
  if (out.length != kProbeReplyBytes) {
    error = "probe reply states " + std::to_string(out.length) + " bytes";
    return false;
  }
  return true;
}

bool decodeMonitoringInfo(const ClientMessage& message, MonitoringInfo& out, std::string& error) {
  const Bytes f = wholeFrame(message);
  if (message.header.size() != kTransmissionHeader || f.size() < kProbeReplyBytes) {
    error = "monitoring information of " + std::to_string(f.size()) + " bytes, shorter than its " +
            std::to_string(kProbeReplyBytes) + "-byte record";
    return false;
  }
  out = MonitoringInfo{};
  out.command = getU16(&f[9]);
  const std::uint32_t stated = getU32(&f[35]);
  const std::int32_t names = static_cast<std::int32_t>(getU32(&f[kNamesSizeAt]));
  if (names < 0 || stated != kProbeReplyBytes + static_cast<std::uint32_t>(names) || stated != f.size()) {
    error = "monitoring information of " + std::to_string(f.size()) + " bytes states length " +
            std::to_string(stated) + " and a name block of " + std::to_string(names);
    return false;
  }
  std::memcpy(&out.syncStamp, &f[39], 8);
  out.timeFactor = getU32(&f[47]);
  out.syncSource = static_cast<std::int32_t>(getU32(&f[51]));
  const std::int32_t io = static_cast<std::int32_t>(getU32(&f[55]));
  if (io < 0 || static_cast<std::size_t>(io) > kIoProbesRoom) {
    error = "monitoring information names " + std::to_string(io) + " I/O probes, room for 128";
    return false;
  }
  for (std::int32_t i = 0; i < io; ++i) out.ioProbes.push_back(getU16(&f[kIoProbesAt + 2 * i]));
  out.probes = static_cast<std::int32_t>(getU32(&f[kProbesAt]));
  std::memcpy(&out.timeFactor2, &f[kFactor2At], 8);
  // Zero-terminated names in the S bytes from 331; the frame's last byte closes the block.
  std::size_t at = kNamesAt;
  const std::size_t end = kNamesAt + static_cast<std::size_t>(names);
  while (at < end) {
    const auto stop = std::find(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end), 0);
    out.names.emplace_back(f.begin() + static_cast<long>(at), stop);
    at = static_cast<std::size_t>(stop - f.begin()) + 1;
  }
  if (out.probes < 0 || out.names.size() != static_cast<std::size_t>(out.probes)) {
    error = "monitoring information states " + std::to_string(out.probes) + " probes and holds " +
            std::to_string(out.names.size()) + " names";
    return false;
  }
  return true;
}

}  // namespace hostpeer
