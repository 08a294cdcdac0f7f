#include "framework/reflection/EnumCodeParser.h"

#include "system/core/Log.h"
#include "system/text/Stringizer.h"

void EnumCodeParser::setToken(TextReader& reader, Tokens::Type type, char, Token& token) {
  if (token.type != Tokens::Undefined)
    reader.pushBack();
  else
    token.type = type;
}

void EnumCodeParser::addTextChar(char c, Token& token) {
  if (token.type == Tokens::Undefined) token.type = Tokens::Text;
  token.value.append(c);
}

bool EnumCodeParser::readNextToken(TextReader& reader, Token& token) {
  token.type = Tokens::Undefined;
  token.value.setEmpty();
  for (;;) {
    char c;
    if (!reader.read(c)) return token.type != Tokens::Undefined;
    Tokens::Type type;
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
      case ' ': type = Tokens::Space; break;
      case '=': type = Tokens::Equal; break;
      case ',': type = Tokens::Comma; break;
      case '(': type = Tokens::BeginBraket; break;
      case ')': type = Tokens::EndBraket; break;
      default:
        addTextChar(c, token);
        continue;
    }
    setToken(reader, type, c, token);
    return true;
  }
}

Status EnumCodeParser::continueParsing(TextReader& reader, Item& item, bool& finished) {
  if (reader.isAtEnd()) {
    finished = true;
    return STATUS_SUCCESS;
  }
  States::Type state = States::Undefined;
  Token token;
  for (;;) {
    if (!readNextToken(reader, token)) {
      finished = true;
      return STATUS_SUCCESS;
    }
    bool ended = false;
    switch (token.type) {
      case Tokens::Text:
        if (token.value == "ENUM_ITEM_ARGS") {
          state = States::Args;
        } else if (state == States::Undefined) {
          item.name = token.value;
          state = States::Name;
        } else if (state == States::Value) {
          item.haveValue = true;
          stringToValue(token.value, item.value);
        } else if (state == States::Args) {
          item.haveText = true;
          item.text = token.value;
        }
        break;
      case Tokens::Equal:
        if (state == States::Name) state = States::Value;
        break;
      case Tokens::Comma: ended = true; break;
      case Tokens::Invalid: return STATUS_FAILURE;
      default: break;
    }
    if (ended || reader.isAtEnd()) {
      finished = reader.isAtEnd();
      return STATUS_SUCCESS;
    }
  }
}

Status EnumCodeParser::parse(const String& code) {
  TextReader textReader(code);
  bool finished = false;
  for (;;) {
    Item item;
    if (continueParsing(textReader, item, finished) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "continueParsing(textReader, item, finished)",
                         "Status EnumCodeParser::parse(StreamProvider *)", __FILE__, __LINE__);
    if (!item.name.isEmpty()) {
      if (item.haveValue && item.haveText)
        onItem(item.name, item.value, item.text);
      else if (item.haveValue)
        onItem(item.name, item.value);
      else if (item.haveText)
        onItem(item.name, item.text);
      else
        onItem(item.name);
    }
    if (finished) return STATUS_SUCCESS;
  }
}
