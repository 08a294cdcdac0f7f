// A three-level property tree written to the log, whose entries go to standard output.
//   memento_print            the tree printed with the title keys "name" and "id"
//   memento_print crc FILE.. per file: its size, the CRC-32 of its bytes in one call, the
//                            same fed in uneven pieces to a running CRC-32; then the
//                            tree's checksum
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/object/Memento.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"

namespace {

struct ToStdout : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stdout);
    return STATUS_SUCCESS;
  }
};

// plant {path, type}
//   pump {direction, name, type}
//     motor {name, speed}
//     (untitled) {rating, unit}
//   (a child destroyed elsewhere)
//   valve {name}
//   tank {level, name}
void build(Vexa::Memento& top) {
  top.put("type", "model").put("path", "/p").put("name", "plant");
  Vexa::Memento& pump = top.createChild(Name("pump"));
  pump.put("type", "driver").put("name", "pump").put("direction", "in");
  pump.createChild(Name("motor")).put("speed", "1500").put("name", "motor");
  pump.createChild(Name("spare")).put("unit", "kW").put("rating", "5");
  delete &top.createChild(Name("gone")).put("name", "gone");
  top.createChild(Name("valve")).put("name", "valve");
  top.createChild(Name("tank")).put("name", "tank").put("level", "3");
}

int printCrcs(int count, char** files) {
  for (int i = 0; i < count; ++i) {
    std::ifstream in(files[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", files[i]);
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRC32 running;
    size_t at = 0;
    for (size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
      size_t n = std::min(piece, bytes.size() - at);
      running.update(bytes.data() + at, n);
      at += n;
    }
    std::printf("%zu %08x %08x\n", bytes.size(), Hashing::computeCRC32(bytes.data(), bytes.size()),
                running.getHash());
  }
  Vexa::Memento top;
  build(top);
  std::printf("tree %08x\n", top.getCRC32());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: memento_print\n"
      "       memento_print crc FILE...\n"
      "Prints a three-level property tree with the title keys \"name\" and \"id\"; with crc, per\n"
      "file its size and CRC-32 (in one call and in uneven pieces), then the tree's checksum.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc >= 2 && std::strcmp(argv[1], "crc") == 0) return printCrcs(argc - 2, argv + 2);
  if (argc >= 2) return Vexa::commandLineError(kUsage, "memento_print: unknown command: %s", argv[1]);
  ToStdout out;
  Log::delegateRegister("stdout", &out);
  Log::enable("stdout", "*", Log::DEBUG);
  {
    Vexa::Memento top;
    build(top);
    std::printf("== title name\n");
    top.print("name", 0);
    std::printf("== title id\n");
    top.print("id", 0);
  }
  std::fflush(stdout);
  Log::delegateUnregister("stdout");
  return 0;
}
