// vx_display: a display of one double acquisition source of another process. It serves a root
// of its own over HTTP with the object "display", whose field "samples" (Pair<U64,F64>)
// receives the pushed pairs, opens the receiving push connection for that field, asks the
// source process's acquisition service (its method "connectDisplay") for a connection of the
// source at PATH under "acquisitionSources", and configures the connection's sink with the
// display's time per pixel and width. It prints
//   port <P>             once it serves
//   deltaT <n>           for each DELTAT_UPDATE: the sink's "deltaT", read back
//   pair <time> <value>  for each pair received
// and ends on SIGTERM or SIGINT.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/object/PushConnectionsManager.h"
#include "framework/object/Settings.h"
#include "framework/object/System.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "hostpeer/FreePorts.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/NodeRootPort.h"
#include "network/HttpServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"

namespace {

const char* const kUsage =
    "usage: vx_display --source HOST:PORT PATH --configure TIME_PER_PIXEL PIXELS [--port P]\n"
    "  --source HOST:PORT PATH           the source process's HTTP address and the source's path\n"
    "                                    under \"acquisitionSources\" (a double source)\n"
    "  --configure TIME_PER_PIXEL PIXELS the display's time per pixel (microseconds, 1 and up)\n"
    "                                    and width in pixels (0 to 1000000)\n"
    "  --port P                          this display's HTTP port (default: the settings';\n"
    "                                    0: a free one)\n"
    "Prints \"port <P>\", then \"deltaT <n>\" per DELTAT_UPDATE and \"pair <time> <value>\" per pair,\n"
    "until SIGTERM.\n";

std::mutex gOut;
std::atomic<Natural> gPushId{~Natural(0)};
std::string gSinkName;

class Display : public Object {
 public:
  using Sample = Pair<U64, F64>;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Display, Object>::build("VxDisplay", [](auto& b) {
      Field* f = b.template virtualField<Sample>("samples");
      f->setCustomGetter(&Display::getLast);
      f->setCustomSetter(new TypedSetter<Sample, Display>(&Display::add));
    });
  }
  Status getLast(Sample& s) {
    std::lock_guard<std::mutex> hold(gOut);
    s = last;
    return STATUS_SUCCESS;
  }
  Status add(const Sample& s) {
    std::lock_guard<std::mutex> hold(gOut);
    last = s;
    std::printf("pair %" PRIu64 " %.17g\n", U64(s.index), s.value);
    std::fflush(stdout);
    return STATUS_SUCCESS;
  }
  Sample last{};
};

// A DELTAT_UPDATE for our connection: the sink's "deltaT" read back and printed.
void onMessage(void*, Natural pushId, Natural type) {
  if (type != PushHeader::Message::DELTAT_UPDATE || pushId != gPushId.load()) return;
  ObjectRef sink(ObjectPtrsManager::getPointer(Name(String(gSinkName.c_str())), ObjectPtrsManager::Protocol::REMOTE));
  double deltaT = -1;
  if (sink.get("deltaT", deltaT) != STATUS_SUCCESS) {
    std::fprintf(stderr, "vx_display: the sink's \"deltaT\" cannot be read\n");
    return;
  }
  std::lock_guard<std::mutex> hold(gOut);
  std::printf("deltaT %.0f\n", deltaT);
  std::fflush(stdout);
}

bool number(const char* text, long long minimum, long long maximum, long long& out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (!*text || *end || errno || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

struct Options {
  std::string at;
  std::string path;
  long long timePerPixel = 0;
  long long pixels = 0;
  long long port = -1;  // -1: the settings' port
};

struct StderrLog : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stderr);
    if (*text && text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
    return STATUS_SUCCESS;
  }
};

