// vx_httpclient probe HOST PORT
//   Connects as the object client does and prints "CONNECTED <version>", or the result's
//   name and number (NO_HOST -1, UNABLE_TO_COMMUNICATE -2, WRONG_PROTOCOL_VERSION -3).
// vx_httpclient cmd HOST PORT METHOD URL [BODY] [--threads N] [--repeat M] [--timeout MS]
//   Sends synchronous commands through one client: N threads send M commands each. For each
//   command it prints the reply's HTTP status (200, the code of a refusing reply, or 0 when no
//   whole reply came) on one line, then the reply body and a line end.
// --version V (both forms) states another client version, as a forced process setting does.
// The client's log entries go to stderr at the levels VX_LOG_MASK names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/HttpClient.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"

namespace {

const char* resultName(int result) {
  switch (result) {
    case HttpClient::ConnectionResult::CONNECTED: return "CONNECTED";
    case HttpClient::ConnectionResult::NO_HOST: return "NO_HOST";
    case HttpClient::ConnectionResult::UNABLE_TO_COMMUNICATE: return "UNABLE_TO_COMMUNICATE";
    default: return "WRONG_PROTOCOL_VERSION";
  }
}

struct Options {
  std::string mode, host, method, url, body;
  int port = 0;
  bool hasBody = false;
  int threads = 1;
  int repeat = 1;
  int timeout = -1;
  int version = 0;
};

bool number(const char* text, int minimum, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < minimum || v > 1000000) return false;
  out = int(v);
  return true;
}

// Empty when the command line is right, else what is wrong with it. A word that starts with
// "--" is an option, never the BODY, unless it follows a "--" word.
std::string parse(int argc, char** argv, Options& o) {
  std::vector<const char*> words;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (optionsEnd || std::strncmp(word, "--", 2) != 0) {
      words.push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    std::string rule;
    if (std::strcmp(word, "--threads") == 0)
      ok = value && number(value, 1, o.threads), rule = "a number from 1 to 1000000";
    else if (std::strcmp(word, "--repeat") == 0)
      ok = value && number(value, 1, o.repeat), rule = "a number from 1 to 1000000";
    else if (std::strcmp(word, "--timeout") == 0)
      ok = value && number(value, -1, o.timeout), rule = "milliseconds (-1: no limit)";
    else if (std::strcmp(word, "--version") == 0)
      ok = value && number(value, 1, o.version) && o.version <= HttpProtocol::CURRENT_VERSION,
      rule = "a protocol version from 1 to " + std::to_string(int(HttpProtocol::CURRENT_VERSION));
    else
      return std::string("unknown option ") + word;
    if (!ok)
      return std::string(word) + " needs " + rule + ", not " + (value ? "\"" + std::string(value) + "\"" : "nothing");
    ++i;
  }
  if (words.empty()) return "probe or cmd is needed";
  o.mode = words[0];
  if (o.mode != "probe" && o.mode != "cmd") return "unknown command " + o.mode + " (probe or cmd)";
  if (words.size() < 3) return o.mode + " needs HOST and PORT";
  o.host = words[1];
  if (!number(words[2], 1, o.port) || o.port > 65535)
    return std::string("PORT must be a number from 1 to 65535, not \"") + words[2] + "\"";
  if (o.mode == "probe") return words.size() == 3 ? "" : std::string("probe takes no more than HOST and PORT, not ") + words[3];
  if (words.size() < 5) return "cmd needs METHOD and URL after HOST and PORT";
  if (words.size() > 6) return std::string("cmd takes one BODY at most, not also ") + words[6];
  o.method = words[3];
  o.url = words[4];
  o.hasBody = words.size() == 6;
  if (o.hasBody) o.body = words[5];
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Failures are reported in this program's own words; the log's trace only when asked.
  Log::setDefaultStderrLevels(0);
  static const char* const kUsage =
      "usage: vx_httpclient probe HOST PORT [--version V]\n"
      "       vx_httpclient cmd HOST PORT METHOD URL [BODY] [--threads N] [--repeat M] [--timeout MS]"
      " [--version V]\n"
      "A BODY that starts with \"--\" follows a \"--\" word.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options o;
  if (const std::string wrong = parse(argc, argv, o); !wrong.empty())
    return Vexa::commandLineError(kUsage, "vx_httpclient: %s", wrong.c_str());
  if (o.version) HttpProtocol::forceClientVersion(HttpProtocol::Version(o.version));
  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
  client->setCommandTimeOut(o.timeout);
  int result = client->connectWithResult(String(o.host.c_str()), o.port);
  if (result != HttpClient::ConnectionResult::CONNECTED) {
    std::printf("%s %d\n", resultName(result), result);
    // A probe that reached no server has failed too: scripts test the status.
    return Vexa::kExitFailure;
  }
  if (o.mode == "probe") {
    std::printf("CONNECTED %d\n", int(client->getPrototolVersion()));
    return 0;
  }
  std::mutex printing;
  int failures = 0;
  auto run = [&] {
    for (int i = 0; i < o.repeat; ++i) {
      String output;
      Status s = o.hasBody ? client->sendCommand(o.method.c_str(), o.url.c_str(), String(o.body.c_str()), output)
                           : client->sendCommand(o.method.c_str(), o.url.c_str(), output);
      // The reply's HTTP status: 200, the refusing reply's code, or 0 when no whole reply came.
      String code("200");
      if (s != STATUS_SUCCESS) {
        const String why = HttpClient::lastRefusal();
        const int space = why.findIndexOfFirst(' ');
        code = why.isEmpty() ? String("0") : space < 0 ? why : why.getSubString(0, space);
      }
      HttpClient::clearLastRefusal();
      std::lock_guard<std::mutex> hold(printing);
      if (s != STATUS_SUCCESS) ++failures;
      std::printf("%s\n", code.get());
      std::fwrite(output.get(), 1, size_t(output.getCount()), stdout);
      std::printf("\n");
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t) threads.emplace_back(run);
  for (auto& t : threads) t.join();
  std::fflush(stdout);
  return failures ? 1 : 0;
}
