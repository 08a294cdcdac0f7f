#include "hostpeer/ScriptProbe.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>

#include "hostpeer/HostServices.h"
#include "hostpeer/ScriptAcq.h"

namespace hostpeer {

namespace {

constexpr int kReplyWaitMs = 10000;
constexpr std::uint32_t kLastGroup = 24;

const char* kUsage = "probe GROUP [sync N] [master] CMD [ARGS]...";

bool wholeNumber(const std::string& w, double min, double max, long long& out) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  if (w.empty() || !end || *end != 0 || errno != 0 || !std::isfinite(v) || v != std::floor(v) || v < min || v > max)
    return false;
  out = static_cast<long long>(v);
  return true;
}

bool realNumber(const std::string& w, double& out) {
  errno = 0;
  char* end = nullptr;
  out = std::strtod(w.c_str(), &end);
  return !w.empty() && end && *end == 0 && errno == 0 && std::isfinite(out);
}

bool signalId(const std::string& w, ProbeSignalId& out) {
  const auto colon = w.find(':');
  long long s, e;
  if (colon == std::string::npos || !wholeNumber(w.substr(0, colon), 0, 4294967295.0, s) ||
      !wholeNumber(w.substr(colon + 1), 0, 4294967295.0, e))
    return false;
  out = {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)};
  return true;
}

bool triggerType(const std::string& w, std::int32_t& out) {
  static const std::map<std::string, std::int32_t> names = {
      {"either", 0}, {"rising", 1}, {"falling", 2}, {"above", 3}, {"below", 4}};
  if (auto it = names.find(w); it != names.end()) {
    out = it->second;
    return true;
  }
  long long v;
  if (!wholeNumber(w, 0, 4, v)) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Reads the words of one command from `i` on; false with `error` on a mistake.
class Words {
 public:
  Words(const std::vector<std::string>& w, std::string& error) : w(w), error(error) {}
  bool more() const { return i < w.size(); }
  const std::string& next() { return w[i++]; }
  bool peekIsId() const {
    ProbeSignalId id;
    return i < w.size() && signalId(w[i], id);
  }
  bool int32(const char* what, std::int32_t& out) {
    long long v;
    if (!more() || !wholeNumber(w[i], -2147483648.0, 2147483647.0, v)) return fail(what, "a whole number");
    out = static_cast<std::int32_t>(v);
    ++i;
    return true;
  }
  bool fail(const char* what, const char* expected) {
    error = std::string(what) + " needs " + expected + (more() ? ", not \"" + w[i] + "\"" : "");
    return false;
  }

  const std::vector<std::string>& w;
  std::string& error;
  std::size_t i = 0;
};

bool parseTrigger(Words& in, ProbeCommand& out) {
  ProbeTrigger t;
  if (in.more() && in.w[in.i] == "static") {
    in.next();
    t.onSignal = false;
    if (in.more() && !in.int32("trigger static", t.staticNode)) return false;
    out = probeTrigger(t);
    return true;
  }
  if (!in.more() || !signalId(in.w[in.i], t.signal)) return in.fail("trigger", "SIGNAL:ELEMENT");
  in.next();
  if (!in.more() || !triggerType(in.w[in.i], t.type)) return in.fail("trigger", "a type (either|rising|falling|above|below|0-4)");
  in.next();
  if (!in.int32("trigger offset", t.offset)) return false;
  if (in.peekIsId()) {
    signalId(in.next(), t.levelSignal);
    t.levelIsSignal = true;
  } else if (!in.more() || !realNumber(in.w[in.i], t.level)) {
    return in.fail("trigger level", "a number or SIGNAL:ELEMENT");
  } else {
    in.next();
  }
  if (in.more() && in.w[in.i] == "node") {
    in.next();
    if (!in.int32("trigger node", t.ownerNode)) return false;
  }
  out = probeTrigger(t);
  return true;
}

bool parseCommand(Words& in, ProbeCommand& out) {
  const std::string name = in.next();
  std::int32_t a = 0, b = 0;
  if (name == "decimation" || name == "samples" || name == "lowwater") {
    if (!in.int32(name.c_str(), a)) return false;
    out = probeInt(name == "decimation" ? kProbeDecimation : name == "samples" ? kProbeSamples : kProbeLowWater, a);
  } else if (name == "repeat" || name == "continuous") {
    if (!in.int32(name.c_str(), a) || !in.int32(name.c_str(), b)) return false;
    out = probePair(name == "repeat" ? kProbeRepeat : kProbeContinuous, a, b);
  } else if (name == "select") {
    std::vector<ProbeSignalId> ids;
    while (in.peekIsId()) {
      ids.emplace_back();
      signalId(in.next(), ids.back());
    }
    if (ids.empty()) return in.fail("select", "SIGNAL:ELEMENT");
    if (ids.size() > 0xFFFF) return in.fail("select", "at most 65535 signals");
    out = probeSignalList(ids, {});
  } else if (name == "arm" || name == "disarm" || name == "armonce" || name == "monitoring") {
    out = probeBare(name == "arm" ? kProbeArm : name == "disarm" ? kProbeDisarm
                    : name == "armonce" ? kProbeArmOnce : kProbeMonitoring);
  } else if (name == "hostready") {
    out = probeHostReady();
  } else if (name == "file") {
    std::int32_t enable = 0, limit = 0;
    if (!in.int32("file", enable) || !in.int32("file", limit)) return false;
    if (!in.more()) return in.fail("file", "PATH VARIABLE");
    const std::string path = in.next();
    if (!in.more()) return in.fail("file", "VARIABLE");
    const std::string variable = in.next();
    if (path.size() > 260 || variable.size() > 31) return in.fail("file", "a path of at most 260 and a variable of at most 31 characters");
    out = probeFile(enable != 0, limit, path, variable);
  } else if (name == "trigger") {
    return parseTrigger(in, out);
  } else {
    in.error = "unknown probe command \"" + name + "\"";
    return false;
  }
  return true;
}

void say(HostPeer& peer, const std::string& line) {
  std::fprintf(peer.config().out, "%s\n", line.c_str());
  std::fflush(peer.config().out);
}

std::string hex(std::uint32_t code) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", code);
  return t;
}

