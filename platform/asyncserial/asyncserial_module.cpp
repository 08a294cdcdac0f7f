// Stand-in of the serial driver's module scripts: prints what it would do and succeeds.
#include <cstdio>
#include <cstring>

int main(int, char** argv) {
  const char* name = std::strrchr(argv[0], '/');
  std::printf("%s: no serial driver on this machine, nothing to do\n", name ? name + 1 : argv[0]);
  return 0;
}
