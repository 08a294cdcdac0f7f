#pragma once
// The JSON reader: a tokenizer over a text reader and a state machine that turns the tokens
// of all three versions into translator events. It keeps its open structures in a list, not
// on the stack, and refuses nesting deeper than Decoder::maxDepth.
#include "framework/serialization/Decoder.h"
#include "framework/serialization/JsonFileFormat.h"
#include "system/containers/List.h"

class TextReader;

class JsonDecoderParser : public StreamBasedDecoder {
 public:
  struct Tokens {
    enum Type {
      Undefined = 0, Text, BracketOpen, BracketClose, Colon, BeginQuote, EndQuote, Comma,
      FixedBracketOpen, FixedBracketClose, Invalid
    };
  };
  struct Token {
    Tokens::Type type = Tokens::Undefined;
    String value;
  };

  explicit JsonDecoderParser(DecoderTranslator* translator) : StreamBasedDecoder(translator) {}
  Status parseStream(StreamProvider* stream) override;
  Status continueParse(DecoderContext& context, bool& finished) override;

 protected:
  virtual Status onText(DecoderContext& context, const String& text, bool& continueParse) = 0;
  virtual Status onBracketOpen(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onBracketClose(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onFixedBracketOpen(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onFixedBracketClose(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onColon(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onBeginQuote(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onEndQuote(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onComma(DecoderContext& context, bool& continueParse) = 0;
  // The stream has ended: a document still open at this point was cut short.
  virtual Status onEndOfStream(DecoderContext& context) = 0;
  // True once the document's value is whole: any token after it is refused.
  virtual bool isDocumentClosed() const { return false; }

  bool readNextToken(Token& token);
  String source() const;

  bool quotedMode = false;
  TextReader* textReader = nullptr;
  Token scratch;  // the token being read; reused so its text buffer is allocated once

 private:
  struct Handler {
    Status (JsonDecoderParser::*call)(DecoderContext&, bool&);
    const char* expression;
    int line;
  };
  static const Handler handlers[];
  void setToken(Tokens::Type type, char item, Token& token);
  void addTextChar(char c, Token& token);
  bool readEscape(Token& token);
};

class JsonDecoder : public JsonDecoderParser {
 public:
  struct State {
    enum Type { NONE = 0, HEADER = 1, BODY_BEGIN = 2, HEADER_BEGIN = 3, BODY = 4 };
  };
  struct Level {
    bool isList;
  };

  explicit JsonDecoder(DecoderTranslator* translator);
  ~JsonDecoder() override;

  static String removeZeroString(const String& item);
  void setFileVersion(const String&) {}

 protected:
  Status onText(DecoderContext& context, const String& text, bool& continueParse) override;
  Status onBracketOpen(DecoderContext& context, bool& continueParse) override;
  Status onBracketClose(DecoderContext& context, bool& continueParse) override;
  Status onFixedBracketOpen(DecoderContext& context, bool& continueParse) override;
  Status onFixedBracketClose(DecoderContext& context, bool& continueParse) override;
  Status onColon(DecoderContext& context, bool& continueParse) override;
  Status onBeginQuote(DecoderContext& context, bool& continueParse) override;
  Status onEndQuote(DecoderContext& context, bool& continueParse) override;
  Status onComma(DecoderContext& context, bool& continueParse) override;
  Status onEndOfStream(DecoderContext& context) override;

 private:
  Status onNamedValue(DecoderContext& context, const String& text);
  Status onUnamedValue(DecoderContext& context);
  Status beginStructure(DecoderContext& context, bool isList, int line);
  // The item itself, or "" for the one-byte marker of an empty string.
  static const String& withoutMarker(const String& item);

  JsonFileFormat::Version usedVersion;
  String currentText;
  bool quotedTextRead = false;  // a text was read since the last opening quote
  String delivered;             // the value or name being handed to the translator
  List<String*> structureNames;  // by depth: the name of each open structure
  State::Type state = State::NONE;
  List<Level> levels;
  bool bare = false;    // a version-0 document: its own braces enclose it
  bool closed = false;  // the document's closing bracket has been read
  // The values at the document's top so far (structures, or one reference by name), and
  // whether it is a reference: nothing may follow that.
  Integer topValues = 0;
  bool topReference = false;
  bool isDocumentClosed() const override { return closed; }
};
