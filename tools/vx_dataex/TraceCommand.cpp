// vx_dataex trace: a test exchanger whose step operations print their names, driven for a
// number of steps in the order the manager uses, with test connections that copy one double
// each and print their transfers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/ConfigFile.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

const char* const kUsage =
    "  vx_dataex trace [--in N] [--out M] [--steps S] [--monitoring] [--virtual-io] [--wait-us U] [--e2e]\n"
    "                  [--config FILE]\n"
    "      runs S steps (3) of an exchanger with N input (3) and M output (2) connections,\n"
    "      printing each exchanger operation and transfer; --e2e adds a connection to a\n"
    "      second exchanger \"peer\"; --wait-us makes each wait for input sleep U us;\n"
    "      --config initialises the exchanger from a configuration (.json or .vexa)\n";

// The step being driven, for the printed lines.
int currentStep = 0;

Vexa::ExchangerId idOf(const char* name) {
  Vexa::ExchangerId id;
  id.pushBackItem("trace");
  id.pushBackItem(name);
  return id;
}

class TraceExchanger : public Vexa::SyncExchanger {
 public:
  TraceExchanger(const char* prefix, long waitUs) : SyncExchanger(idOf(prefix[0] ? prefix : "trace")), prefix(prefix), waitUs(waitUs) {}

  void beginNextStep() override { print("beginNextStep"); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup* group) override {
    print("waitUntilReceiveDone", group);
    if (waitUs > 0) {
      timespec pause{waitUs / 1000000, (waitUs % 1000000) * 1000};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
  }
  void readyToReceive(Vexa::ConnectionGroup* group) override { print("readyToReceive", group); }
  void waitUntilSendDone(Vexa::ConnectionGroup* group) override { print("waitUntilSendDone", group); }
  void readyToSend(Vexa::ConnectionGroup* group) override { print("readyToSend", group); }
  void afterIO() override { print("afterIO"); }
  // Its I/O is only printed, so it can always run without it.
  bool isVirtualIOModeSupported() const override { return true; }

 private:
  void print(const char* operation, Vexa::ConnectionGroup* group = nullptr) {
    const char* direction = !group ? "" : group == &mInputGroup ? " in" : group == &mOutputGroup ? " out" : " other";
    std::printf("%d %s%s%s\n", currentStep, prefix, operation, direction);
  }
  const char* prefix;  // "" or "peer "
  long waitUs;
};

class TraceConnection : public Vexa::Connection {
 public:
  TraceConnection(Vexa::ConnectionGroup& group, const char* direction, int index, double value)
      : Connection(group), direction(direction), index(index), source(value) {}
  void transfer() override {
    destination = source;
    std::printf("%d transfer %s %d\n", currentStep, direction, index);
  }

 private:
  const char* direction;
  int index;
  double source;
  double destination = 0.0;
};

class TraceExchangerConnection : public Vexa::ExchangerToExchangerConnection {
 public:
  using ExchangerToExchangerConnection::ExchangerToExchangerConnection;
  const Descriptor* getValueDescriptor() const override { return nullptr; }
  void transfer() override {
    destination = source;
    std::printf("%d transfer e2e\n", currentStep);
  }

 private:
  double source = 1.0;
  double destination = 0.0;
};

struct ConnectionRelease {
  template <class T>
  void operator()(T* connection) const {
    delete connection;
  }
};

// A whole decimal number between low and high, else false.
bool parseCount(const char* text, long low, long high, long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno || *end || value < low || value > high) return false;
  out = value;
  return true;
}

int wrongArgument(const char* format, const char* argument) {
  return Vexa::commandLineError(vx_dataex::programUsage(), format, argument);
}

