#include "hostpeer/HostScript.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "hostpeer/HostServices.h"
#include "hostpeer/ScriptProbe.h"
#include "hostpeer/ScriptSignals.h"

namespace hostpeer {

namespace {

struct VerbRule {
  std::size_t minArgs, maxArgs;
};

const std::map<std::string, VerbRule>& rules() {
  static const std::map<std::string, VerbRule> table = {
      {"execute", {0, 2}}, {"pause", {0, 0}},    {"step", {0, 0}},       {"info", {0, 0}},
      {"ping", {0, 0}},    {"reset", {0, 0}},    {"stop", {0, 0}},       {"disconnect", {0, 0}},
      {"stepsize", {1, 1}}, {"timeinfo", {2, 2}}, {"wait", {1, 1}},      {"waitfor", {1, 2}},
      {"drop", {0, 0}},    {"reconnect", {0, 0}}, {"waitexit", {0, 1}},   {"params", {1, 3}},
      {"signals", {1, 2 * 8121 + 1}},  // checked by parseSignalsStep
      {"probe", {2, 1u << 20}},        // checked by parseProbeStep
      {"blob", {1, 3}},
      {"snap", {0, 1}},
  };
  return table;
}

bool toNumber(const std::string& w, double& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return end && *end == 0 && !w.empty() && errno == 0 && std::isfinite(v);
}

int toMs(double seconds) { return static_cast<int>(std::min(seconds, 86400.0) * 1000.0); }

bool wholeIn(double v, double max) { return v == std::floor(v) && v >= 0 && v <= max; }

void say(HostPeer& peer, const std::string& line) {
  std::fprintf(peer.config().out, "%s\n", line.c_str());
  std::fflush(peer.config().out);
}

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// params read: one page from every node, each record printed (named where the node's names
// have its entry); params set: to every node, the subsystem count being the number of nodes.
bool runParams(HostPeer& peer, const ScriptStep& s, std::size_t mark, const NodeParameterNames& names,
               std::string& error) {
  const auto nodes = static_cast<std::int32_t>(peer.nodeCount());
  if (s.sub == "set") {
    if (!wholeIn(s.numbers[0], 0xFFFFFFFF) || !wholeIn(s.numbers[1], 0xFFFFFFFF)) {
      error = "a parameter id and element are whole numbers";
      return false;
    }
    ParameterValue v{static_cast<std::uint32_t>(s.numbers[0]), static_cast<std::uint32_t>(s.numbers[1]), s.numbers[2]};
    return peer.sendRequest(1, buildParameterSet(nodes, {v}), error);
  }
  if (!wholeIn(s.numbers[0], 0x7FFFFFFF)) {
    error = "a page is a whole number";
    return false;
  }
  if (!peer.sendRequest(1, buildParameterRead(nodes, static_cast<std::int32_t>(s.numbers[0])), error)) return false;
  std::set<std::uint16_t> seen;  // one page per node
  for (std::int32_t i = 0; i < nodes; ++i) {
    auto m = peer.waitForMessage(
        [&seen](const ClientMessage& c) {
          return c.client == 2 && messageCode(c) == 50 && c.header.size() >= kTransmissionHeader &&
                 !seen.count(getU16(&c.header[23]));
        },
        mark, 10000);
    if (!m) {
      error = "no parameter page from " + std::to_string(nodes - i) + " node(s) within 10 s";
      return false;
    }
    ParameterPage page;
    if (!decodeParameterPage(*m, page, error)) return false;
    say(peer, "params node " + std::to_string(page.node) + ": " + std::to_string(page.records.size()) + " values, " +
                  std::to_string(page.pages) + " page(s), " + std::to_string(page.total) + " in all");
    const auto named = names.find(page.node);
    for (const auto& r : page.records) {
      double value;
      std::memcpy(&value, &r.bits, 8);
      say(peer, parameterLine(r.id, r.element, value, named == names.end() ? nullptr : &named->second));
    }
    seen.insert(page.node);
  }
  return true;
}

// A feedback frame of the parameters (client 2, text at 55), snapshots (3) or blobs (5).
bool waitFeedback(HostPeer& peer, const ScriptStep& s, std::size_t mark, std::string& error) {
  const auto code = static_cast<std::uint16_t>(s.numbers[0]);
  const double timeout = s.numbers.size() > 1 ? s.numbers[1] : 10.0;
  bool gone = false;
  auto m = whileModelsRun(peer, toMs(timeout), gone, [&](int ms) {
    return peer.waitForMessage(
        [code](const ClientMessage& c) { return (c.client == 2 || c.client == 3 || c.client == 5) && messageCode(c) == code; },
        mark, ms);
  });
  if (!m) {
    error = "no feedback " + std::to_string(code) + (gone ? ": every model has ended" : " within " + number(timeout) + " s");
    return false;
  }
  ServiceFeedback f;
  if (!decodeServiceFeedback(*m, m->client == 2 ? 55 : 40, f, error)) return false;
  say(peer, "feedback " + std::to_string(f.code) + " status " + std::to_string(f.status) + " \"" + f.text + "\"");
  return true;
}

// The files a take wrote: PATH gets the node's counter appended (PATH_<n>.snap), which only the
// models' "file closed" notifications (since `mark`) name. Waits a little for those that follow
// the feedback.
void sayWrittenSnapshots(HostPeer& peer, std::size_t mark) {
  std::set<std::uint16_t> told;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (std::size_t from = mark; told.size() < peer.nodeCount();) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    auto e = peer.waitForSystem(kFileClosed, -1, from, std::max(left, 0));
    if (!e) return;
    from = e->seq + 1;
    const std::string& path = e->frame.text;
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".snap") != 0 || !told.insert(e->node).second) continue;
    std::string shown;  // the model may join its folder and the name with a slash too many
    for (char c : path)
      if (!(c == '/' && !shown.empty() && shown.back() == '/')) shown += c;
    say(peer, "snapshot of node " + std::to_string(e->node) + " written to " + shown);
  }
}

