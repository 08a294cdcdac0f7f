#pragma once
// An nginx of our own configuration on a free loopback port (held as ours while the object
// lives), serving the files of a folder: started in the foreground as one process, stopped by
// its pid. Header-only and free of the test framework, so that the benchmarks start the same one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "hostpeer/FreePorts.h"

namespace e2e {

class NginxRun {
 public:
  // dir receives www/ (the served files) and the server's own files; keepaliveRequests is how
  // many requests one connection carries before nginx closes it.
  NginxRun(const std::string& dir, int keepaliveRequests) : dir_(dir) {
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/www").c_str(), 0755);
    ::mkdir((dir + "/nginx").c_str(), 0700);
    port_ = window_.first();
    const std::string conf = dir + "/nginx/nginx.conf";
    std::ofstream(conf) << "daemon off;\n"
                           "master_process off;\n"
                           "pid " << dir << "/nginx/nginx.pid;\n"
                           "error_log " << dir << "/nginx/error.log;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  keepalive_requests " << keepaliveRequests << ";\n"
                           "  client_body_temp_path " << dir << "/nginx/body;\n"
                           "  proxy_temp_path " << dir << "/nginx/proxy;\n"
                           "  fastcgi_temp_path " << dir << "/nginx/fastcgi;\n"
                           "  uwsgi_temp_path " << dir << "/nginx/uwsgi;\n"
                           "  scgi_temp_path " << dir << "/nginx/scgi;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:" << port_ << ";\n"
                           "    root " << dir << "/www;\n"
                           "    location / { default_type application/json; }\n"
                           "  }\n"
                           "}\n";
    const std::string console = dir + "/nginx/console.txt";
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string prefix = dir + "/nginx", errors = dir + "/nginx/error.log";
      ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", errors.c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts on its port (bounded).
    for (int waited = 0; pid_ > 0 && waited < 10000; waited += 20) {
      if (accepts()) {
        ready_ = true;
        break;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~NginxRun() { stop(); }
  NginxRun(const NginxRun&) = delete;
  NginxRun& operator=(const NginxRun&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/www/" + name, std::ios::binary) << bytes;
  }
  std::string log() const {
    std::ifstream a(dir_ + "/nginx/console.txt"), b(dir_ + "/nginx/error.log");
    std::stringstream s;
    s << a.rdbuf() << b.rdbuf();
    return s.str();
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 10000 && (done = ::waitpid(pid_, &st, WNOHANG)) == 0; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }

 private:
  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  hostpeer::PortWindow window_{1};
  int port_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace e2e