bool isCode(const ClientMessage& c, std::uint32_t code) { return c.client == 1 && messageCode(c) == code; }

bool monitoringFromEachNode(HostPeer& peer, const Bytes& request, std::string& error) {
  for (std::size_t i = 0; i < peer.nodeCount(); ++i) {
    const std::size_t mark = peer.messageMark();
    if (!peer.sendRequest(3, request, error, static_cast<int>(i))) return false;
    auto m = peer.waitForMessage([](const ClientMessage& c) { return isCode(c, kProbeMonitoring); }, mark, kReplyWaitMs);
    if (!m) {
      error = "no monitoring information from node " + std::to_string(peer.logicalNode(i)) + " within 10 s";
      return false;
    }
    MonitoringInfo info;
    if (!decodeMonitoringInfo(*m, info, error)) return false;
    char line[160];
    std::snprintf(line, sizeof line, "monitoring node %zu: %d probes, time factor %u / %.17g, sync %d, %zu I/O probes", i,
                  info.probes, info.timeFactor, info.timeFactor2, info.syncSource, info.ioProbes.size());
    say(peer, line);
    for (std::size_t p = 0; p < info.names.size(); ++p)
      say(peer, "monitoring probe " + std::to_string(p) + " " + info.names[p]);
  }
  return true;
}

// The room for dynamic signals that MaxDynamicSignals ("N/group/max/group/max...") gives
// `group`: 0 when it names none; nullopt when the text cannot be read (the model refuses it).
std::optional<long long> dynamicRoom(const std::string& text, std::uint32_t group) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    fields.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  long long pairs, g, m, room = 0;
  if (text.empty()) return 0;
  if (!wholeNumber(fields[0], 0, 2147483647.0, pairs)) return std::nullopt;
  for (std::size_t i = 1; i + 1 < fields.size() && static_cast<long long>(i / 2) < pairs; i += 2) {
    if (!wholeNumber(fields[i], 0, 24, g) || !wholeNumber(fields[i + 1], 0, 2147483647.0, m)) return std::nullopt;
    if (g == group) room = m;
  }
  return room;
}

// A signal list longer than a group's room is ignored by the model with a warning that does
// not say why; where the host started the model it knows the room and refuses the request.
bool selectFits(HostPeer& peer, const ProbeRequest& r, std::string& error) {
  for (const auto& c : r.commands) {
    if (c.code != kProbeSignalList || r.group == kLastGroup) continue;
    const std::uint16_t wanted = getU16(c.payload.data());
    for (std::size_t i = 0; i < peer.nodeCount(); ++i) {
      const auto* env = peer.launchedEnvironment(i);
      if (!env) continue;
      const auto it = env->find("MaxDynamicSignals");
      const auto room = dynamicRoom(it == env->end() ? "" : it->second, r.group);
      if (!room || *room >= wanted) continue;
      error = "select of " + std::to_string(wanted) + " signal(s) for group " + std::to_string(acqGroupNumber(r.group)) +
              ", but the model of node " + std::to_string(peer.logicalNode(i)) + " has room for " + std::to_string(*room) +
              ": start it with MaxDynamicSignals=1/" + std::to_string(r.group) + "/" + std::to_string(wanted) +
              " (1 group, its index (the group number less 1), its room) in its environment";
      return false;
    }
  }
  return true;
}

