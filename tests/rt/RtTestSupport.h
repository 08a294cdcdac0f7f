#pragma once
// Helpers of the runtime's tests: a forked child for process-wide state that is set once
// (the error status), and a run of the test model's executable.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "rt/RodiZoSharedMem.h"
#include "rt/ShmMap.h"

namespace rttest {

// The node shared memory of this test process: a name of its own, so that test runs on one
// machine never meet in one segment. The model processes the tests start inherit the name.
inline const char* nodeSegmentName() {
  static std::string name = "RODIZO_test_" + std::to_string(getpid());
  setenv("VX_RODIZO_NAME", name.c_str(), 1);
  VexaRodiZoNameFromEnvironment();
  return name.c_str();
}

// Creates the segment as the node daemon does (a model process that leaves last removes it).
inline void createNodeSegment(int version = kRodiZoVersion) {
  nodeSegmentName();
  VexaCreateRodiZo(2, version, nullptr, nullptr, nullptr);
}

inline void removeNodeSegment() { vexa_shm::unlink(nodeSegmentName()); }

// Runs body in a child process; true when the child's checks all held.
inline bool inChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In-process runs pin this thread to the subsystem's CPU; a model started from here must see
// the machine's CPUs, as one started by the node daemon does.
inline void restoreAffinity() {
  static cpu_set_t original = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  sched_setaffinity(0, sizeof original, &original);
}
inline const bool affinityNoted = (restoreAffinity(), true);

struct Run {
  int status = -1;
  std::string out, err, dir;
};

// Starts the test model in a fresh folder with the given environment words and arguments, on
// a node segment of the given version (-1: no segment).
inline Run runModelOn(const std::string& env, const std::string& args, int version) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::string exe = std::string(bin ? bin : ".") + "/bin/tmodel_1_sm_master";
  char tmpl[] = "/tmp/vx_rt_XXXXXX";
  Run r;
  r.dir = mkdtemp(tmpl);
  removeNodeSegment();
  if (version >= 0) createNodeSegment(version);
  restoreAffinity();
  std::string cmd = "cd " + r.dir + " && env DEBUG_MAIN_PROC=ON OriginalModelName=tmodel OriginalModelPath=/tmp/tmodel OriginalProjectPath=/tmp " + env + " " + exe + " " + args + " >out.txt 2>err.txt";
  int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = readFile(r.dir + "/out.txt");
  r.err = readFile(r.dir + "/err.txt");
  return r;
}

inline Run runModel(const std::string& env, const std::string& args) { return runModelOn(env, args, kRodiZoVersion); }

}  // namespace rttest