// The master's feedback to a snapshot request (client 3), printed; a take or restore that
// failed, or was refused as busy (51 whatever the request), fails the step. A restore sent
// while the model runs is dropped by the model without a word. A take then names its files.
bool snapshotOutcome(HostPeer& peer, bool take, std::size_t mark, std::size_t systemMark, std::string& error) {
  bool gone = false;
  auto m = whileModelsRun(peer, toMs(10.0), gone, [&](int ms) {
    return peer.waitForMessage(
        [](const ClientMessage& c) { return c.client == 3 && (messageCode(c) == 51 || messageCode(c) == 52); }, mark,
        ms);
  });
  if (!m) {
    error = std::string("no snapshot feedback") +
            (gone ? ": every model has ended" : take ? " within 10 s" : " within 10 s (a restore is done only in pause)");
    return false;
  }
  ServiceFeedback f;
  if (!decodeServiceFeedback(*m, 40, f, error)) return false;
  say(peer, "feedback " + std::to_string(f.code) + " status " + std::to_string(f.status) + " \"" + f.text + "\"");
  if (f.status != 0) error = "snapshot " + std::string(take ? "take" : "restore") + " failed: \"" + f.text + "\"";
  else if (take) sayWrittenSnapshots(peer, systemMark);
  return f.status == 0;
}

// ---- blobs ----

constexpr int kBlobWaitMs = 10000;
// The data a deliver carries at most: one request of the request connection.
constexpr std::size_t kBlobFileMax = 131065 - 267;

auto blobReply(std::uint16_t code) {
  return [code](const ClientMessage& c) { return c.client == 5 && messageCode(c) == code; };
}

bool readBlobFile(const std::string& path, Bytes& data, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() <= kBlobFileMax;)
    data.insert(data.end(), chunk, chunk + n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad || data.size() > kBlobFileMax) {
    error = bad ? "cannot read " + path : path + " holds more than one request carries (" + std::to_string(kBlobFileMax) + " bytes)";
    return false;
  }
  return true;
}

bool writeBlobFile(const std::string& path, const Bytes& data, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) error = "cannot write " + path;
  return ok;
}

