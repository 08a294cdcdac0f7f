#pragma once
// What the text format's tokens mean: names, "name=value" lines, bare values, blocks and
// linked blocks ("field=Type {"), turned into translator events. A value is delivered at its
// line end, a bare text once the next token shows it is not a block's name.
#include "framework/serialization/TextDecoderParser.h"

class TextDecoder : public TextDecoderParser {
 public:
  struct STATE {
    enum Type { NONE = 0, VALUE = 1, COMMENT = 2 };
  };

  explicit TextDecoder(DecoderTranslator* translator) : TextDecoderParser(translator) {}

 protected:
  Status onText(DecoderContext& context, const String& text, bool& continueParse) override;
  Status onBracketOpen(DecoderContext& context, bool& continueParse, bool extra) override;
  Status onBracketClose(DecoderContext& context, bool& continueParse) override;
  Status onEqual(DecoderContext& context, bool& continueParse) override;
  Status onEndOfLine(DecoderContext& context, bool& continueParse) override;
  Status onCommentStart(DecoderContext& context, bool& continueParse) override;
  Status onEndOfStream(DecoderContext& context) override;

 private:
  Status onUnamedValue(DecoderContext& context);
  Status deliverNamedValue(DecoderContext& context);

  String currentText;
  String currentValue;
  STATE::Type state = STATE::NONE;
};
