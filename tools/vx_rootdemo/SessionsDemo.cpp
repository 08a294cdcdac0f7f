#include <cstdio>

#include "RootDemo.h"

int runSessionsDemo(int, char**) {
  std::puts("not built");
  return 2;
}
