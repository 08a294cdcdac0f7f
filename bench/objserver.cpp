// The object server under load from outside clients, next to nginx serving a static file
// with the same bytes on another loopback port. wrk runs 10 s (--seconds) with 1 and with 8
// keep-alive connections on the pump's gain as json (run on the deferred-command thread) and
// on its name (answered on the connection thread); ab opens one connection per request.
// Time per iteration is the inverse throughput (seconds per request), so the ratio line reads
// ours over nginx in time per request; the counters give requests/s and the latency
// percentiles p50/p99 in microseconds, all in the one table. A client of ours also opens one
// connection per request against both, with HTTP/1.1 requests that leave the close to it.
// The edit page of an object of 200 fields (asked for without a format word, so the server's
// default html) is read over one keep-alive connection next to nginx serving its bytes.
// The object server's accept, connection and deferred-command threads pin themselves to
// CPU 0, so nginx runs on CPU 0 too (its master and workers); the object server starts in the
// CPUs this program may use plus CPU 0, and the clients keep this program's CPUs.
// Each row's label gives the CPUs each server's threads could run on, sampled halfway
// through the measurement ("0-7 x5, 0 x1": five threads on 0-7, one on 0), and the clients'.
#include <benchmark/benchmark.h>
#include "BenchArgs.h"
#include "BinDir.h"
#include "CpuSet.h"
#include "PeerRatio.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kHeaders[] = {"Requested-Format: json", "RodiZO-Protocol: 3"};
// The two reads: the field goes through the deferred-command thread, the name does not.
const char* const kFields[] = {"gain", "name"};
// The page: the object the server publishes with --wide, and nginx's file of its bytes.
const char* const kPagePath = "/resources/root/wide";
const char* const kPageFile = "wide.html";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the object server's serving threads pin themselves, and so where nginx runs.
constexpr uint64_t kServingCpus = 1u;

// A child process on the CPUs of `cpus` with its output in `log`; it dies with this program.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& log, uint64_t cpus) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    vxbench::setProcessCpus(cpus);
    for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// SIGTERM, then SIGKILL when it has not ended within five seconds.
void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A loopback port free at the time of asking.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The body of one GET (with the benchmark's headers unless `plain`), read over a fresh
// connection.
std::string fetchBody(int port, const std::string& path, bool plain = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    if (!plain)
      for (const char* h : kHeaders) request += std::string(h) + "\r\n";
    request += "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = reply.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 16, nullptr, 10);
        if (reply.size() >= end + 4 + length) {
          reply = reply.substr(end + 4, length);
          break;
        }
      }
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        reply.clear();
        break;
      }
      reply.append(buffer, size_t(n));
    }
  }
  ::close(fd);
  return reply;
}

// The object-server demo and an nginx of its own configuration, both on loopback, each with
// a folder in the build tree; started once for the program, stopped by their pids at its end.
struct Servers {
  std::string dir;
  pid_t objserver = -1, nginx = -1;
  int objPort = -1, nginxPort = -1;
  size_t pageSize = 0;
  std::string error;

  Servers() {
    dir = benchBinDir() + "/../bench_objserver";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/www").c_str(), 0755);
    ::mkdir((dir + "/nginx").c_str(), 0755);
    startObjServer();
    if (error.empty()) startNginx();
  }
  ~Servers() {
    stopProcess(nginx);
    stopProcess(objserver);
  }

