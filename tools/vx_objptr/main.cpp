// vx_objptr [--remote|--memory] [--hold MS] NAME OP ARGS... [--|--wait NAME OP ARGS...]...
//   Resolves each NAME through the object-pointer manager (every search but MEMORY by default;
//   --memory asks the shared-memory search only, which this process registers as a root
//   would) and runs OP on the pointer:
//     kind                 prints local, http or shared-memory
//     name                 prints the pointer's full name
//     get FIELD            prints the field's value as text
//     set FIELD VALUE      insert FIELD VALUE      remove FIELD
//     call METHOD ARG...   prints "status S (done|failed)", then "output I: TEXT" per output
//                          (an output is written __output__; I counts the arguments from 0)
//     copy                 prints the JSON of a copy of the object
//     push FIELD COUNT BATCH  pushes the doubles 1 to COUNT in runs of BATCH into FIELD
//   The tool's own objects (the object-server demo's tree) answer the names of port 0, for
//   example 127.0.0.1:0/resources/root/calc. Every pointer and push connection is held until
//   the end of the run; --hold MS then prints "holding" and holds them MS ms longer, or until
//   a line comes on standard input. In place of --, --wait prints "waiting" and, once a line
//   comes on standard input, releases what the steps before it hold and runs the next step.
//   A name on loop-back whose server listens on loop-back only stays on loop-back. A name that
//   resolves to nothing is reported with the reason: nothing listening, no object server, no
//   shared memory served (--memory), or no such object.
//   Exit status 0, 1 when an operation failed (the steps after it up to the next --wait are
//   not run), 2 for a bad command line. Log entries go to stderr at the levels VX_LOG_MASK names.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/object/DeferredDelegates.h"
#include "framework/object/PushConnection.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/serialization/Serializer.h"
#include "network/HttpClient.h"
#include "network/RemoteObjectsManager.h"
#include "network/shm/SharedMemoryObjectsManager.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"
#include "common/LocalServer.h"
#include "vx_objserver/ObjServerTree.h"

namespace {

// One NAME OP ARGS... of the command line; afterLine when --wait stands before it.
struct Step {
  std::string name, op;
  std::vector<std::string> args;
  bool afterLine = false;
};

struct Options {
  bool memory = false;
  int holdMs = 0;
  std::vector<Step> steps;
};

bool number(const std::string& text, long minimum, long maximum, long& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

// Whether the operation takes that many words after it.
bool arityFits(const Step& s) {
  const size_t n = s.args.size();
  if (s.op == "kind" || s.op == "name" || s.op == "copy") return n == 0;
  if (s.op == "get" || s.op == "remove") return n == 1;
  if (s.op == "set" || s.op == "insert") return n == 2;
  if (s.op == "call") return n >= 1;
  if (s.op == "push") {
    long count = 0, batch = 0;
    return n == 3 && number(s.args[1], 0, 100000000, count) && number(s.args[2], 1, 1000000, batch);
  }
  return false;
}

// False with what is wrong in `why`.
bool parse(int argc, char** argv, Options& o, std::string& why) {
  int i = 1;
  bool remote = false;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2]; ++i) {
    if (std::strcmp(argv[i], "--remote") == 0) {
      remote = true;
    } else if (std::strcmp(argv[i], "--memory") == 0) {
      o.memory = true;
    } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      long ms = 0;
      if (!number(argv[++i], 0, 3600000, ms)) return why = std::string("bad --hold: ") + argv[i], false;
      o.holdMs = int(ms);
    } else {
      return why = std::string("unknown or incomplete option: ") + argv[i], false;
    }
  }
  if (remote && o.memory) return why = "--remote and --memory exclude each other", false;
  bool afterLine = false;
  while (i < argc) {
    Step s;
    s.afterLine = afterLine;
    if (i + 1 >= argc) return why = std::string("no operation after ") + argv[i], false;
    s.name = argv[i++];
    s.op = argv[i++];
    while (i < argc && std::strcmp(argv[i], "--") != 0 && std::strcmp(argv[i], "--wait") != 0)
      s.args.emplace_back(argv[i++]);
    afterLine = i < argc && std::strcmp(argv[i], "--wait") == 0;
    // A separator must be followed by another step.
    if (i < argc && ++i == argc) return why = std::string("no step after ") + argv[i - 1], false;
    if (!arityFits(s)) return why = "unknown operation or wrong number of arguments: " + s.op, false;
    o.steps.push_back(std::move(s));
  }
  if (o.steps.empty()) return why = "an object name and an operation are needed", false;
  return true;
}

