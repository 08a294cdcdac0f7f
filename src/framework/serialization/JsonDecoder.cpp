#include "framework/serialization/JsonDecoder.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system/core/Log.h"
#include "system/io/TextReader.h"

namespace {
constexpr const char* kParser = "ComponentCommon/Framework/JsonDecoderParser";
constexpr const char* kDecoder = "ComponentCommon/Framework/JsonDecoder";
constexpr const char* kContinue = "Status JsonDecoderParser::continueParse(DecoderContext &, bool &)";
constexpr char kEmptyMarker = 0x01;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Where the document comes from, for messages.
String JsonDecoderParser::source() const {
  String file = translator->getContextFileName();
  return file.isEmpty() ? String("a stream") : String::format("file:%0", file);
}

Status JsonDecoderParser::parseStream(StreamProvider* stream) {
  TextReader reader(stream);
  textReader = &reader;
  Status s = parseAll();
  textReader = nullptr;
  return s;
}

void JsonDecoderParser::setToken(Tokens::Type type, char item, Token& token) {
  if (token.type != Tokens::Undefined)
    textReader->push(item);
  else
    token.type = type;
}

void JsonDecoderParser::addTextChar(char c, Token& token) {
  token.type = Tokens::Text;
  token.value.pushBackItem(c);
}

// \uXXXX is decoded: code points up to 0xFF become that byte, others '?'.
bool JsonDecoderParser::readEscape(Token& token) {
  char c;
  if (textReader->readItem(c) == STATUS_FAILURE) return false;
  switch (c) {
    case 'b': addTextChar(8, token); return true;
    case 'f': addTextChar(12, token); return true;
    case 'n': addTextChar(10, token); return true;
    case 'r': addTextChar(13, token); return true;
    case 't': addTextChar(9, token); return true;
    case 'u': {
      int code = 0;
      for (int i = 0; i < 4; ++i) {
        char h;
        if (textReader->readItem(h) == STATUS_FAILURE || hexValue(h) < 0) return false;
        code = code * 16 + hexValue(h);
      }
      addTextChar(code <= 0xff ? char(code) : '?', token);
      return true;
    }
    default: addTextChar(c, token); return true;
  }
}

namespace {
// How the tokenizer treats a byte outside quotes: part of a text, a blank it skips, or one
// that ends a text (punctuation, and the backslash that the character step handles).
enum ByteClass : unsigned char { kText = 0, kBlank = 1, kPunctuation = 2, kBackslash = 3 };
struct ByteClasses {
  ByteClass of[256] = {};
  constexpr ByteClasses() {
    for (const char* c = " \t\r\n"; *c; ++c) of[static_cast<unsigned char>(*c)] = kBlank;
    for (const char* c = "{}[]:,\""; *c; ++c) of[static_cast<unsigned char>(*c)] = kPunctuation;
    of[static_cast<unsigned char>('\\')] = kBackslash;
  }
};
constexpr ByteClasses byteClasses;

// The token of a punctuation mark outside quotes; Undefined for any other byte.
JsonDecoderParser::Tokens::Type markOf(char c) {
  using Tokens = JsonDecoderParser::Tokens;
  switch (c) {
    case '{': return Tokens::BracketOpen;
    case '}': return Tokens::BracketClose;
    case '[': return Tokens::FixedBracketOpen;
    case ']': return Tokens::FixedBracketClose;
    case ':': return Tokens::Colon;
    case ',': return Tokens::Comma;
    case '"': return Tokens::BeginQuote;
    default: return Tokens::Undefined;
  }
}

// The first byte at or after p that is not a blank. A line end and its indentation come as
// one run of blanks, mostly shorter than sixteen bytes: compared sixteen at a time.
const char* skipBlanks(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    unsigned other = ~unsigned(_mm_movemask_epi8(blank)) & 0xffffu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < e && byteClasses.of[static_cast<unsigned char>(*p)] == kBlank) ++p;
  return p;
}

void appendRun(String& text, const char* begin, const char* end) {
  int n = int(end - begin);
  copyShort(text.beginAppend(n), begin, n);
  text.endAppend(n);
}
}  // namespace