// A synchronised request is answered once N subsystems have acknowledged it; the master
// acknowledges only when it applies the commands itself.
bool syncAnswerable(HostPeer& peer, const ProbeRequest& r, std::string& error) {
  const std::size_t taking = peer.nodeCount() - (r.masterOnly && peer.nodeCount() > 0 ? 1 : 0);
  if (!r.synchronise || r.subsystems <= taking) return true;
  error = "sync " + std::to_string(r.subsystems) + " waits for " + std::to_string(r.subsystems) +
          " subsystem(s) to apply the commands, but " + std::to_string(taking) + " of the run's " +
          std::to_string(peer.nodeCount()) + " node(s) apply them" +
          (r.masterOnly ? " (with master, the master synchronises the others and does not apply them)" : "");
  return false;
}

}  // namespace

bool parseProbeWords(const std::vector<std::string>& args, ProbeRequest& out, std::string& error) {
  out = ProbeRequest{};
  Words in(args, error);
  long long group;
  if (!in.more() || !wholeNumber(in.w[0], 1, kLastGroup + 1, group)) {
    error = std::string(kUsage) + ": GROUP is 1 to 25";
    return false;
  }
  in.next();
  out.group = static_cast<std::uint32_t>(group - 1);
  if (in.more() && in.w[in.i] == "sync") {
    in.next();
    std::int32_t n = 0;
    if (!in.int32("sync", n)) return false;
    if (n < 1) return in.fail("sync", "a number of subsystems of 1 or more");
    out.synchronise = true;
    out.subsystems = static_cast<std::uint32_t>(n);
  }
  if (in.more() && in.w[in.i] == "master") {
    in.next();
    out.masterOnly = true;
  }
  while (in.more()) {
    ProbeCommand c;
    if (!parseCommand(in, c)) return false;
    out.commands.push_back(std::move(c));
  }
  if (out.commands.empty()) {
    error = std::string(kUsage) + ": no command";
    return false;
  }
  for (std::size_t k = 0; k < out.commands.size(); ++k) {
    if (out.commands[k].code == kProbeMonitoring && (k != 0 || out.group != kLastGroup || out.commands.size() != 1)) {
      error = "monitoring is the only command of a request for group 25";
      return false;
    }
  }
  return true;
}

bool parseProbeStep(ScriptStep& step, const std::vector<std::string>& args, std::string& error) {
  ProbeRequest r;
  if (!parseProbeWords(args, r, error)) return false;
  step.words = args;
  step.numbers.clear();
  return true;
}

bool runProbe(HostPeer& peer, const ScriptStep& step, std::size_t mark, std::string& error) {
  ProbeRequest r;
  if (!parseProbeWords(step.words, r, error)) return false;
  const Bytes request = buildProbeRequest(r);
  const std::uint32_t first = r.commands.front().code;
  if (first == kProbeMonitoring) return monitoringFromEachNode(peer, request, error);
  if (!syncAnswerable(peer, r, error) || !selectFits(peer, r, error)) return false;
  bool onlyHostReady = true;
  for (const auto& c : r.commands) onlyHostReady &= c.code == kProbeHostReady;
  // The host-ready acknowledgement is the master's to take; the others warn about it.
  const int node = onlyHostReady ? peer.masterIndex() : -1;
  if (!peer.sendRequest(3, request, error, node)) return false;
  const std::string what = "probe group " + std::to_string(acqGroupNumber(r.group)) + ": " + std::to_string(r.commands.size()) +
                           " command(s)";
  if (!r.synchronise) {
    say(peer, what + " sent to " + (node >= 0 ? std::string("the master") : std::to_string(peer.nodeCount()) + " node(s)"));
    return true;
  }
  auto m = peer.waitForMessage([first](const ClientMessage& c) { return isCode(c, first); }, mark, kReplyWaitMs);
  if (!m) {
    error = "no probe reply to command " + hex(first) + " within 10 s";
    return false;
  }
  ProbeReply reply;
  if (!decodeProbeReply(*m, reply, error)) return false;
  say(peer, what + " applied: reply command " + hex(reply.command) + " group " + std::to_string(acqGroupNumber(reply.group)));
  return true;
}

}  // namespace hostpeer