void print(const String& text) {
  std::fwrite(text.get(), 1, size_t(text.getCount()), stdout);
  std::fputc('\n', stdout);
}

class KindPrinter : public ObjectPtr::SelectorInterface {
 public:
  void onLocal() override { kind = "local"; }
  void onSharedMemory() override { kind = "shared-memory"; }
  void onHttp() override { kind = "http"; }
  const char* kind = "unknown";
};

// The call's arguments: "__output__" makes an output, anything else an input. A local
// method reads its arguments in place as its own parameter types, so they are made from its
// signature; the transports send texts and take any typed argument.
class CallArguments {
 public:
  CallArguments(const Object* local, const String& method, const std::vector<std::string>& words)
      : texts(words.size()) {
    const Method* bound = nullptr;
    if (local && local->getDescriptor()) bound = local->getDescriptor()->getMethod(method);
    for (size_t i = 0; i < words.size(); ++i) {
      const bool output = words[i] == "__output__";
      if (!output) texts[i] = String(words[i].c_str());
      const Argument* made = nullptr;
      if (local) {
        if (!bound || Integer(i) >= bound->getArguments().getCount()) continue;
        made = bound->getArguments()[Integer(i)]->createArgument(texts[i]);
      } else if (output) {
        made = new TypedArgumentPointer<String>(&texts[i]);
      } else {
        made = new TypedArgumentValue<String>(texts[i]);
      }
      if (made) list.pushBackItem(made);
    }
    complete = local ? bound && bound->getArguments().getCount() == Integer(words.size()) : true;
    complete = complete && list.getCount() == Integer(words.size());
  }
  ~CallArguments() {
    for (const Argument* a : list) delete a;
  }

  std::vector<String> texts;
  List<const Argument*> list;
  bool complete = false;
};

bool runCall(ObjectPtr::Interface& target, const Step& s) {
  const String method(s.args[0].c_str());
  const std::vector<std::string> words(s.args.begin() + 1, s.args.end());
  CallArguments arguments(target.getLocalReference(), method, words);
  if (!arguments.complete) {
    std::fprintf(stderr, "vx_objptr: %s has no method %s of %zu arguments\n", s.name.c_str(), method.get(),
                 words.size());
    return false;
  }
  Status status = target.callMethod(method, arguments.list);
  std::printf("status %d (%s)\n", int(status), status == STATUS_FAILURE ? "failed" : "done");
  for (Integer i = 0; i < arguments.list.getCount(); ++i) {
    if (arguments.list[i]->isValue()) continue;
    String text;
    arguments.list[i]->serialize(false, text);
    std::printf("output %d: ", int(i));
    print(text);
  }
  return status != STATUS_FAILURE;
}

// The object at the link value, when it is one.
const Object* linkedObject(const Instance& link) {
  if (!link.instance || !link.descriptor || !link.descriptor->isLink()) return nullptr;
  Instance target = static_cast<const ReferencedItemBaseDescriptor*>(link.descriptor)->getReferencedItem(link.instance);
  if (!target.instance || !target.descriptor || !target.descriptor->isADescriptor(Object::getClassDescriptor()))
    return nullptr;
  return static_cast<const Object*>(target.instance);
}

// The object and every object reachable from it through its link fields and lists of links,
// once each.
void collectLinked(const Object* object, std::vector<const Object*>& found) {
  if (!object || std::find(found.begin(), found.end(), object) != found.end()) return;
  found.push_back(object);
  void* self = const_cast<Object*>(object);
  for (Descriptor::Accessor a = object->getDescriptor()->getBegin(); !a.isAtEnd(); ++a) {
    const Field* field = *a;
    const Descriptor* type = field->getType();
    if (!type || field->isVirtualField()) continue;
    Instance value(field->getInstance(self), type);
    if (type->isLink()) {
      collectLinked(linkedObject(value), found);
    } else if (type->isArray()) {
      StoredEnumerator<Instance> items;
      type->getEnumerable(items, value);
      Instance item;
      while (!items.isEmpty() && items->getNext(item)) collectLinked(linkedObject(item), found);
    }
  }
}

