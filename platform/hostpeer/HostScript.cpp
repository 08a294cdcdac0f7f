#include "hostpeer/HostScript.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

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
      {"drop", {0, 0}},    {"reconnect", {0, 0}}, {"waitexit", {0, 1}},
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

}  // namespace

bool parseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream commands(line);
    std::string command;
    while (std::getline(commands, command, ';')) {
      std::istringstream words(command);
      ScriptStep step;
      step.line = lineNo;
      if (!(words >> step.verb)) continue;
      for (std::string w; words >> w;) step.words.push_back(w);
      auto rule = rules().find(step.verb);
      const std::string where = "line " + std::to_string(lineNo) + ": ";
      if (rule == rules().end()) {
        error = where + "unknown command \"" + step.verb + "\"";
        return false;
      }
      std::vector<std::string> args = step.words;
      if (step.verb == "waitfor" && !args.empty() && (args[0] == "notification" || args[0] == "reply")) {
        step.kind = args[0] == "notification" ? -1 : 0;
        args.erase(args.begin());
      }
      if (args.size() < rule->second.minArgs || args.size() > rule->second.maxArgs) {
        error = where + "wrong number of arguments for \"" + step.verb + "\"";
        return false;
      }
      for (const auto& a : args) {
        double v;
        if (!toNumber(a, v) || v < 0) {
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

bool runScript(HostPeer& peer, const std::vector<ScriptStep>& steps, std::string& error) {
  std::size_t mark = peer.mark();
  for (const auto& s : steps) {
    const std::string where = "line " + std::to_string(s.line) + " (" + s.verb + "): ";
    auto command = [&](std::uint8_t code, const SystemCommandArgs& args = {}) {
      mark = peer.mark();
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
      ::usleep(static_cast<useconds_t>(std::min(s.numbers[0], 86400.0) * 1e6));
    } else if (s.verb == "waitfor") {
      const auto code = static_cast<std::uint16_t>(s.numbers[0]);
      const double timeout = s.numbers.size() > 1 ? s.numbers[1] : 10.0;
      auto event = peer.waitForSystem(code, s.kind, mark, toMs(timeout));
      if (!event) {
        error = where + "no " + (s.kind ? (*s.kind ? "notification " : "reply ") : "system frame ") +
                std::to_string(code) + " (" + systemCodeName(code) + ") within " + std::to_string(timeout) + " s";
        ok = false;
      }
    } else if (s.verb == "waitexit") {
      const double timeout = s.numbers.empty() ? 60.0 : s.numbers[0];
      auto status = peer.waitChildExit(toMs(timeout));
      if (!status) {
        error = where + "the model did not end within " + std::to_string(timeout) + " s";
        ok = false;
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace hostpeer