// Runs of text and blanks are taken from the reader's page in place; the character step
// below decides every punctuation mark, quote and escape, one character at a time. A mark
// that ends a text under way is left unread, as if pushed back.
bool JsonDecoderParser::readNextToken(Token& token) {
  token.type = Tokens::Undefined;
  if (!token.value.isEmpty()) token.value.setEmpty();
  for (;;) {
    const char* p;
    const char* e;
    if (textReader->getSpan(p, e)) {
      const char* run = p;
      if (quotedMode) {
        while (p < e && *p != '"' && *p != '\\') ++p;
        if (p > run) {
          token.type = Tokens::Text;
          appendRun(token.value, run, p);
        }
      } else {
        while (p < e) {
          ByteClass k = byteClasses.of[static_cast<unsigned char>(*p)];
          if (k == kBlank) {
            p = skipBlanks(p + 1, e);
            continue;
          }
          if (k != kText) break;
          run = p;
          while (p < e && byteClasses.of[static_cast<unsigned char>(*p)] == kText) ++p;
          token.type = Tokens::Text;
          appendRun(token.value, run, p);
        }
      }
      if (p == e) {
        textReader->skipTo(p);
        continue;
      }
      // A mark alone is its token; after a text it is left for the next call.
      Tokens::Type mark = quotedMode ? (*p == '"' ? Tokens::EndQuote : Tokens::Undefined) : markOf(*p);
      if (mark != Tokens::Undefined) {
        if (token.type == Tokens::Undefined) {
          token.type = mark;
          ++p;
        }
        textReader->skipTo(p);
        return true;
      }
      textReader->skipTo(p);
    }
    char c;
    if (textReader->readItem(c) != STATUS_SUCCESS) break;
    if (quotedMode) {
      if (c == '"') {
        setToken(Tokens::EndQuote, c, token);
        return true;
      }
      if (c == '\\') {
        if (!readEscape(token)) {
          token.type = Tokens::Invalid;
          return true;
        }
        continue;
      }
      addTextChar(c, token);
      continue;
    }
    switch (byteClasses.of[static_cast<unsigned char>(c)]) {
      case kBlank: continue;
      case kPunctuation: setToken(markOf(c), c, token); return true;
      case kBackslash:
        if (token.type == Tokens::Undefined || !readEscape(token)) {
          token.type = Tokens::Invalid;
          return true;
        }
        continue;
      default: addTextChar(c, token); continue;
    }
  }
  return token.type != Tokens::Undefined;
}

// The punctuation handlers by token type, with the text their failure is reported under.
const JsonDecoderParser::Handler JsonDecoderParser::handlers[] = {
    {nullptr, nullptr, 0},
    {nullptr, nullptr, 0},
    {&JsonDecoderParser::onBracketOpen, "onBracketOpen(context, continueParse)", 40},
    {&JsonDecoderParser::onBracketClose, "onBracketClose(context, continueParse)", 44},
    {&JsonDecoderParser::onColon, "onColon(context, continueParse)", 48},
    {&JsonDecoderParser::onBeginQuote, "onBeginQuote(context, continueParse)", 52},
    {&JsonDecoderParser::onEndQuote, "onEndQuote(context, continueParse)", 56},
    {&JsonDecoderParser::onComma, "onComma(context, continueParse)", 60},
    {&JsonDecoderParser::onFixedBracketOpen, "onFixedBracketOpen(context, continueParse)", 64},
    {&JsonDecoderParser::onFixedBracketClose, "onFixedBracketClose(context, continueParse)", 68},
};

Status JsonDecoderParser::continueParse(DecoderContext& context, bool& finished) {
  finished = false;
  if (!textReader) return STATUS_FAILURE;
  Token& token = scratch;
  while (!textReader->isAtEndOfStream()) {
    if (!readNextToken(token)) break;
    // A document is one value: what follows it would be read as more objects of its own.
    if (isDocumentClosed()) {
      Log::logFormat(8, "Unexpected content after the document during file parsing from %0", source());
      return STATUS_FAILURE;
    }
    bool flag = true;
    if (token.type == Tokens::Text) {
      if (onText(context, token.value, flag) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "onText(context, token.value, continueParse)", kContinue, kParser, 36);
    } else if (token.type > Tokens::Text && token.type < Tokens::Invalid) {
      const Handler& h = handlers[token.type];
      if ((this->*h.call)(context, flag) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, h.expression, kContinue, kParser, h.line);
    } else {
      Log::logFormat(8, "Invalid token read during file parsing form %0", source());
      return STATUS_FAILURE;
    }
    if (!flag) return STATUS_SUCCESS;
  }
  finished = textReader->isAtEndOfStream();
  if (finished && onEndOfStream(context) == STATUS_FAILURE) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}

