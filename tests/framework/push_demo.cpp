// push_demo FIELD opens a receiving connection on the fixture sink's Pair<U64,F64> field
// FIELD ("sample" is written in place, "level" through a setter) with the text command a
// peer sends, prints the command and its reply, then reads push frames (the 12-byte header
// and its payload) from standard input and hands each to the manager, which applies every
// value through Connection::push. A frame the manager refuses ends the stream. Last line:
// the field's text form.
#include <cstdio>
#include <iostream>
#include <vector>

#include "framework/PushFixtures.h"
#include "system/core/CommandLine.h"
#include "system/core/Commands.h"

namespace {
// The number of bytes read, n unless the input ends first.
size_t readUpTo(std::vector<char>& bytes, size_t n) {
  bytes.resize(n);
  return n == 0 ? 0 : std::fread(bytes.data(), 1, n, stdin);
}
}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: push_demo FIELD < FRAMES\n"
      "Opens a receiving connection on the demo sink's Pair<U64,F64> field FIELD (\"sample\" or\n"
      "\"level\"), applies the push frames read from standard input and prints the field.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc != 2) return Vexa::commandLineError(kUsage, "push_demo: one field name is needed");
  if (argv[1][0] == '-') return Vexa::commandLineError(kUsage, "push_demo: unknown option %s", argv[1]);
  PushFixture::Tree tree;
  String command = String::format(
      "run r/push_connections_manager openConnection r/sink %0 Pair<U64,F64> __output__ __output__", argv[1]);
  String reply;
  Status status = Commands::run(command, reply);
  std::cout << "> " << command.get() << "\nstatus " << status << "\n" << reply.get();

  std::vector<char> head, payload;
  for (int n = 1;; ++n) {
    const size_t got = readUpTo(head, size_t(PushHeader::SIZE));
    if (got == 0) break;
    if (got < size_t(PushHeader::SIZE)) {
      std::cout << "stream ended: frame " << n << " has a short header\n";
      break;
    }
    Reader headReader(head.data(), PushHeader::SIZE);
    PushHeader header;
    header.read(headReader);
    if (readUpTo(payload, header.size) != header.size) {
      std::cout << "stream ended: frame " << n << " is shorter than its size\n";
      break;
    }
    Reader reader(payload.data(), Integer(payload.size()));
    if (tree.manager->receiveFrame(header, &reader) == STATUS_FAILURE) {
      std::cout << "stream ended at frame " << n << "\n";
      break;
    }
  }

  const Descriptor* type = DescriptorHelper<PushFixture::Sample>::getDescriptor();
  PushFixture::Sample* field = String(argv[1]) == "level" ? &tree.sink->level : &tree.sink->sample;
  if (String(argv[1]) == "level") std::cout << "setter calls " << tree.sink->levels.size() << "\n";
  String text;
  type->get(Instance(field, type), Instance(&text, getStringDescriptor()));
  std::cout << text.get() << "\n";
  return 0;
}
