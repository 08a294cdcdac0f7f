#include "hostpeer/ScriptSignals.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "hostpeer/HostServices.h"

namespace hostpeer {

namespace {

// Entries a request may carry: a reply holds at most 8121 values, and a set's byte count
// (16n + 4) is a 16-bit field.
constexpr std::size_t kMaxReadEntries = 8121;
constexpr std::size_t kMaxSetEntries = (0xFFFF - 4) / 16;
constexpr int kReplyWaitMs = 10000;

bool finiteNumber(const std::string& w, double& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return !w.empty() && end && *end == 0 && errno == 0 && std::isfinite(v);
}

bool wholeNumber(const std::string& w, double min, double max, double& v) {
  return finiteNumber(w, v) && v == std::floor(v) && v >= min && v <= max;
}

std::string text(double v) {
  char t[64];
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

void say(HostPeer& peer, const std::string& line) {
  std::fprintf(peer.config().out, "%s\n", line.c_str());
  std::fflush(peer.config().out);
}

const char* kUsage =
    "signals count | get | set POSITION VALUE... | acquired GROUP INDEX... | address ID ELEMENT...";

// The request of a parsed step.
Bytes requestOf(const ScriptStep& s) {
  const auto& n = s.numbers;
  if (s.sub == "count") return buildSignalRead(55);
  if (s.sub == "get") return buildSignalRead(54);
  if (s.sub == "set") {
    std::vector<SignalSet> v;
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) v.push_back({static_cast<std::int32_t>(n[i]), n[i + 1]});
    return buildSignalSet(v);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (s.sub == "acquired") {
    // The request names the group by its index.
    for (std::size_t i = 1; i < n.size(); ++i)
      pairs.emplace_back(static_cast<std::uint32_t>(n[i]), static_cast<std::uint32_t>(n[0] - 1));
    return buildSignalPairs(56, pairs);
  }
  for (std::size_t i = 0; i + 1 < n.size(); i += 2)
    pairs.emplace_back(static_cast<std::uint32_t>(n[i]), static_cast<std::uint32_t>(n[i + 1]));
  return buildSignalPairs(57, pairs);
}

std::uint16_t codeOf(const std::string& sub) {
  return sub == "count" ? 55 : sub == "get" ? 54 : sub == "acquired" ? 56 : sub == "address" ? 57 : 53;
}

// The place a reply's i-th value answers for, as printed before the value.
std::string placeOf(const ScriptStep& s, std::size_t i) {
  const auto& n = s.numbers;
  if (s.sub == "get") return std::to_string(i);
  if (s.sub == "acquired") return text(n[0]) + " " + text(n[1 + i]);
  return text(n[2 * i]) + " " + text(n[2 * i + 1]);
}

void printReply(HostPeer& peer, const ScriptStep& s, const SignalValues& v) {
  const char* what = s.sub == "acquired" ? "acquired values" : s.sub == "address" ? "values" : "control values";
  say(peer, "signals node " + std::to_string(v.node) + ": " + std::to_string(v.count) + " " + what);
  if (s.sub == "count") return;
  for (std::size_t i = 0; i < v.count && i < v.values.size(); ++i)
    say(peer, "signal " + placeOf(s, i) + " " + text(v.values[i]));
}

}  // namespace

bool parseSignalsStep(ScriptStep& step, const std::vector<std::string>& args, std::string& error) {
  step.sub = args.empty() ? "" : args[0];
  step.numbers.clear();
  const std::size_t rest = args.empty() ? 0 : args.size() - 1;
  bool shape;
  if (step.sub == "count" || step.sub == "get") shape = rest == 0;
  else if (step.sub == "set") shape = rest >= 2 && rest % 2 == 0 && rest / 2 <= kMaxSetEntries;
  else if (step.sub == "acquired") shape = rest >= 2 && rest - 1 <= kMaxReadEntries;
  else if (step.sub == "address") shape = rest >= 2 && rest % 2 == 0 && rest / 2 <= kMaxReadEntries;
  else shape = false;
  if (!shape) {
    error = kUsage;
    return false;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    double v;
    bool ok;
    if (step.sub == "set") {
      // A position is a whole number (out of range ones are the target's to refuse); a value
      // any finite number.
      ok = i % 2 == 1 ? wholeNumber(args[i], -2147483648.0, 2147483647.0, v) : finiteNumber(args[i], v);
    } else if (step.sub == "acquired" && i == 1) {
      ok = wholeNumber(args[i], 1, 4294967296.0, v);
    } else {
      ok = wholeNumber(args[i], 0, 4294967295.0, v);
    }
    if (!ok) {
      error = "\"" + args[i] + "\" is not a " +
              (step.sub == "set" ? (i % 2 == 1 ? "whole number" : "number")
               : step.sub == "acquired" && i == 1 ? "group number of 1 or more"
                                                   : "whole number of zero or more");
      return false;
    }
    step.numbers.push_back(v);
  }
  return true;
}

bool runSignals(HostPeer& peer, const ScriptStep& step, std::size_t mark, std::string& error) {
  if (!peer.sendRequest(4, requestOf(step), error)) return false;
  const auto nodes = peer.nodeCount();
  if (step.sub == "set") {
    say(peer, "signals set: " + std::to_string(step.numbers.size() / 2) + " value(s) sent to " + std::to_string(nodes) +
                  " node(s)");
    return true;
  }
  const std::uint16_t code = codeOf(step.sub);
  std::set<std::uint16_t> seen;  // one reply per node
  for (std::size_t i = 0; i < nodes; ++i) {
    auto m = peer.waitForMessage(
        [&seen, code](const ClientMessage& c) {
          return c.client == 4 && messageCode(c) == code && c.header.size() >= kTransmissionHeader &&
                 !seen.count(getU16(&c.header[23]));
        },
        mark, kReplyWaitMs);
    if (!m) {
      error = "no signals reply " + std::to_string(code) + " from " + std::to_string(nodes - i) + " node(s) within 10 s";
      return false;
    }
    SignalValues v;
    if (!decodeSignalValues(*m, v, error)) return false;
    printReply(peer, step, v);
    seen.insert(v.node);
  }
  return true;
}

}  // namespace hostpeer