JsonDecoder::JsonDecoder(DecoderTranslator* translator)
    : JsonDecoderParser(translator), usedVersion(JsonFileFormat::getDecoderVersionToUse()) {}

JsonDecoder::~JsonDecoder() {
  for (String* name : structureNames) delete name;
}

String JsonDecoder::removeZeroString(const String& item) { return withoutMarker(item); }

const String& JsonDecoder::withoutMarker(const String& item) {
  if (item.getCount() == 1 && item.get()[0] == kEmptyMarker) return String::getEmptyString();
  return item;
}

// The pending text is handed over in a buffer of the decoder's (translators do not parse
// from onValue), and currentText keeps a buffer for the next one: no copy, no allocation.
Status JsonDecoder::onUnamedValue(DecoderContext& context) {
  // A text alone at the top is the document's value (a reference to an object by its name);
  // one after the document's structures belongs to nothing, and would become a placeholder
  // named by it.
  if (levels.isEmpty()) {
    if (topValues > 0) {
      Log::logFormat(8, "Value after the document's value during file parsing from %0", source());
      currentText.setEmpty();
      return STATUS_FAILURE;
    }
    ++topValues;
    topReference = true;
  }
  delivered.swap(currentText);
  currentText.setEmpty();
  const String& value = withoutMarker(delivered);
  Status s = translator->onValue(context, value);
  if (s == STATUS_FAILURE)
    return Log::report(s, "translator->onValue(context, value)", "Status JsonDecoder::onUnamedValue(DecoderContext &)",
                       kDecoder, 208);
  return STATUS_SUCCESS;
}

Status JsonDecoder::onNamedValue(DecoderContext& context, const String& text) {
  delivered.swap(currentText);
  currentText.setEmpty();
  const String& name = withoutMarker(delivered);
  Status s = translator->onValue(context, name, withoutMarker(text));
  if (s == STATUS_FAILURE)
    return Log::report(s, "translator->onValue(context, name, removeZeroString(text))",
                       "Status JsonDecoder::onNamedValue(DecoderContext &, String)", kDecoder, 199);
  return STATUS_SUCCESS;
}

Status JsonDecoder::beginStructure(DecoderContext& context, bool isList, int line) {
  if (currentText.isEmpty()) return STATUS_FAILURE;
  if (levels.getCount() >= Decoder::maxDepth) {
    Log::logFormat(8, "JSON document nested deeper than %0 levels", Decoder::maxDepth);
    return STATUS_FAILURE;
  }
  // The translator reads the structure's content inside onStructureBegin, so the name lives
  // in a buffer of its own level, made once per depth the documents reach.
  Integer depth = levels.getCount();
  // After a reference standing for the document, a structure would be a second value.
  if (depth == 0 && topReference) {
    Log::logFormat(8, "Value after the document's value during file parsing from %0", source());
    return STATUS_FAILURE;
  }
  if (depth == 0) ++topValues;
  while (structureNames.getCount() <= depth) structureNames.pushBackItem(new String());
  String& held = *structureNames[depth];
  held.swap(currentText);
  currentText.setEmpty();
  const String& name = withoutMarker(held);
  levels.pushBackItem(Level{isList});
  Status s = translator->onStructureBegin(context, name);
  if (s == STATUS_FAILURE)
    return Log::report(s, "translator->onStructureBegin(context, name)",
                       isList ? "Status JsonDecoder::onFixedBracketOpen(DecoderContext &, bool &)"
                              : "Status JsonDecoder::onBracketOpen(DecoderContext &, bool &)",
                       kDecoder, line);
  return STATUS_SUCCESS;
}

Status JsonDecoder::onBracketOpen(DecoderContext& context, bool&) {
  switch (state) {
    case State::NONE:
      state = State::BODY;
      bare = true;
      return STATUS_SUCCESS;
    case State::HEADER_BEGIN: state = State::HEADER; return STATUS_SUCCESS;
    case State::BODY_BEGIN: state = State::BODY; return STATUS_SUCCESS;
    default: break;
  }
  // The brace that wraps a list element opens nothing.
  if (!levels.isEmpty() && levels.getBackItem().isList && currentText.isEmpty()) return STATUS_SUCCESS;
  return beginStructure(context, false, 77);
}