int run(const Options& o) {
  if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_display: the framework did not start\n");
    return 1;
  }
  if (o.port > 0) settings().get()->masterNodeHttpPort = Integer(o.port);
  // Another server on that port: said at once, instead of half a minute of registrations there.
  if (NodeRootPort::refuseHeldPort("vx_display", int(settings().get()->masterNodeHttpPort))) return 1;
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(settings().get()->masterNodeHttpPort);
  Root* root = holder ? GlobalRoot::get() : nullptr;
  if (!root || !root->getHttpServer() || !root->getPushConnectionsManager()) {
    std::fprintf(stderr, "vx_display: the root does not serve (no \"Web\" plug-in beside the program?)\n");
    return 1;
  }
  const int port = int(root->getHttpServer()->getPort());
  // Object paths of a serving root start with "/resources/root".
  const String self = String::format("127.0.0.1:%0", Integer(port));
  const String remote(o.at.c_str());
  Display* display = root->createChildObject<Display>(Name("display"));

  ObjectPtr receiver;
  unsigned int pushId = 0;
  Link<Descriptor> type(const_cast<Descriptor*>(DescriptorHelper<Pair<U64, F64>>::getDescriptor()));
  if (root->getPushConnectionsManager()->openConnection(display->getName(), "samples", type, &receiver, &pushId) !=
          STATUS_SUCCESS ||
      !receiver) {
    std::fprintf(stderr, "vx_display: no receiving push connection for \"samples\"\n");
    return 1;
  }
  gPushId.store(pushId);
  PushConnectionsManager::setMessageListener(&onMessage, nullptr);
  std::printf("port %d\n", port);
  std::fflush(stdout);

  ObjectRef service(ObjectPtrsManager::getPointer(Name(remote + "/resources/root/services/DataAcquisition/DataAcquisition"),
                                                  ObjectPtrsManager::Protocol::REMOTE));
  String sinkPath;
  const String receiverName = self + receiver.getName().getObjectPath();
  const String displayName = self + display->getName().getObjectPath();
  int code = 0;
  if (!service || service.call("connectDisplay", String(o.path.c_str()), Name(displayName), String("samples"),
                               receiverName, Natural(pushId), &sinkPath) != STATUS_SUCCESS) {
    std::fprintf(stderr, "vx_display: %s refused a connection of \"%s\"\n", o.at.c_str(), o.path.c_str());
    code = 1;
  } else {
    gSinkName = std::string((remote + sinkPath).get());
    ObjectRef sink(ObjectPtrsManager::getPointer(Name(remote + sinkPath), ObjectPtrsManager::Protocol::REMOTE));
    const U64 duration = U64(o.timePerPixel) * U64(o.pixels);
    if (!sink || sink.call("configure", duration, U32(o.pixels)) != STATUS_SUCCESS) {
      std::fprintf(stderr, "vx_display: the sink %s cannot be configured\n", sinkPath.get());
      code = 1;
    } else {
      Posix::waitStopSignal();
    }
  }
  PushConnectionsManager::setMessageListener(nullptr, nullptr);
  holder = nullptr;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    bool ok = false;
    if (std::strcmp(word, "--source") == 0 && i + 2 < argc) {
      o.at = argv[++i];
      o.path = argv[++i];
      ok = !o.at.empty() && !o.path.empty() && o.at.find(':') != std::string::npos;
    } else if (std::strcmp(word, "--configure") == 0 && i + 2 < argc) {
      ok = number(argv[i + 1], 1, 1000000000000LL, o.timePerPixel) && number(argv[i + 2], 0, 1000000, o.pixels);
      i += 2;
    } else if (std::strcmp(word, "--port") == 0 && i + 1 < argc) {
      ok = number(argv[++i], 0, 65535, o.port);
    }
    if (!ok)
      return Vexa::commandLineError(kUsage, "vx_display: unknown option, or a missing or wrong value: %s", word);
  }
  if (o.at.empty() || o.timePerPixel == 0)
    return Vexa::commandLineError(kUsage, "vx_display: --source and --configure are needed");
  // Port 0 asks for a free one, chosen here: the display's root takes its name from its port.
  if (o.port == 0 && (o.port = hostpeer::freeWindow(1)) <= 0) {
    std::fprintf(stderr, "vx_display: no free port\n");
    return 1;
  }
  Posix::blockStopSignals();
  StderrLog log;
  Log::delegateRegister("stderr", &log);
  Log::enable("stderr", "", Log::WARNING | Log::ERROR);
  const int code = run(o);
  Log::flush();
  Log::delegateUnregister("stderr");
  return code;
}
