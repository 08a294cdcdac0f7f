// vx_child ARG... OWNER_PID GUID: a child application as its owner starts it. It serves a root
// of its own (settings.json beside it), names its "child_application" server there, answers
// the owner with the server's address through the segment and event named after the GUID,
// and runs until the server is told "stop" or the owner ends. It prints "args <its
// arguments>" and "port N" on standard output.
//
// vx_child --adopted [--wait MS]: a child started by other means. It reads its owner's process
// id from the machine's shared values (waiting up to MS, 15000 by default) and answers there
// with the same address; then it runs as above.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include "framework/object/Settings.h"
#include "infrastructure/ChildApplication.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Root.h"
#include "infrastructure/SharedDebugger.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "framework/object/System.h"
#include "network/HttpServer.h"

namespace {
// A GUID's text: hexadecimal digits and dashes, as the owner makes it. Anything else is not
// used to name a segment.
bool isGuidText(const char* text) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > 64) return false;
  for (size_t i = 0; i < n; ++i)
    if (!(std::isxdigit(static_cast<unsigned char>(text[i])) || text[i] == '-')) return false;
  return true;
}

// Writes [u32 n][n bytes] into the owner's segment and signals its event.
bool answer(const char* guid, const String& text) {
  if (unsigned(text.getCount()) > ChildApplication::kMaxAnswer) return false;
  SharedMemory memory;
  memory.createName(String(guid));
  if (memory.doOpen(ChildApplication::kSegmentSize) == STATUS_FAILURE) return false;
  const uint32_t n = uint32_t(text.getCount());
  auto* base = static_cast<unsigned char*>(memory.getMemoryPtr());
  std::memcpy(base + 4, text.get(), n);
  std::memcpy(base, &n, sizeof n);
  memory.close();
  NamedEvent event(ChildApplication::getNamedEventName(Guid(String(guid))), false);
  return event.setSignal() == STATUS_SUCCESS;
}

struct ErrorLog : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stderr);
    if (*text && text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
    return STATUS_SUCCESS;
  }
};

// A bound no process id of this machine reaches.
constexpr long kMaxProcessId = 0x3fffffff;

// The owner's id from the words; 0 when they are not an owner's process id.
long ownerIdOf(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long id = std::strtol(text, &end, 10);
  return errno || end == text || *end || id <= 0 || id > kMaxProcessId ? 0 : id;
}

const char* const kUsage = "usage: vx_child ARG... OWNER_PID GUID\n       vx_child --adopted [--wait MS]\n";

int usage(const char* what) { return Vexa::commandLineError(kUsage, "vx_child: %s", what); }
}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return usage("an owner's process id and a GUID, or --adopted, are needed");
  const bool adopted = std::strcmp(argv[1], "--adopted") == 0;
  int waitMs = ChildApplication::kDefaultWaitMs;
  long owner = 0;
  const char* guid = nullptr;
  if (adopted) {
    if (argc == 4 && std::strcmp(argv[2], "--wait") == 0) {
      waitMs = std::atoi(argv[3]);
      if (waitMs <= 0) return usage("--wait needs a positive number of milliseconds");
    } else if (argc != 2) {
      return usage("--adopted takes only --wait MS");
    }
  } else {
    if (argc < 3) return usage("an owner's process id and a GUID are needed");
    owner = ownerIdOf(argv[argc - 2]);
    guid = argv[argc - 1];
    if (owner == 0 || !isGuidText(guid)) return usage("the last two arguments are not an owner's process id and a GUID");
  }
  std::string seen;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) seen += ' ';
    seen += argv[i];
  }
  std::printf("args %s\n", seen.c_str());
  std::fflush(stdout);

  ErrorLog log;
  Log::delegateRegister("stderr", &log);
  Log::enable("stderr", "", Log::INFO | Log::WARNING | Log::ERROR);
  int code = 1;
  if (adopted) {
    // The owner shares its id as the text of an integer; anything else is no owner.
    int shared = 0;
    if (SharedDebugger::getSharedValue(String(ChildApplication::kClientValue), shared, waitMs) == STATUS_SUCCESS &&
        shared > 0 && shared <= kMaxProcessId)
      owner = shared;
    else
      std::fprintf(stderr, "vx_child: no owner's process id in the shared values\n");
  }
  if (owner == 0) {
    // Nothing to serve.
  } else if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_child: the framework did not start (settings.json beside the executable)\n");
  } else {
    Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(settings().get()->masterNodeHttpPort);
    Root* root = holder ? GlobalRoot::get() : nullptr;
    const int port = root && root->getHttpServer() ? root->getHttpServer()->getPort() : -1;
    if (port > 0) {
      auto* server = root->createChildObject<ChildApplication::Server>(Name("child_application"),
                                                                       Posix::ProcessId(owner));
      String text("http://127.0.0.1:");
      text.append(std::to_string(port).c_str());
      text.append("/resources/root/child_application");
      std::printf("port %d\n", port);
      std::fflush(stdout);
      bool answered = true;
      if (adopted)
        SharedDebugger::shareStringValue(String(ChildApplication::kServerValue), text);
      else
        answered = answer(guid, text);
      if (answered) {
        code = ChildApplication::runMain(server);
      } else {
        std::fprintf(stderr, "vx_child: the owner's segment or event cannot be opened\n");
        server->unregisterFromRoot();
        delete server;
      }
    }
    holder = nullptr;
  }
  Log::flush();
  Log::delegateUnregister("stderr");
  return code;
}
