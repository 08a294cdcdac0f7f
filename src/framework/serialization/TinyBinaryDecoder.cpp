#include "framework/serialization/TinyBinaryDecoder.h"

#include "framework/serialization/TinyBinaryEncoder.h"
#include "system/core/Log.h"
#include "system/io/BinaryReader.h"

Status TinyBinaryDecoder::parseStream(StreamProvider* stream) {
  BinaryReader streamReader(stream);
  reader = &streamReader;
  depth = 0;
  refused = false;
  Status s = parseAll();
  reader = nullptr;
  return s;
}

bool TinyBinaryDecoder::readString(String& text) {
  unsigned short length = 0;
  if (reader->readItem(length) == STATUS_FAILURE) {
    text.setEmpty();
    return false;
  }
  text.set(int(length));
  // A short read must not leave bytes behind that the stream never held.
  if (reader->readItems(text.editData(), length) == STATUS_FAILURE) {
    text.setEmpty();
    return false;
  }
  return true;
}

Status TinyBinaryDecoder::continueParse(DecoderContext& context, bool& finished) {
  finished = false;
  if (!reader || !translator || refused) return STATUS_FAILURE;
  char tag;
  while (reader->readItem(tag) == STATUS_SUCCESS) {
    switch (tag) {
      case TinyBinaryEncoder::blockStart:
        if (!readString(name)) return cutShort("a record");
        if (depth >= Decoder::maxDepth) {
          Log::logFormat(8, "Tiny-binary document nested deeper than %0 levels", Decoder::maxDepth);
          refused = true;
          return STATUS_FAILURE;
        }
        ++depth;
        translator->onStructureBegin(context, name);
        if (refused) return STATUS_FAILURE;
        break;
      case TinyBinaryEncoder::blockEnd:
        if (depth > 0) --depth;
        translator->onStructureEnd(context);
        finished = reader->isAtEndOfStream();
        return STATUS_SUCCESS;
      case TinyBinaryEncoder::namedValue:
        if (!readString(name) || !readString(value)) return cutShort("a record");
        translator->onValue(context, name, value);
        break;
      case TinyBinaryEncoder::listValue:
        if (!readString(value)) return cutShort("a record");
        translator->onValue(context, value);
        break;
      default: break;  // stray bytes between records
    }
  }
  if (depth > 0) return cutShort("a block");
  finished = true;
  return STATUS_SUCCESS;
}

// The stream ended inside a record or a block: the document was cut short, and what it
// describes so far is not the whole object.
Status TinyBinaryDecoder::cutShort(const char* where) {
  Log::logFormat(8, "Tiny-binary document ends inside %0", where);
  refused = true;
  return STATUS_FAILURE;
}
