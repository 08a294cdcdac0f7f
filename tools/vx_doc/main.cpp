// vx_doc events FORMAT FILE: prints a document's translator events, one per line, then
// "completed" or "failed". FORMAT is a decoder's name: json, text or tiny_bin. Log lines go
// to standard error.
#include <cstdio>
#include <cstring>

#include "framework/serialization/Decoder.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"
#include "vx_doc/DocEvents.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "events") != 0) {
    std::fprintf(stderr, "usage: vx_doc events json|text|tiny_bin FILE\n");
    return 2;
  }
  DocEvents events;
  Status s = Decoder::parse<Path>(Path(argv[3]), &events, String(argv[2]));
  std::fwrite(events.lines.data(), 1, events.lines.size(), stdout);
  if (s == STATUS_FAILURE) std::fputs("failed\n", stdout);
  return s == STATUS_FAILURE ? 1 : 0;
}
