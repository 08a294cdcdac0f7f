// ssn_run FILE.ssn --inputs IN.csv --out OUT.csv [--steps N]
// Runs the solver block of FILE.ssn on the S-function host, one model step per row of IN.csv:
// after a header, each row is the time (not used) and then the values of input port 0 and of
// input port 1 in order. OUT.csv gets a header "time,y1,..." and, per step, the step's time
// and output port 0. At most N steps (all rows by default).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "simulink/SfunctionHost.h"
#include "system/core/CommandLine.h"
#include "ssn/StructureFile.h"
#include "ssn/block/ssn_sfun_v1.h"

namespace {
const char* const kUsage = "usage: ssn_run FILE.ssn --inputs IN.csv --out OUT.csv [--steps N]\n";

int usage(const char* what, const char* arg = "") { return Vexa::commandLineError(kUsage, "ssn_run: %s%s", what, arg); }

// The values of one CSV row; false when a field is not a number.
bool parseRow(const std::string& line, std::vector<double>& out) {
  out.clear();
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(field.c_str(), &end);
    if (errno || end == field.c_str()) return false;
    out.push_back(v);
  }
  return true;
}

// The network's own step (the sample time of its first group, which every group shares), read
// from the file's init section in the current folder; 0 when the file does not give one.
double fileStep(const std::string& path) {
  SsnContext ctx;
  ctx.path = path.c_str();
  LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  if (!ld) return 0;
  double step = 0;
  if (Zq_LoadDataInitFromFile(&ctx, ld) == 0) step = ld->SPS.VEXAssn.dims[0][5];
  Zq_FreeStruct(ld);
  std::free(ld);
  return step > 0 ? step : 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return usage("no structure file given");
  std::string file = argv[1], inputs, outputs;
  long maxSteps = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--inputs" && i + 1 < argc) inputs = argv[++i];
    else if (a == "--out" && i + 1 < argc) outputs = argv[++i];
    else if (a == "--steps" && i + 1 < argc) {
      char* end = nullptr;
      maxSteps = std::strtol(argv[++i], &end, 10);
      if (*end || maxSteps < 0) return usage("not a step count: ", argv[i]);
    } else return usage("unknown or incomplete argument: ", argv[i]);
  }
  const size_t dot = file.rfind(".ssn");
  if (dot == std::string::npos || dot + 4 != file.size()) return usage("not a .ssn file: ", file.c_str());
  if (inputs.empty() || outputs.empty()) return usage("--inputs and --out are both needed");
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "ssn_run: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  FILE* in = std::fopen(inputs.c_str(), "r");
  if (!in) {
    std::fprintf(stderr, "ssn_run: cannot open %s: %s\n", inputs.c_str(), std::strerror(errno));
    return 1;
  }
  // The block finds its file as "<path>.ssn" in the current folder.
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string path = file.substr(slash == std::string::npos ? 0 : slash + 1, dot - (slash + 1));
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "ssn_run: cannot enter %s: %s\n", folder.c_str(), std::strerror(errno));
    std::fclose(in);
    return 1;
  }
  // The host steps at the network's step, so that ssGetT and the time column are the model's.
  const double h = fileStep(path);
  if (h <= 0) {
    std::fprintf(stderr, "ssn_run: %s gives no time step\n", file.c_str());
    return 1;
  }
  Vexa::SfunctionHost host(h);
  Vexa::SfunctionHost::ChildSpec child;
  child.name = "State-Space";
  child.path = path.c_str();
  child.registration = ssn_sfun_v1;
  child.params = {{1, 1, {0.0}}, {1, 1, {0.0}}};
  SimStruct* S = host.addChild(child);
  if (!host.errorStatus()) host.start();
  if (chdir(cwd) != 0) return 1;
  if (host.errorStatus()) {
    std::fprintf(stderr, "ssn_run: %s", host.errorStatus());
    host.terminate();
    return 1;
  }
  // The output is made only once there is something to write: a run that cannot start leaves
  // no empty file behind.
  FILE* out = std::fopen(outputs.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "ssn_run: cannot open %s: %s\n", outputs.c_str(), std::strerror(errno));
    host.terminate();
    return 1;
  }
  const int w0 = ssGetInputPortWidth(S, 0), w1 = ssGetNumInputPorts(S) > 1 ? ssGetInputPortWidth(S, 1) : 0;
  const int wy = ssGetOutputPortWidth(S, 0);
  std::fprintf(out, "time");
  for (int i = 0; i < wy; ++i) std::fprintf(out, ",y%d", i + 1);
  std::fprintf(out, "\n");
  std::string line;
  std::vector<double> row;
  char buffer[65536];
  int rc = 0;
  long k = 0;
  bool header = true;
  while ((maxSteps < 0 || k < maxSteps) && std::fgets(buffer, sizeof buffer, in)) {
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    if (!parseRow(line, row) || int(row.size()) != 1 + w0 + w1) {
      std::fprintf(stderr, "ssn_run: row %ld needs time and %d numbers\n", k + 1, w0 + w1);
      rc = 1;
      break;
    }
    std::memcpy(host.input(0, 0), row.data() + 1, sizeof(double) * size_t(w0));
    if (w1) std::memcpy(host.input(0, 1), row.data() + 1 + w0, sizeof(double) * size_t(w1));
    host.outputs();
    const double* y = ssGetOutputPortRealSignal(S, 0);
    std::fprintf(out, "%.9g", double(k) * h);
    for (int i = 0; i < wy; ++i) std::fprintf(out, ",%.17g", y[i]);
    std::fprintf(out, "\n");
    host.update();
    ++k;
  }
  host.terminate();
  std::fclose(in);
  if (std::fclose(out) != 0) rc = 1;
  return rc;
}
