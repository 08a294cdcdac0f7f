#include "framework/serialization/TextDecoderParser.h"

#include "system/core/Log.h"
#include "system/io/TextReader.h"
#include "system/text/Stringizer.h"

namespace {
constexpr const char* kParser = "ComponentCommon/Framework/TextDecoderParser";
constexpr const char* kContinue = "Status TextDecoderParser::continueParse(DecoderContext &, bool &)";
// "//" is read as this control character, which starts a comment as it does written raw.
constexpr char kCommentStart = 0x05;

// What a failed handler is reported as, by token type.
struct Failure {
  const char* expression;
  int line;
};
const Failure failures[] = {
    {nullptr, 0},
    {"onText(context, token.value, continueParse)", 66},
    {"onBracketOpen(context, continueParse, false)", 73},
    {"onBracketOpen(context, continueParse, true)", 70},
    {"onBracketClose(context, continueParse)", 77},
    {"onEqual(context, continueParse)", 81},
    {"onEndOfLine(context, continueParse)", 85},
    {"onCommentStart(context, continueParse)", 89},
};
}  // namespace

Status TextDecoderParser::parseStream(StreamProvider* stream) {
  TextReader reader(stream);
  textReader = &reader;
  tokensBuffer.setEmpty();
  previousToken = Token();
  depth = 0;
  openQuote = false;
  refused = false;
  String header;
  reader.readLine(header);
  ++currentLine;
  Status s = parseAll();
  textReader = nullptr;
  tokensBuffer.setEmpty();
  return s;
}

void TextDecoderParser::pushBackNamedStructure(const String& name) {
  tokensBuffer.pushBackItem(Token{Tokens::Text, name});
  tokensBuffer.pushBackItem(Token{Tokens::BracketOpenExtra, String()});
}

void TextDecoderParser::pushBackEndStructure() { tokensBuffer.pushBackItem(Token{Tokens::BracketClose, String()}); }

void TextDecoderParser::setToken(Tokens::Type type, char item, Token& token) {
  if (token.type != Tokens::Undefined)
    textReader->push(item);
  else
    token.type = type;
}

// Blanks join the text only when more of it follows, so those around a token are dropped.
void TextDecoderParser::addText(char c, Token& token, String& blanks) {
  token.type = Tokens::Text;
  if (!blanks.isEmpty()) {
    token.value.append(blanks);
    blanks.setEmpty();
  }
  token.value.pushBackItem(c);
}

// After a backslash: \xHH is that byte, \" a quote that does not open quoted text; anything
// else keeps the backslash. What cannot be decoded stays as it was written.
void TextDecoderParser::readEscape(Token& token, String& blanks) {
  char c;
  if (textReader->readItem(c) == STATUS_FAILURE) {
    addText('\\', token, blanks);
    return;
  }
  if (c == '"') {
    addText('"', token, blanks);
    return;
  }
  if (c != 'x') {
    addText('\\', token, blanks);
    textReader->push(c);
    return;
  }
  char digits[2];
  int n = 0;
  while (n < 2 && textReader->readItem(digits[n]) == STATUS_SUCCESS) ++n;
  unsigned code = 0;
  if (n == 2 && hexToValue(String(digits, 2), code)) {
    addText(char(code), token, blanks);
    return;
  }
  addText('\\', token, blanks);
  addText('x', token, blanks);
  for (int i = 0; i < n; ++i) addText(digits[i], token, blanks);
}

bool TextDecoderParser::readNextToken(Token& token) {
  token.type = Tokens::Undefined;
  token.value.setEmpty();
  char c;
  // A comment runs to the line end whatever it holds, quotes included.
  if (previousToken.type == Tokens::CommentStart) {
    while (textReader->readItem(c) == STATUS_SUCCESS && c != '\n') {
    }
    token.type = Tokens::EndOfLine;
    return true;
  }
  String blanks;
  bool quoted = false;
  while (textReader->readItem(c) == STATUS_SUCCESS) {
    if (c == '"') {
      token.type = Tokens::Text;
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      addText(c, token, blanks);
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        if (token.type == Tokens::Text) blanks.pushBackItem(c);
        continue;
      case '\r': continue;
      case '\n': setToken(Tokens::EndOfLine, c, token); return true;
      case '{': setToken(Tokens::BracketOpen, c, token); return true;
      case '}': setToken(Tokens::BracketClose, c, token); return true;
      case '=': setToken(Tokens::Equal, c, token); return true;
      case kCommentStart: setToken(Tokens::CommentStart, c, token); return true;
      case '/': {
        char next;
        if (textReader->readItem(next) == STATUS_SUCCESS) {
          if (next == '/') {
            textReader->push(kCommentStart);
            continue;
          }
          textReader->push(next);
        }
        addText('/', token, blanks);
        continue;
      }
      case '\\': readEscape(token, blanks); continue;
      default: addText(c, token, blanks); continue;
    }
  }
  openQuote = quoted;
  return token.type != Tokens::Undefined;
}

Status TextDecoderParser::continueParse(DecoderContext& context, bool& finished) {
  finished = false;
  if (!textReader || refused) return STATUS_FAILURE;
  for (;;) {
    Token& token = scratch;
    if (!tokensBuffer.isEmpty()) {
      token = tokensBuffer.getItem(0);
      tokensBuffer.removeItemAt(0);
    } else if (textReader->isAtEndOfStream() || !readNextToken(token)) {
      break;
    }
    // A handler may run a nested parse that reuses the token.
    const Tokens::Type type = token.type;
    // The structure's nested parse reads on after this token, not after the one before it.
    if (type == Tokens::BracketOpen || type == Tokens::BracketOpenExtra) previousToken.type = type;
    bool flag = true;
    Status s = STATUS_SUCCESS;
    switch (type) {
      case Tokens::Text: s = onText(context, token.value, flag); break;
      case Tokens::BracketOpen: s = onBracketOpen(context, flag, false); break;
      case Tokens::BracketOpenExtra: s = onBracketOpen(context, flag, true); break;
      case Tokens::BracketClose: s = onBracketClose(context, flag); break;
      case Tokens::Equal: s = onEqual(context, flag); break;
      case Tokens::EndOfLine: s = onEndOfLine(context, flag); break;
      case Tokens::CommentStart: s = onCommentStart(context, flag); break;
      default: break;
    }
    if (s == STATUS_FAILURE)
      return Log::report(s, failures[type].expression, kContinue, kParser, failures[type].line);
    previousToken.type = type;
    if (!flag) return STATUS_SUCCESS;
  }
  if (onEndOfStream(context) == STATUS_FAILURE) return STATUS_FAILURE;
  finished = textReader->isAtEndOfStream() && tokensBuffer.isEmpty();
  return STATUS_SUCCESS;
}
