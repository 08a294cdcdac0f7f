// child-owner [--wait MS] PROGRAM ARGTEXT: starts PROGRAM as a child application with the
// argument text, prints "child <pid>" once it runs and "answer <text>" with the child's text.
// child-owner --adopted [--wait MS]: adopts a child that runs already, meeting it through the
// machine's shared values, and prints "owner <its own pid>" then "answer <text>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RootDemo.h"
#include "infrastructure/ChildApplication.h"

int runChildDemo(int argc, char** argv) {
  int waitMs = ChildApplication::kDefaultWaitMs;
  bool adopted = false;
  for (;;) {
    if (argc >= 2 && std::strcmp(argv[0], "--wait") == 0) {
      waitMs = std::atoi(argv[1]);
      argc -= 2;
      argv += 2;
    } else if (argc >= 1 && std::strcmp(argv[0], "--adopted") == 0) {
      adopted = true;
      argc -= 1;
      argv += 1;
    } else {
      break;
    }
  }
  if (argc != (adopted ? 0 : 2) || waitMs <= 0) return demoUsage("child-owner: wrong arguments");
  DemoLog log;
  Vexa::SharedPtr<ChildApplication::Owner::Remote> remote;
  if (adopted) {
    remote = ChildApplication::Owner::start(waitMs);
    std::printf("owner %d\n", int(::getpid()));
  } else {
    int childPid = -1;
    remote = ChildApplication::Owner::start(Path(argv[0]), String(argv[1]), 0, waitMs, &childPid);
    if (!remote) {
      std::fprintf(stderr, "child-owner: %s cannot be started\n", argv[0]);
      return 1;
    }
    std::printf("child %d\n", childPid);
  }
  std::fflush(stdout);
  String text;
  if (remote->waitRemoteServer(text) == STATUS_FAILURE) {
    std::fprintf(stderr, "child-owner: no answer from the child\n");
    return 1;
  }
  std::printf("answer %.*s\n", int(text.getCount()), text.get());
  std::fflush(stdout);
  return 0;
}
