#pragma once
// The text format's tokenizer and driving loop: reads tokens from the stream (after tokens
// that the handlers put back) and hands each to its handler; the subclass decides what the
// tokens mean.
#include "framework/serialization/Decoder.h"
#include "system/containers/List.h"

class TextReader;

class TextDecoderParser : public StreamBasedDecoder {
 public:
  struct Tokens {
    enum Type { Undefined = 0, Text, BracketOpen, BracketOpenExtra, BracketClose, Equal, EndOfLine, CommentStart };
  };
  struct Token {
    Tokens::Type type = Tokens::Undefined;
    String value;
  };

  explicit TextDecoderParser(DecoderTranslator* translator) : StreamBasedDecoder(translator) {}
  // Drops the header line, then runs the driving loop.
  Status parseStream(StreamProvider* stream) override;
  Status continueParse(DecoderContext& context, bool& finished) override;

 protected:
  virtual Status onText(DecoderContext& context, const String& text, bool& continueParse) = 0;
  // extra: the type name's brace of a linked-block line, queued by the decoder.
  virtual Status onBracketOpen(DecoderContext& context, bool& continueParse, bool extra) = 0;
  virtual Status onBracketClose(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onEqual(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onEndOfLine(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onCommentStart(DecoderContext& context, bool& continueParse) = 0;
  // The stream has ended with no token left: what is still pending is delivered here.
  virtual Status onEndOfStream(DecoderContext& context) = 0;

  bool readNextToken(Token& token);
  // Queues a Text token with name, then a BracketOpenExtra.
  void pushBackNamedStructure(const String& name);
  void pushBackEndStructure();

  Token previousToken;
  TextReader* textReader = nullptr;
  List<Token> tokensBuffer;  // first in, first out; read before the stream
  int depth = 0;             // blocks opened and not yet closed
  bool openQuote = false;    // the stream ended between quotes
  bool refused = false;      // too deep or cut short: every level of the parse gives up at once

 private:
  void setToken(Tokens::Type type, char item, Token& token);
  void addText(char c, Token& token, String& blanks);
  void readEscape(Token& token, String& blanks);
  Token scratch;  // reused so its text buffer is allocated once
};
