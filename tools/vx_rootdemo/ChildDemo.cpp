// child-owner [--wait MS] PROGRAM ARGTEXT: starts PROGRAM as a child application with the
// argument text, prints "child <pid>" once it runs and "answer <text>" with the child's text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RootDemo.h"
#include "infrastructure/ChildApplication.h"

int runChildDemo(int argc, char** argv) {
  int waitMs = ChildApplication::kDefaultWaitMs;
  if (argc >= 2 && std::strcmp(argv[0], "--wait") == 0) {
    waitMs = std::atoi(argv[1]);
    argc -= 2;
    argv += 2;
  }
  if (argc != 2 || waitMs <= 0) {
    std::fprintf(stderr, "usage: vx_rootdemo child-owner [--wait MS] PROGRAM ARGTEXT\n");
    return 2;
  }
  DemoLog log;
  int childPid = -1;
  Vexa::SharedPtr<ChildApplication::Owner::Remote> remote =
      ChildApplication::Owner::start(Path(argv[0]), String(argv[1]), 0, waitMs, &childPid);
  if (!remote) {
    std::fprintf(stderr, "child-owner: %s cannot be started\n", argv[0]);
    return 1;
  }
  std::printf("child %d\n", childPid);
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
