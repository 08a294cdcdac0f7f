#pragma once
// Reads the tiny-binary records back as translator events. Unknown bytes are skipped and the
// translator's answers are not looked at. It refuses a stream that ends inside a record or a
// block (a document cut short) and nesting deeper than Decoder::maxDepth.
#include "framework/serialization/Decoder.h"

class BinaryReader;

class TinyBinaryDecoder : public StreamBasedDecoder {
 public:
  explicit TinyBinaryDecoder(DecoderTranslator* translator) : StreamBasedDecoder(translator) {}
  Status parseStream(StreamProvider* stream) override;
  Status continueParse(DecoderContext& context, bool& finished) override;

 private:
  // False when the stream ends before the whole string was read; text is then left empty.
  bool readString(String& text);
  Status cutShort(const char* where);

  BinaryReader* reader = nullptr;
  int depth = 0;  // blocks opened and not yet closed
  bool refused = false;  // too deep or cut short: every level of the parse gives up at once
  String name;    // reused for each record
  String value;
};
