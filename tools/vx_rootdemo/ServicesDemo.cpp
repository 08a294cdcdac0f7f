#include <cstdio>

#include "RootDemo.h"

int runServicesDemo(int, char**) {
  std::puts("not built");
  return 2;
}
