#pragma once
// Reading documents: a decoder knows only its format's syntax and reports what it finds, as
// events, to a translator that knows what to build. Nesting is driven by the translator,
// which may call continueParse itself for a structure's content.
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class Decoder;
class StreamProvider;
class StringStream;

class DecoderContext {
 public:
  DecoderContext(Decoder* decoder, void* data) : decoder(decoder), dataContext(data) {}
  DecoderContext(const DecoderContext& parent, void* data) : decoder(parent.decoder), dataContext(data) {}
  Decoder* getDecoder() const { return decoder; }

  Decoder* decoder;
  void* dataContext;
};

class DecoderTranslator {
 public:
  virtual ~DecoderTranslator() = default;
  virtual void* getBeginContextUserData() = 0;
  virtual Status onStructureBegin(DecoderContext& context, const String& name) = 0;
  virtual Status onStructureEnd(DecoderContext& context) = 0;
  virtual Status onValue(DecoderContext& context, const String& name, const String& value) = 0;
  virtual Status onValue(DecoderContext& context, const String& name, double value) = 0;
  virtual Status onValue(DecoderContext& context, const String& value) = 0;
  virtual Status onValue(DecoderContext& context, double value) = 0;
  virtual void onCompleted() = 0;
  // The file the document comes from, for decoders' messages; empty when none is known.
  virtual String getContextFileName() const { return String(); }
  // Before a stream is read: the bytes it holds (-1 when unknown).
  virtual void onSourceSize(I64) {}
  // Whether the structure named name at the current level would be decoded into a list, for
  // a decoder whose format cannot tell a list of one structure from a structure.
  virtual bool isListField(const DecoderContext&, const String&) const { return false; }
};

class Decoder {
 public:
  explicit Decoder(DecoderTranslator* translator) : translator(translator) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  virtual ~Decoder() = default;

  virtual Status parsePath(const Path& path) = 0;
  virtual Status parseStream(StreamProvider* stream) = 0;
  virtual Status continueParse(DecoderContext& context, bool& finished) = 0;

  Status parse(const Path& path);
  Status parse(StreamProvider* stream);
  Status parse(DecoderContext& context);
  Status parseAll();

  // Picks the decoder by format name ("text", "json", "tiny_bin", "mat"); an unknown name is
  // -1 and nothing is read. "mat" reads paths only: a stream fails at once.
  template <class Source>
  static Status parse(Source source, DecoderTranslator* translator, const String& format);

  // Deepest nesting of structures a parse accepts: translators recurse once per level, so
  // outside input must not be able to exhaust the stack.
  static constexpr int maxDepth = 256;

  // The line the parse has reached (1 for the first), for messages.
  U64 getCurrentLine() const { return currentLine; }

 protected:
  DecoderTranslator* translator;
  U64 currentLine = 0;
};

class StreamBasedDecoder : public Decoder {
 public:
  using Decoder::Decoder;
  Status parsePath(const Path& path) override;
};

class FileBasedDecoder : public Decoder {
 public:
  using Decoder::Decoder;
  Status parseStream(StreamProvider*) override { return STATUS_FAILURE; }
};

extern template Status Decoder::parse<Path>(Path, DecoderTranslator*, const String&);
extern template Status Decoder::parse<StreamProvider*>(StreamProvider*, DecoderTranslator*, const String&);
extern template Status Decoder::parse<StringStream*>(StringStream*, DecoderTranslator*, const String&);