  void startObjServer() {
    const std::string log = dir + "/objserver.txt";
    // The port is read from this file: a previous run's must not be taken for this one's.
    std::remove(log.c_str());
    objserver = spawn({benchBinDir() + "/vx_objserver", "--port", "0", "--wide"},
                      {"VX_PUBLIC_IPS=127.0.0.1", "VX_BIND_ADDRESS=127.0.0.1"}, log,
                      vxbench::allowedCpus() | kServingCpus);
    for (int waited = 0; waited < 30000 && objPort < 0; waited += 20) {
      std::string out = readFile(log);
      if (out.find('\n') != std::string::npos && std::sscanf(out.c_str(), "port %d", &objPort) != 1) break;
      if (::waitpid(objserver, nullptr, WNOHANG) == objserver) {
        objserver = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (objPort <= 0) error = "the object server did not start: " + readFile(log);
  }

  // nginx serves, for each benchmarked field, a file holding the very bytes the object
  // server answers, so both sides send bodies of one size.
  void startNginx() {
    for (const char* field : kFields) {
      std::string body = fetchBody(objPort, std::string("/resources/root/pump&") + field);
      if (body.empty()) {
        error = std::string("no reply of the object server for ") + field;
        return;
      }
      std::ofstream(dir + "/www/" + field) << body;
    }
    std::string page = fetchBody(objPort, kPagePath, true);
    if (page.find("</HTML>") == std::string::npos) {
      error = "no page of the object server for " + std::string(kPagePath);
      return;
    }
    std::ofstream(dir + "/www/" + kPageFile) << page;
    pageSize = page.size();
    nginxPort = freePort();
    const std::string conf = dir + "/nginx/nginx.conf";
    // Workers of a root master would drop to an account that may not read the build tree.
    std::ofstream(conf) << (::geteuid() == 0 ? "user root;\n" : "")
                        << "daemon off;\n"
                           "master_process on;\n"
                           "worker_processes 2;\n"
                           "pid " << dir << "/nginx/nginx.pid;\n"
                           "error_log " << dir << "/nginx/error.log;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  keepalive_requests 10000000;\n"
                           "  client_body_temp_path " << dir << "/nginx/body;\n"
                           "  proxy_temp_path " << dir << "/nginx/proxy;\n"
                           "  fastcgi_temp_path " << dir << "/nginx/fastcgi;\n"
                           "  uwsgi_temp_path " << dir << "/nginx/uwsgi;\n"
                           "  scgi_temp_path " << dir << "/nginx/scgi;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:" << nginxPort << ";\n"
                           "    root " << dir << "/www;\n"
                           "    location / { default_type application/json; }\n"
                           "  }\n"
                           "}\n";
    nginx = spawn({"/usr/sbin/nginx", "-p", dir + "/nginx", "-e", dir + "/nginx/error.log", "-c", conf}, {},
                  dir + "/nginx/console.txt", kServingCpus);
    for (int waited = 0; waited < 10000; waited += 20) {
      if (!fetchBody(nginxPort, std::string("/") + kFields[0]).empty()) return;
      if (::waitpid(nginx, nullptr, WNOHANG) == nginx) {
        nginx = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "nginx did not start: " + readFile(dir + "/nginx/console.txt") + readFile(dir + "/nginx/error.log");
  }
};

Servers& servers() {
  static Servers running;
  return running;
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A latency of wrk's report ("123.45us", "1.20ms", "2.00s") in microseconds.
double microseconds(const std::string& text) {
  double v = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return v;
  if (text.find("ms") != std::string::npos) return v * 1e3;
  if (text.find('s') != std::string::npos) return v * 1e6;
  return v;
}

struct Measure {
  double perSecond = 0, p50 = 0, p99 = 0;
  std::string error;
};

std::string url(bool ours, int field) {
  const Servers& s = servers();
  return ours ? "http://127.0.0.1:" + std::to_string(s.objPort) + "/resources/root/pump&" + kFields[field]
              : "http://127.0.0.1:" + std::to_string(s.nginxPort) + "/" + kFields[field];
}

std::string headerArgs() {
  std::string args;
  for (const char* h : kHeaders) args += std::string(" -H '") + h + "'";
  return args;
}

// wrk on `target` with `headers` (curl-style -H arguments) and that many keep-alive connections.
Measure wrkRun(const std::string& target, const std::string& headers, int connections) {
  const double seconds = vxBenchSeconds > 0 ? vxBenchSeconds : 10;
  const int threads = connections < 4 ? connections : 4;
  std::string out = run("wrk --latency -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                        std::to_string(int(seconds)) + "s" + headers + " '" + target + "' 2>&1");
  Measure m;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Requests/sec:") m.perSecond = std::atof(second.c_str());
    else if (first == "50%") m.p50 = microseconds(second);
    else if (first == "99%") m.p99 = microseconds(second);
    else if (first == "Non-2xx" || first == "Socket") m.error = line;
  }
  if (m.perSecond <= 0) m.error = out;
  return m;
}

Measure wrk(bool ours, int field, int connections) { return wrkRun(url(ours, field), headerArgs(), connections); }

// ab: one connection per request, HTTP/1.0 without keep-alive, for as long as wrk runs.
Measure ab(bool ours, int field) {
  const double seconds = vxBenchSeconds > 0 ? vxBenchSeconds : 10;
  const std::string csv = servers().dir + "/ab.csv";
  std::string out = run("ab -q -c 1 -n 1000000 -s 5 -t " + std::to_string(int(seconds)) + " -e " + csv + headerArgs() +
                        " '" + url(ours, field) + "' 2>&1");
  Measure m;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Requests per second:", 0) == 0) m.perSecond = std::atof(line.c_str() + 20);
    if (line.rfind("Failed requests:", 0) == 0 && std::atoi(line.c_str() + 16) != 0) m.error = line;
  }
  // The percentile file: "Percentage served,Time in ms" then one line per percent.
  std::istringstream table(readFile(csv));
  while (std::getline(table, line)) {
    int percent = std::atoi(line.c_str());
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (percent == 50) m.p50 = std::atof(line.c_str() + comma + 1) * 1e3;
    if (percent == 99) m.p99 = std::atof(line.c_str() + comma + 1) * 1e3;
  }
  if (m.perSecond <= 0) {
    // ab's last word says why (a timeout: it waited for a close that never came).
    size_t end = out.find_last_not_of("\n");
    size_t start = end == std::string::npos ? 0 : out.find_last_of('\n', end);
    m.error = "ab: " + out.substr(start == std::string::npos ? 0 : start + 1);
  }
  return m;
}

// One connection per request by a client of ours, for as long as wrk runs: connect, one
// HTTP/1.1 request, the reply read to its Content-Length, close by the client (ab's HTTP/1.0
// requests have the server close instead).
Measure newConnections(bool ours, int field) {
  using Clock = std::chrono::steady_clock;
  const double seconds = vxBenchSeconds > 0 ? vxBenchSeconds : 10;
  const Servers& s = servers();
  const int port = ours ? s.objPort : s.nginxPort;
  const std::string path = ours ? std::string("/resources/root/pump&") + kFields[field] : std::string("/") + kFields[field];
  std::vector<double> latencies;
  Measure m;
  const Clock::time_point start = Clock::now(), end = start + std::chrono::milliseconds(int64_t(seconds * 1000));
  Clock::time_point now = start;
  while (now < end) {
    if (fetchBody(port, path).empty()) {
      m.error = "a request on a new connection got no reply";
      return m;
    }
    Clock::time_point done = Clock::now();
    latencies.push_back(std::chrono::duration<double, std::micro>(done - now).count());
    now = done;
  }
  std::sort(latencies.begin(), latencies.end());
  m.perSecond = double(latencies.size()) / std::chrono::duration<double>(now - start).count();
  m.p50 = latencies[latencies.size() / 2];
  m.p99 = latencies[latencies.size() * 99 / 100];
  return m;
}

void report(benchmark::State& state, const Measure& m) {
  for (auto _ : state) {
    if (!m.error.empty()) {
      state.SkipWithError(m.error.substr(0, 300).c_str());
      break;
    }
    state.SetIterationTime(1.0 / m.perSecond);
  }
  state.counters["req/s"] = m.perSecond;
  state.counters["p50_us"] = m.p50;
  state.counters["p99_us"] = m.p99;
}

// Runs `measure` while the CPUs of the server `pid` are sampled halfway through it; returns
// its result, and the CPUs of both sides in `cpus`.
template <typename Measurer>
Measure sampledCpus(pid_t pid, Measurer measure, std::string& cpus) {
  const double seconds = vxBenchSeconds > 0 ? vxBenchSeconds : 10;
  std::future<std::string> sample = std::async(std::launch::async, [pid, seconds] {
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(seconds * 500)));
    return vxbench::processCpus(pid);
  });
  Measure m = measure();
  cpus = "server CPUs " + sample.get() + "; clients " + vxbench::cpuList(vxbench::allowedCpus());
  return m;
}

// Runs one measurement (once the servers are up) and reports it; range(0) is the field.
template <typename Measurer>
void measured(benchmark::State& state, bool ours, Measurer measure) {
  if (!servers().error.empty()) {
    state.SkipWithError(servers().error.substr(0, 300).c_str());
    return;
  }
  std::string cpus;
  Measure m = sampledCpus(ours ? servers().objserver : servers().nginx, [&] { return measure(int(state.range(0))); }, cpus);
  state.SetLabel(std::string(kFields[state.range(0)]) + "; " + cpus);
  report(state, m);
}

// Arguments: the field (0 gain, 1 name) and the number of keep-alive connections.
void BM_ObjServerKeepAlive(benchmark::State& state) {
  measured(state, true, [&](int field) { return wrk(true, field, int(state.range(1))); });
}
void BM_NginxKeepAlive(benchmark::State& state) {
  measured(state, false, [&](int field) { return wrk(false, field, int(state.range(1))); });
}
void BM_ObjServerConnectionPerRequest(benchmark::State& state) {
  measured(state, true, [](int field) { return ab(true, field); });
}
void BM_NginxConnectionPerRequest(benchmark::State& state) {
  measured(state, false, [](int field) { return ab(false, field); });
}
void BM_ObjServerNewConnectionEach(benchmark::State& state) {
  measured(state, true, [](int field) { return newConnections(true, field); });
}
void BM_NginxNewConnectionEach(benchmark::State& state) {
  measured(state, false, [](int field) { return newConnections(false, field); });
}

// The page over one keep-alive connection, with no format header (the server's default html).
void page(benchmark::State& state, bool ours) {
  const Servers& s = servers();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.substr(0, 300).c_str());
    return;
  }
  const std::string target = ours ? "http://127.0.0.1:" + std::to_string(s.objPort) + kPagePath
                                   : "http://127.0.0.1:" + std::to_string(s.nginxPort) + "/" + kPageFile;
  std::string cpus;
  Measure m = sampledCpus(ours ? s.objserver : s.nginx, [&] { return wrkRun(target, "", 1); }, cpus);
  state.SetLabel(std::to_string(s.pageSize) + " B page; " + cpus);
  report(state, m);
}
void BM_ObjServerPage(benchmark::State& state) { page(state, true); }
void BM_NginxPage(benchmark::State& state) { page(state, false); }

void keepAliveArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"field", "connections"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
  for (int field : {0, 1})
    for (int connections : {1, 8}) b->Args({field, connections});
}

BENCHMARK(BM_ObjServerKeepAlive)->Apply(keepAliveArgs);
BENCHMARK(BM_NginxKeepAlive)->Apply(keepAliveArgs);
BENCHMARK(BM_ObjServerConnectionPerRequest)->ArgName("field")->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxConnectionPerRequest)->ArgName("field")->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjServerNewConnectionEach)->ArgName("field")->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxNewConnectionEach)->ArgName("field")->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjServerPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
VX_FLOOR("BM_ObjServerKeepAlive", "BM_NginxKeepAlive");
// The gain, through the deferred-command thread, within 2x of nginx on one connection and 1.5x on
// eight; the name, answered on the connection thread, no slower than nginx.
VX_TARGET("BM_ObjServerKeepAlive", "BM_NginxKeepAlive", "field:0/connections:1", 2);
VX_TARGET("BM_ObjServerKeepAlive", "BM_NginxKeepAlive", "field:0/connections:8", 1.5);
VX_TARGET("BM_ObjServerKeepAlive", "BM_NginxKeepAlive", "field:1", 1);
VX_FLOOR("BM_ObjServerPage", "BM_NginxPage");
VX_FLOOR("BM_ObjServerNewConnectionEach", "BM_NginxNewConnectionEach");
VX_FLOOR("BM_ObjServerConnectionPerRequest", "BM_NginxConnectionPerRequest");

}  // namespace
