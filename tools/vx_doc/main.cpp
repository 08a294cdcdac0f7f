// vx_doc events FORMAT FILE: prints a document's translator events, one per line, then
// "completed" once the document has read to its end. A document that fails leaves the events
// read before the failure on standard output, without "completed", and standard error says why.
// FORMAT is a decoder's name: json, text, tiny_bin or mat. Log lines go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/serialization/Decoder.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"
#include "vx_doc/DocEvents.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: vx_doc events json|text|tiny_bin|mat FILE\n"
      "Prints the document's events, one a line, and \"completed\" once it has read to its end.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2 || std::strcmp(argv[1], "events") != 0)
    return Vexa::commandLineError(kUsage, "vx_doc: unknown command: %s", argc < 2 ? "(none)" : argv[1]);
  if (argc != 4) return Vexa::commandLineError(kUsage, "vx_doc: events takes a format and a file");
  const char* format = argv[2];
  if (std::strcmp(format, "json") && std::strcmp(format, "text") && std::strcmp(format, "tiny_bin") &&
      std::strcmp(format, "mat"))
    return Vexa::commandLineError(kUsage, "vx_doc: unknown format %s (json, text, tiny_bin or mat)", format);
  if (FILE* f = std::fopen(argv[3], "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "vx_doc: cannot open %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  DocEvents events;
  Status s = Decoder::parse<Path>(Path(argv[3]), &events, String(format));
  std::fwrite(events.lines.data(), 1, events.lines.size(), stdout);
  if (s == STATUS_FAILURE) {
    // A word on standard output would read as one more event; the decoder's own error line,
    // where it has one, came first on standard error.
    std::fflush(stdout);
    std::fprintf(stderr, "vx_doc: %s is not a %s document that reads to its end (%s)\n", argv[3], format,
                 events.lines.empty() ? "no event read" : "the events read before the failure are printed");
  }
  return s == STATUS_FAILURE ? 1 : 0;
}
