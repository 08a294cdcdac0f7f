#pragma once
// A bounded decoder of zlib streams (a two-byte header, deflate blocks, an Adler-32 trailer),
// for checking compressed data read from files before a library trusts it. It takes the whole
// input at once, writes only into the caller's vector, allocates nothing else and never
// recurses, so a hostile stream costs at most the output cap and time linear in it.
#include <cstddef>
#include <vector>

#include "system/core/Types.h"

namespace Vexa {

enum class InflateResult {
  Done,         // a whole stream with a matching Adler-32
  CutShort,     // the input ended inside the stream (trailer included)
  BadHeader,    // not deflate, a window over 32 KiB, a bad check bits or a preset dictionary
  BadBlock,     // a reserved block type, a stored length whose complement does not match
  BadCode,      // a code table over-full, incomplete or miscounted, or a symbol it cannot decode
  TooFarBack,   // a distance reaching before the first byte of output
  OverLimit,    // the output would pass the caller's cap
  BadChecksum,  // the Adler-32 trailer does not match the output
};

// Inflates the zlib stream that starts at `input` into `output` (replaced), refusing to write
// more than `limit` bytes. Bytes after the trailer are not looked at, as zlib leaves them
// unread; `consumed`, when given, receives the stream's length. On failure `output` holds what
// was decoded before the fault.
InflateResult inflateZlib(const Byte* input, size_t count, size_t limit, std::vector<Byte>& output,
                          size_t* consumed = nullptr);

const char* toText(InflateResult result);

}  // namespace Vexa