void sayBlobReply(HostPeer& peer, const BlobReply& r) {
  if (r.feedback) {
    say(peer, "feedback " + std::to_string(r.code) + " status " + std::to_string(r.status) + " \"" + r.text + "\"");
  } else if (r.code == 59) {
    say(peer, "blob 59 node " + std::to_string(r.node) + ": " + std::to_string(r.blob.size()) + " bytes");
  } else if (r.code == 60) {
    say(peer, "blob count " + std::to_string(r.count));
  } else {
    say(peer, "blob ids " + std::to_string(r.count));
    for (const auto& id : r.ids) say(peer, "blob id " + id);
  }
}

// count and list ask one node after the other, as their replies do not name the node; fetch
// and deliver go to every node at once (they are handled at the same step everywhere) and
// every node answers. A fetched blob goes to FILE, a second node's to FILE.<node>.
bool runBlob(HostPeer& peer, const ScriptStep& s, std::string& error) {
  const std::size_t nodes = peer.nodeCount();
  if (s.sub == "count" || s.sub == "list") {
    const std::uint16_t code = s.sub == "count" ? 60 : 61;
    for (std::size_t i = 0; i < nodes; ++i) {
      const std::size_t from = peer.messageMark();
      if (!peer.sendRequest(5, buildBlobRequest(code, 1, ""), error, static_cast<int>(i))) return false;
      auto m = peer.waitForMessage(blobReply(code), from, kBlobWaitMs);
      BlobReply r;
      if (!m) error = "no blob reply " + std::to_string(code) + " within 10 s";
      if (!m || !decodeBlobReply(*m, r, error)) return false;
      sayBlobReply(peer, r);
    }
    return true;
  }
  const bool deliver = s.sub == "deliver";
  const std::uint16_t code = deliver ? 58 : 59;
  Bytes data;
  if (deliver && !readBlobFile(s.words[1], data, error)) return false;
  const std::size_t from = peer.messageMark();
  if (!peer.sendRequest(5, buildBlobRequest(code, static_cast<std::int32_t>(nodes), s.words[0], data), error)) return false;
  const auto replies = peer.waitForMessages(blobReply(code), from, nodes, kBlobWaitMs);
  bool fileWritten = false;
  for (const auto& m : replies) {
    BlobReply r;
    if (!decodeBlobReply(m, r, error)) return false;
    sayBlobReply(peer, r);
    if (r.feedback || s.words.size() < 2 || deliver) continue;
    const std::string path = fileWritten ? s.words[1] + "." + std::to_string(r.node) : s.words[1];
    if (!writeBlobFile(path, r.blob, error)) return false;
    say(peer, "blob written to " + path);
    fileWritten = true;
  }
  if (replies.size() < nodes) {
    error = std::to_string(replies.size()) + " of " + std::to_string(nodes) + " node(s) answered blob " +
            std::to_string(code) + " within 10 s";
    return false;
  }
  return true;
}

}  // namespace

namespace {
// Where a step stands, for its errors: its line, and its place in the line when the line holds
// several (as all of --commands does).
std::string placeOf(const ScriptStep& step) {
  std::string place = "line " + std::to_string(step.line);
  if (step.command > 0) place += ", command " + std::to_string(step.command);
  return place;
}
}  // namespace

