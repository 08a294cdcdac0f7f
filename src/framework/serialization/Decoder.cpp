#include "framework/serialization/Decoder.h"

#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/MatDecoder.h"
#include "framework/serialization/TextDecoder.h"
#include "framework/serialization/TinyBinaryDecoder.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

Status Decoder::parse(const Path& path) {
  if (!translator) return STATUS_FAILURE;
  if (!FileSystem::fileExists(path)) {
    Log::logFormat(8, "File not found: %0", path);
    return STATUS_FAILURE;
  }
  return parsePath(path);
}

Status Decoder::parse(StreamProvider* stream) {
  if (!translator || !stream) return STATUS_FAILURE;
  currentLine = 1;
  translator->onSourceSize(stream->getSize());
  return parseStream(stream);
}

Status Decoder::parse(DecoderContext& context) {
  if (context.decoder != this) return STATUS_FAILURE;
  bool finished = false;
  return continueParse(context, finished);
}

Status Decoder::parseAll() {
  if (!translator) return STATUS_FAILURE;
  DecoderContext context(this, translator->getBeginContextUserData());
  bool finished = false;
  while (!finished) {
    Status s = continueParse(context, finished);
    if (s == STATUS_FAILURE)
      return Log::report(s, "continueParse(context, finished)", "Status Decoder::parseAll()",
                         "ComponentCommon/Framework/Decoder", 40);
  }
  translator->onCompleted();
  return STATUS_SUCCESS;
}

Status StreamBasedDecoder::parsePath(const Path& path) {
  FileStream stream(path, File::Mode::READ, 0x80000);
  Status s = STATUS_FAILURE;
  if (translator) {
    currentLine = 1;
    s = parseStream(&stream);
  }
  stream.close();
  return s;
}

namespace {
template <class Source>
Status parseWith(Decoder& decoder, Source source) {
  if constexpr (std::is_same_v<Source, Path>)
    return decoder.parse(source);
  else
    return decoder.parse(static_cast<StreamProvider*>(source));
}
}  // namespace

template <class Source>
Status Decoder::parse(Source source, DecoderTranslator* translator, const String& format) {
  if (format == "text") {
    TextDecoder decoder(translator);
    return parseWith(decoder, source);
  }
  if (format == "json") {
    JsonDecoder decoder(translator);
    return parseWith(decoder, source);
  }
  if (format == "mat") {
    MatDecoder decoder(translator);
    return parseWith(decoder, source);
  }
  if (format == "tiny_bin") {
    TinyBinaryDecoder decoder(translator);
    return parseWith(decoder, source);
  }
  return STATUS_FAILURE;
}

template Status Decoder::parse<Path>(Path, DecoderTranslator*, const String&);
template Status Decoder::parse<StreamProvider*>(StreamProvider*, DecoderTranslator*, const String&);
template Status Decoder::parse<StringStream*>(StringStream*, DecoderTranslator*, const String&);
