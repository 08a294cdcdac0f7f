// The companion executable of the test driver: a few lines on standard output, then it ends.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("companion of %s\n", argc > 1 ? argv[argc - 1] : "nothing");
  std::printf("an ERROR occurred\n\nall fine\n");
  return 0;
}