bool parseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::vector<std::string> commands;
    std::istringstream split(line);
    for (std::string command; std::getline(split, command, ';');)
      if (command.find_first_not_of(" \t\r") != std::string::npos) commands.push_back(command);
    for (std::size_t c = 0; c < commands.size(); ++c) {
      std::istringstream words(commands[c]);
      ScriptStep step;
      step.line = lineNo;
      step.command = commands.size() > 1 ? static_cast<int>(c) + 1 : 0;
      words >> step.verb;
      for (std::string w; words >> w;) step.words.push_back(w);
      auto rule = rules().find(step.verb);
      const std::string where = placeOf(step) + ": ";
      if (rule == rules().end()) {
        error = where + "unknown command \"" + step.verb + "\"";
        return false;
      }
      std::vector<std::string> args = step.words;
      if (step.verb == "waitfor" && !args.empty() && (args[0] == "notification" || args[0] == "reply")) {
        step.kind = args[0] == "notification" ? -1 : 0;
        args.erase(args.begin());
      } else if (step.verb == "waitfor" && !args.empty() && args[0] == "feedback") {
        step.sub = args[0];
        args.erase(args.begin());
      } else if (step.verb == "waitfor" && !args.empty() && !args[0].empty() &&
                 (args[0][0] < '0' || args[0][0] > '9')) {
        // A misspelt kind would otherwise count as one argument too many.
        error = where + "waitfor takes notification, reply or feedback before its code, not \"" + args[0] + "\"";
        return false;
      }
      if (step.verb == "signals" || step.verb == "probe") {
        if (!(step.verb == "probe" ? parseProbeStep(step, args, error) : parseSignalsStep(step, args, error))) {
          error = where + error;
          return false;
        }
        steps.push_back(std::move(step));
        continue;
      }
      // A service command: its sub-command, then numbers (a parameter value may be negative).
      bool negativeAllowed = false;
      if (step.verb == "params") {
        step.sub = args.empty() ? "" : args[0];
        const std::size_t want = step.sub == "read" ? 2 : step.sub == "set" ? 4 : 0;
        if (want == 0 || args.size() != want) {
          error = where + "params read PAGE | params set ID ELEMENT VALUE";
          return false;
        }
        args.erase(args.begin());
        negativeAllowed = step.sub == "set";
      }
      // blob: a sub-command, then ids and file names as they stand.
      if (step.verb == "blob") {
        step.sub = args.empty() ? "" : args[0];
        const std::size_t n = args.size();
        if (!(((step.sub == "list" || step.sub == "count") && n == 1) || (step.sub == "fetch" && (n == 2 || n == 3)) ||
              (step.sub == "deliver" && n == 3))) {
          error = where + "blob list | blob count | blob fetch ID [FILE] | blob deliver ID FILE";
          return false;
        }
        step.words.assign(args.begin() + 1, args.end());
        steps.push_back(std::move(step));
        continue;
      }
      // snap take PATH [COMMENT] [NUMBER] | snap restore PATH: words, then the number.
      if (step.verb == "snap") {
        step.sub = args.empty() ? "" : args[0];
        const bool take = step.sub == "take" && args.size() >= 2 && args.size() <= 4;
        if (!take && !(step.sub == "restore" && args.size() == 2)) {
          error = where + "snap take PATH [COMMENT] [NUMBER] | snap restore PATH";
          return false;
        }
        args.erase(args.begin(), args.begin() + (args.size() == 4 ? 3 : static_cast<long>(args.size())));
      }
      if (args.size() < rule->second.minArgs || args.size() > rule->second.maxArgs) {
        error = where + "wrong number of arguments for \"" + step.verb + "\"";
        return false;
      }
      for (const auto& a : args) {
        double v;
        if (!toNumber(a, v) || (v < 0 && !(negativeAllowed && &a == &args.back()))) {
          error = where + "\"" + a + "\" is not a number of zero or more";
          return false;
        }
        step.numbers.push_back(v);
      }
      if (step.verb == "waitfor" && (step.numbers[0] > 0xFFFF || step.numbers[0] != std::floor(step.numbers[0]))) {
        error = where + "a system code is a whole number up to 65535";
        return false;
      }
      steps.push_back(std::move(step));
    }
  }
  return true;
}

