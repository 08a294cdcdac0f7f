#pragma once
// Reads an enum declaration text written like the type's own item list
// ("A = -1, B, C ENUM_ITEM_ARGS(Shown),") and reports one item per named segment, in text
// order. Never fails on odd text: unknown characters belong to words, a segment without a
// name is dropped, a value that is not a number is whatever the text conversion makes of it.
#include "system/text/String.h"

class EnumCodeParser {
 public:
  struct Tokens {
    enum Type { Undefined = 0, Space = 1, Text = 2, Equal = 3, Comma = 4, BeginBraket = 5, EndBraket = 6, Invalid = 7 };
  };
  struct Token {
    Tokens::Type type = Tokens::Undefined;
    String value;
  };
  struct States {
    enum Type { Undefined = 0, Name = 1, Value = 2, Args = 3 };
  };
  struct Item {
    String name;
    bool haveValue = false;
    Integer value = 0;
    bool haveText = false;
    String text;
  };

  // Characters of a text, one at a time, with one character of push-back.
  class TextReader {
   public:
    explicit TextReader(const String& text) : text(text) {}
    bool isAtEnd() const { return position >= text.getCount(); }
    // False at the end of the text.
    bool read(char& c) {
      if (isAtEnd()) return false;
      c = text.get()[position++];
      return true;
    }
    void pushBack() {
      if (position > 0) --position;
    }

   private:
    const String& text;
    int position = 0;
  };

  virtual ~EnumCodeParser() = default;
  virtual void onItem(const String& name) = 0;
  virtual void onItem(const String& name, Integer value) = 0;
  virtual void onItem(const String& name, const String& text) = 0;
  virtual void onItem(const String& name, Integer value, const String& text) = 0;

  // The whole declaration text, one onItem per named item.
  Status parse(const String& code);
  bool readNextToken(TextReader& reader, Token& token);
  // One item, up to and including its comma.
  Status continueParsing(TextReader& reader, Item& item, bool& finished);
  void setToken(TextReader& reader, Tokens::Type type, char c, Token& token);
  void addTextChar(char c, Token& token);
};
