#pragma once
// The object-pointer tool (vx_objptr) as a process of a test: run to its end, bounded in
// time, with every name of loop-back kept on loop-back.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool of the build's bin folder with the given arguments (shell words); its
// exit status (-1 when it did not end by itself) and its two outputs.
inline ToolRun runTool(const std::string& tool, const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("VX_BINARY_DIR");
  char tmpl[] = "/tmp/vx_e2e_tool_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string cmd = env + " timeout -k 5 120 " + std::string(bin ? bin : ".") + "/bin/" + tool + " " + args +
                          " > " + dir + "/out 2> " + dir + "/err";
  int st = std::system(cmd.c_str());
  ToolRun run{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
  std::system(("rm -rf " + dir).c_str());
  return run;
}

// The pointer tool: the names of 127.0.0.1 stay on it instead of becoming the machine's
// first public address.
inline ToolRun objptr(const std::string& args) { return runTool("vx_objptr", args, "VX_PUBLIC_IPS=127.0.0.1"); }

}  // namespace e2e