int runTrace(int argc, char** argv) {
  long inputs = 3, outputs = 2, steps = 3, waitUs = 0;
  bool monitoring = false, virtualIO = false, e2e = false;
  const char* configFile = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    long* number = nullptr;
    long high = 0;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return Vexa::commandLineHelp(kUsage);
    else if (!std::strcmp(a, "--monitoring")) monitoring = true;
    else if (!std::strcmp(a, "--virtual-io")) virtualIO = true;
    else if (!std::strcmp(a, "--e2e")) e2e = true;
    else if (!std::strcmp(a, "--config")) {
      if (i + 1 >= argc) return wrongArgument("vx_dataex trace: %s needs a FILE", a);
      configFile = argv[++i];
    }
    else if (!std::strcmp(a, "--in")) number = &inputs, high = 100000;
    else if (!std::strcmp(a, "--out")) number = &outputs, high = 100000;
    else if (!std::strcmp(a, "--steps")) number = &steps, high = 1000000;
    else if (!std::strcmp(a, "--wait-us")) number = &waitUs, high = 10000000;
    else return wrongArgument("vx_dataex trace: unknown argument \"%s\"", a);
    if (number) {
      if (i + 1 >= argc) return wrongArgument("vx_dataex trace: %s needs a number", a);
      if (!parseCount(argv[i + 1], 0, high, *number))
        return wrongArgument("vx_dataex trace: not a count in range: \"%s\"", argv[i + 1]);
      ++i;
    }
  }

  vx_dataex::StderrLog log;
  TraceExchanger exchanger("", waitUs);
  TraceExchanger peer("peer ", 0);
  // The configuration decides first; the options add to it.
  if (configFile) {
    Vexa::SyncExchangerConfig* config = vx_dataex::readConfiguration("trace", configFile);
    if (!config) return 1;
    const Status initialized = exchanger.initialize(nullptr, config);
    vx_dataex::deleteConfiguration(config);
    if (initialized != STATUS_SUCCESS) {
      std::fprintf(stderr, "vx_dataex trace: %s: the exchanger refused the configuration\n", configFile);
      return 1;
    }
  }
  for (TraceExchanger* e : {&exchanger, &peer}) {
    if (monitoring) e->mMonitoring = true;
    if (virtualIO) e->mVirtualIOActive = true;
  }
  std::vector<std::unique_ptr<TraceConnection, ConnectionRelease>> in, out;
  for (long k = 0; k < inputs; ++k) {
    in.emplace_back(new TraceConnection(exchanger.mInputGroup, "in", int(k), double(k)));
    if (!in.back()) return std::fprintf(stderr, "vx_dataex trace: out of memory\n"), 1;
    in.back()->increment();
  }
  for (long k = 0; k < outputs; ++k) {
    out.emplace_back(new TraceConnection(exchanger.mOutputGroup, "out", int(k), double(k)));
    if (!out.back()) return std::fprintf(stderr, "vx_dataex trace: out of memory\n"), 1;
    out.back()->increment();
  }
  // The trace exchanger's value goes to the peer: the peer receives it through its output
  // group, the trace exchanger provides it through its input group.
  std::unique_ptr<TraceExchangerConnection, ConnectionRelease> link;
  if (e2e) {
    link.reset(new TraceExchangerConnection(peer.mOutputGroup, exchanger.mInputGroup));
    if (!link) return std::fprintf(stderr, "vx_dataex trace: out of memory\n"), 1;
  }

  for (currentStep = 1; currentStep <= steps; ++currentStep) {
    exchanger.callBeginNextStep();
    if (e2e) peer.callBeginNextStep();
    for (auto& c : in) c->pullFromSyncExchanger();
    for (auto& c : out) c->pushToSyncExchanger();
    if (link) link->executeTransfer();
    exchanger.callAfterIO();
    if (e2e) peer.callAfterIO();
  }

  std::printf("groups in size=%u count=%u out size=%u count=%u\n", exchanger.mInputGroup.mSize,
              exchanger.mInputGroup.mCount, exchanger.mOutputGroup.mSize, exchanger.mOutputGroup.mCount);
  if (exchanger.mMonitoring) {
    for (int i = 0; i < RTMethod::Count; ++i) {
      const char* name = Vexa::SyncExchangerMonitoring::RT_METHOD_NAMES[i];
      String id = String(Vexa::SyncExchangerMonitoring::RT_METHOD_DATAPOINT_PREFIX) + "/" + name;
      Vexa::DataPoint::QueryResult point = exchanger.getDataPoint(id, Vexa::InOrOut::OUTPUT);
      if (!point.isFound()) {
        std::fprintf(stderr, "vx_dataex trace: no monitoring data point \"%s\"\n", id.get());
        return 1;
      }
      std::printf("monitor %s %llu\n", name, static_cast<unsigned long long>(*point.value.get<U64>()));
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

vx_dataex::DataexCommand traceCommand("trace", kUsage, runTrace);

}  // namespace