bool runScript(HostPeer& peer, const std::vector<ScriptStep>& steps, std::string& error,
               const NodeParameterNames& names) {
  std::size_t mark = peer.mark();
  std::size_t messageMark = peer.messageMark();  // the same for client messages
  for (const auto& s : steps) {
    const std::string where = placeOf(s) + " (" + s.verb + "): ";
    auto command = [&](std::uint8_t code, const SystemCommandArgs& args = {}) {
      mark = peer.mark();
      messageMark = peer.messageMark();
      if (peer.sendSystem(code, args, error) < 0) {
        error = where + error;
        return false;
      }
      return true;
    };
    bool ok = true;
    if (s.verb == "execute") {
      SystemCommandArgs a;
      if (s.numbers.size() > 0) a.stopTime = s.numbers[0];
      if (s.numbers.size() > 1) a.pauseTime = s.numbers[1];
      ok = command(kCmdExecute, a);
    } else if (s.verb == "pause") {
      ok = command(kCmdPause);
    } else if (s.verb == "step") {
      ok = command(kCmdSingleStep);
    } else if (s.verb == "info") {
      ok = command(kCmdModelInfo);
    } else if (s.verb == "ping") {
      ok = command(kCmdReplyRequest);
    } else if (s.verb == "reset" || s.verb == "stop") {
      ok = command(kCmdReset);
    } else if (s.verb == "stepsize") {
      SystemCommandArgs a;
      a.step = static_cast<float>(s.numbers[0]);
      ok = command(kCmdStepSize, a);
    } else if (s.verb == "timeinfo") {
      SystemCommandArgs a;
      a.stopTime = s.numbers[0];
      a.pauseTime = s.numbers[1];
      ok = command(kCmdTimeInfo, a);
    } else if (s.verb == "disconnect") {
      mark = peer.mark();
      ok = peer.disconnect(error);
      if (!ok) error = where + error;
    } else if (s.verb == "drop") {
      mark = peer.mark();
      peer.dropConnections();
    } else if (s.verb == "reconnect") {
      mark = peer.mark();
      ok = peer.reconnect(error);
      if (!ok) error = where + error;
    } else if (s.verb == "wait") {
      // Cut short once every model has ended (by a signal to the controller, for one).
      peer.waitModelsEnded(toMs(std::min(s.numbers[0], 86400.0)));
    } else if (s.verb == "params") {
      mark = peer.mark();
      messageMark = peer.messageMark();
      ok = runParams(peer, s, messageMark, names, error);
      if (!ok) error = where + error;
    } else if (s.verb == "signals" || s.verb == "probe") {
      mark = peer.mark();
      messageMark = peer.messageMark();
      ok = s.verb == "probe" ? runProbe(peer, s, messageMark, error) : runSignals(peer, s, messageMark, error);
      if (!ok) error = where + error;
    } else if (s.verb == "snap") {
      mark = peer.mark();
      messageMark = peer.messageMark();
      const bool take = s.sub == "take";
      const std::string comment = take && s.words.size() > 2 ? s.words[2] : "";
      const bool numbered = !s.numbers.empty();
      const auto number = static_cast<std::uint16_t>(numbered ? std::min(s.numbers[0], 65535.0) : 0);
      ok = peer.sendRequest(2, buildSnapshotRequest(take ? 51 : 52, s.words[1], comment, numbered, number), error) &&
           snapshotOutcome(peer, take, messageMark, mark, error);
      if (!ok) error = where + error;
    } else if (s.verb == "blob") {
      mark = peer.mark();
      messageMark = peer.messageMark();
      ok = runBlob(peer, s, error);
      if (!ok) error = where + error;
    } else if (s.verb == "waitfor" && s.sub == "feedback") {
      ok = waitFeedback(peer, s, messageMark, error);
      if (!ok) error = where + error;
    } else if (s.verb == "waitfor") {
      const auto code = static_cast<std::uint16_t>(s.numbers[0]);
      const double timeout = s.numbers.size() > 1 ? s.numbers[1] : 10.0;
      bool gone = false;
      auto event =
          whileModelsRun(peer, toMs(timeout), gone, [&](int ms) { return peer.waitForSystem(code, s.kind, mark, ms); });
      if (!event) {
        error = where + "no " + (s.kind ? (*s.kind ? "notification " : "reply ") : "system frame ") +
                std::to_string(code) + " (" + systemCodeName(code) + ")" +
                (gone ? ": every model has ended" : " within " + std::to_string(timeout) + " s");
        ok = false;
      }
    } else if (s.verb == "waitexit") {
      // Every model: launched ones by their exit status, attached ones by their process id.
      const double timeout = s.numbers.empty() ? 60.0 : s.numbers[0];
      if (!peer.waitModelsEnded(toMs(timeout))) {
        error = where + "the model did not end within " + std::to_string(timeout) + " s";
        ok = false;
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace hostpeer