bool runCopy(ObjectPtr::Interface& target) {
  ObjectPtr copy;
  if (target.getCopyFromRemote(&copy) == STATUS_FAILURE) return false;
  Vexa::SharedPtr<ObjectPtr::Interface> made = *copy;
  const Object* object = made ? made->getLocalReference() : nullptr;
  if (!object) {
    std::fprintf(stderr, "vx_objptr: the copy could not be read\n");
    return false;
  }
  // The reply of a GET of the object in the json format with its linked objects inline.
  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON);
  serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_INLINE);
  String text;
  StringStream stream(&text, 1024);
  Status saved = serializer.save(Instance(const_cast<Object*>(object), object->getDescriptor()), &stream, nullptr);
  // The copy and the linked objects decoded inline with it belong to no tree: this run
  // deletes them.
  std::vector<const Object*> copies;
  collectLinked(object, copies);
  copy = ObjectPtr();
  made = Vexa::SharedPtr<ObjectPtr::Interface>();
  for (const Object* one : copies)
    if (!one->getRoot()) delete const_cast<Object*>(one);
  if (saved == STATUS_FAILURE) return false;
  print(text);
  return true;
}

// The connection is kept in `held` until the end of the run.
bool runPush(ObjectPtr::Interface& target, const Step& s, std::vector<Vexa::SharedPtr<PushConnection>>& held) {
  const Descriptor* type = DescriptorHelper<F64>::getDescriptor();
  Vexa::SharedPtr<PushConnection> connection(target.openPushConnection(String(s.args[0].c_str()), type));
  if (!connection) {
    std::fprintf(stderr, "vx_objptr: no push connection to %s of %s\n", s.args[0].c_str(), s.name.c_str());
    return false;
  }
  held.push_back(connection);
  const long count = std::strtol(s.args[1].c_str(), nullptr, 10);
  const long batch = std::strtol(s.args[2].c_str(), nullptr, 10);
  std::vector<F64> run;
  for (long first = 1; first <= count; first += batch) {
    run.clear();
    for (long v = first; v <= count && v < first + batch; ++v) run.push_back(F64(v));
    if (connection->pushData(InstanceList(run.data(), Integer(sizeof(F64)), Integer(run.size()), type)) ==
        STATUS_FAILURE) {
      std::fprintf(stderr, "vx_objptr: the push of the run from %ld failed\n", first);
      return false;
    }
  }
  return true;
}

bool runStep(ObjectPtr::Interface& target, const Step& s, std::vector<Vexa::SharedPtr<PushConnection>>& connections) {
  const String field(s.args.empty() ? "" : s.args[0].c_str());
  String value(s.args.size() < 2 ? "" : s.args[1].c_str());
  if (s.op == "kind") {
    KindPrinter selector;
    target.selectInterface(&selector);
    std::printf("%s\n", selector.kind);
    return true;
  }
  if (s.op == "name") {
    print(target.getName().getFullName());
    return true;
  }
  if (s.op == "get") {
    String text;
    if (target.getValue(field, Instance(&text, getStringDescriptor())) == STATUS_FAILURE) return false;
    print(text);
    return true;
  }
  if (s.op == "set") return target.setValue(field, Instance(&value, getStringDescriptor())) != STATUS_FAILURE;
  if (s.op == "insert") return target.insertItem(field, Instance(&value, getStringDescriptor())) != STATUS_FAILURE;
  if (s.op == "remove") return target.removeItem(field) != STATUS_FAILURE;
  if (s.op == "call") return runCall(target, s);
  if (s.op == "copy") return runCopy(target);
  return runPush(target, s, connections);
}

// Waits for a line on standard input, at most ms (forever when negative); true when one came.
// At the end of the input it waits the rest of the time.
bool lineOnInput(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = -1;
    if (ms >= 0) {
      left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, left) <= 0) continue;
    char c = 0;
    if (::read(0, &c, 1) != 1) {
      if (ms < 0) return false;
      std::this_thread::sleep_for(until - std::chrono::steady_clock::now());
      return false;
    }
    if (c == '\n') return true;
  }
}