Status JsonDecoder::onBracketClose(DecoderContext& context, bool& continueParse) {
  static const char* sig = "Status JsonDecoder::onBracketClose(DecoderContext &, bool &)";
  if (state == State::HEADER) return STATUS_SUCCESS;
  if (state != State::BODY) return STATUS_FAILURE;
  if (!levels.isEmpty() && !levels.getBackItem().isList) {
    levels.popBackItem();
    if (!currentText.isEmpty()) return STATUS_FAILURE;
    Status s = translator->onStructureEnd(context);
    if (s == STATUS_FAILURE) return Log::report(s, "translator->onStructureEnd(context)", sig, kDecoder, 99);
    continueParse = false;
    return STATUS_SUCCESS;
  }
  if (!currentText.isEmpty() && onUnamedValue(context) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "onUnamedValue(context)", sig, kDecoder, 104);
  if (bare && levels.isEmpty()) closed = true;
  return STATUS_SUCCESS;
}

Status JsonDecoder::onFixedBracketOpen(DecoderContext& context, bool&) {
  if (state == State::NONE) {
    if (usedVersion == JsonFileFormat::V0) return STATUS_FAILURE;
    state = State::HEADER_BEGIN;
    return STATUS_SUCCESS;
  }
  if (state != State::BODY) return STATUS_FAILURE;
  return beginStructure(context, true, 132);
}

Status JsonDecoder::onFixedBracketClose(DecoderContext& context, bool& continueParse) {
  static const char* sig = "Status JsonDecoder::onFixedBracketClose(DecoderContext &, bool &)";
  if (state != State::BODY) return STATUS_FAILURE;
  if (levels.isEmpty()) {
    closed = true;
    continueParse = false;
    return STATUS_SUCCESS;
  }
  if (!currentText.isEmpty() && onUnamedValue(context) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "onUnamedValue(context)", sig, kDecoder, 144);
  levels.popBackItem();
  Status s = translator->onStructureEnd(context);
  if (s == STATUS_FAILURE) return Log::report(s, "translator->onStructureEnd(context)", sig, kDecoder, 151);
  continueParse = false;
  return STATUS_SUCCESS;
}

Status JsonDecoder::onColon(DecoderContext&, bool&) { return STATUS_SUCCESS; }

Status JsonDecoder::onBeginQuote(DecoderContext&, bool&) {
  quotedMode = true;
  quotedTextRead = false;
  if (state == State::BODY_BEGIN) state = State::BODY;
  return STATUS_SUCCESS;
}

Status JsonDecoder::onEndQuote(DecoderContext& context, bool& continueParse) {
  quotedMode = false;
  // The empty string still counts as a text.
  static const String marker(&kEmptyMarker, 1);
  if (!quotedTextRead) return onText(context, marker, continueParse);
  return STATUS_SUCCESS;
}

Status JsonDecoder::onComma(DecoderContext& context, bool&) {
  if (state == State::HEADER) {
    state = State::BODY_BEGIN;
    return STATUS_SUCCESS;
  }
  if (!currentText.isEmpty() && onUnamedValue(context) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "onUnamedValue(context)", "Status JsonDecoder::onComma(DecoderContext &, bool &)",
                       kDecoder, 189);
  return STATUS_SUCCESS;
}

// Input with no document at all is an empty document; one whose brackets or quotes are
// still open was cut short and is refused, so that no partial object passes for a whole one.
Status JsonDecoder::onEndOfStream(DecoderContext&) {
  if (!quotedMode && (state == State::NONE || closed)) return STATUS_SUCCESS;
  Log::logFormat(8, "Unexpected end of document during file parsing from %0", source());
  return STATUS_FAILURE;
}

Status JsonDecoder::onText(DecoderContext& context, const String& text, bool&) {
  switch (state) {
    case State::NONE: return STATUS_FAILURE;
    case State::HEADER:
      quotedTextRead = true;
      if (currentText.isEmpty()) {
        currentText = text;
        return STATUS_SUCCESS;
      }
      if (currentText != String("version") || (text != String("1") && text != String("2"))) {
        currentText.setEmpty();
        return STATUS_FAILURE;
      }
      setFileVersion(text);
      currentText.setEmpty();
      return STATUS_SUCCESS;
    default:
      state = State::BODY;
      quotedTextRead = true;
      if (currentText.isEmpty()) {
        // The token's own text is taken over, not copied: the tokenizer's next token starts
        // in the pending text's emptied buffer.
        if (&text == &scratch.value)
          currentText.swap(scratch.value);
        else
          appendRun(currentText, text.get(), text.get() + text.getCount());
        return STATUS_SUCCESS;
      }
      return onNamedValue(context, text);
  }
}