// Prints the line a driving process waits for before it acts.
void announce(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// "object not found: NAME", and why when the server is on this machine: nothing listens at
// its port, no object server answers there, it serves no shared memory (when only that search
// was asked), or it has no such object. Other hosts are not asked again.
std::string whyNotFound(const std::string& text, bool memory) {
  const std::string missing = "object not found: " + text;
  const Name name{String(text.c_str())};
  const String ownerHost = name.getOwnerHost();
  const std::string host(ownerHost.get(), size_t(ownerHost.getCount()));
  const int port = name.getOwnerHostPort();
  if (host.empty() || port == 0) return missing;
  const bool loopback = tools::isLoopbackHost(host);
  if (!loopback && !NetworkInterfaceManager::edit().isThisMachine(ownerHost))
    return memory ? missing + " (shared memory reaches this machine only)" : missing;
  const std::string at = host + ":" + std::to_string(port);
  if (!tools::accepts(loopback ? "127.0.0.1" : host, port)) return missing + " (nothing listens at " + at + ")";
  auto remote = [&](const char* path) {
    return ObjectPtrsManager::getPointer(Name(String::format("%0/resources/root%1", String(at.c_str()), path)),
                                         ObjectPtrsManager::Protocol::REMOTE);
  };
  const std::string server = "the server at port " + std::to_string(port);
  if (!*remote("")) return missing + " (no object server answers at " + at + ")";
  if (memory && !*remote("/shared_memory"))
    return missing + " (" + server + " answers but serves no shared memory (start it with --shm))";
  if (!*ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::REMOTE))
    return missing + " (" + server + " answers, but has no such object)";
  if (memory) return missing + " (" + server + " serves shared memory, but no connection to it could be made)";
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  // Failures are reported in this program's own words; the log's trace only when asked.
  Log::setDefaultStderrLevels(0);
  static const char* const kUsage =
      "usage: vx_objptr [--remote|--memory] [--hold MS] NAME OP ARGS... [--|--wait NAME OP ARGS...]...\n"
      "  OP: kind | name | get FIELD | set FIELD VALUE | insert FIELD VALUE | remove FIELD |\n"
      "      call METHOD ARG... (outputs as __output__) | copy | push FIELD COUNT BATCH\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options o;
  std::string why;
  if (!parse(argc, argv, o, why)) return Vexa::commandLineError(kUsage, "vx_objptr: %s", why.c_str());
  NetworkInterfaceManager::edit().initialize();
  for (const Step& s : o.steps) {
    const Name name{String(s.name.c_str())};
    const String host = name.getOwnerHost();
    if (tools::isLoopbackHost(std::string(host.get(), size_t(host.getCount()))) &&
        tools::keepLoopbackNamesFor(name.getOwnerHostPort()))
      break;
  }

  int result = 0;
  // The root's queue of deferred calls, handed to the shared-memory communications. It
  // outlives every pointer: the search keeps placeholders of unreachable peers for good.
  DeferredDelegates delegates;
  if (delegates.startAutoProcessing() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_objptr: the deferred calls cannot be processed\n");
    return 1;
  }
  {
    // The root clears the searches when it is made: the others are registered after it.
    const String own = NetworkInterfaceManager::edit().getFirstPublicIp(false);
    auto root = std::make_unique<RootObjects>(String::format("%0:0/resources/root", own));
    ObjServer::Tree tree(*root);
    RemoteObjectsManager::registerSearch();
    SharedMemoryObjectsManager::registerSearch(root->getName().getOwnerHost(), &delegates);
    const ObjectPtrsManager::Protocol::Type mask =
        o.memory ? ObjectPtrsManager::Protocol::MEMORY : ObjectPtrsManager::Protocol::ALL;
    std::vector<ObjectPtr> held;
    std::vector<Vexa::SharedPtr<PushConnection>> connections;
    bool skipping = false;
    for (const Step& s : o.steps) {
      if (s.afterLine) {
        announce("waiting");
        lineOnInput(-1);
        connections.clear();
        held.clear();
        skipping = false;
      }
      if (skipping) continue;
      ObjectPtr pointer = ObjectPtrsManager::getPointer(Name(String(s.name.c_str())), mask);
      Vexa::SharedPtr<ObjectPtr::Interface> target = *pointer;
      if (!target) {
        std::fprintf(stderr, "vx_objptr: %s\n", whyNotFound(s.name, o.memory).c_str());
        result = 1;
        skipping = true;
        continue;
      }
      held.push_back(pointer);
      HttpClient::clearLastRefusal();
      if (!runStep(*target, s, connections)) {
        // The server's refusal says why, where the step went over HTTP.
        const String why = HttpClient::lastRefusal();
        std::fprintf(stderr, "vx_objptr: %s %s failed%s%s\n", s.name.c_str(), s.op.c_str(), why.isEmpty() ? "" : ": ",
                     why.get());
        result = 1;
        skipping = true;
      }
      std::fflush(stdout);
    }
    std::fflush(stdout);
    if (o.holdMs > 0) {
      announce("holding");
      lineOnInput(o.holdMs);
    }
    connections.clear();
    held.clear();
    root->deleteAllObjects();
  }
  delegates.stopAutoProcessing();
  NetworkInterfaceManager::edit().cleanup();
  return result;
}
