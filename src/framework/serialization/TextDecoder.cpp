#include "framework/serialization/TextDecoder.h"

#include "system/core/Log.h"
#include "system/io/TextReader.h"

namespace {
constexpr const char* kDecoder = "ComponentCommon/Framework/TextDecoder";

String take(String& text) {
  String out = static_cast<String&&>(text);
  text.setEmpty();
  return out;
}
}  // namespace

Status TextDecoder::onUnamedValue(DecoderContext& context) {
  String value = take(currentText);
  if (translator->onValue(context, value) == STATUS_FAILURE) {
    Log::logFormat(8, "TextDecoder: Invalid value: '%0' at line %1", value, currentLine);
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status TextDecoder::deliverNamedValue(DecoderContext& context) {
  String name = take(currentText);
  String value = take(currentValue);
  state = STATE::NONE;
  if (translator->onValue(context, name, value) == STATUS_FAILURE) {
    Log::logFormat(8, "TextDecoder: Invalid value (%0) for field '%1' at line %2", value, name, currentLine);
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status TextDecoder::onText(DecoderContext& context, const String& text, bool& continueParse) {
  if (!currentText.isEmpty()) {
    if (state == STATE::VALUE) {
      currentValue = text;
      return STATUS_SUCCESS;
    }
    if (onUnamedValue(context) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "onUnamedValue(context)",
                         "Status TextDecoder::onText(DecoderContext &, const String &, bool &)", kDecoder, 12);
  }
  currentText = text;
  continueParse = true;
  return STATUS_SUCCESS;
}

Status TextDecoder::onBracketOpen(DecoderContext& context, bool& continueParse, bool extra) {
  if (currentText.isEmpty()) {
    Log::logFormat(8, "TextDecoder: Invalid character '{' found at line %0", currentLine);
    return STATUS_FAILURE;
  }
  if (state == STATE::VALUE) {
    // A linked-block line: the field's structure holds one named by the type.
    pushBackNamedStructure(take(currentValue));
    state = STATE::NONE;
  }
  if (depth >= Decoder::maxDepth) {
    Log::logFormat(8, "Text document nested deeper than %0 levels", Decoder::maxDepth);
    refused = true;
    return STATUS_FAILURE;
  }
  String name = take(currentText);
  const int opened = ++depth;
  Status s = translator->onStructureBegin(context, name);
  if (s == STATUS_FAILURE)
    return Log::report(s, "translator->onStructureBegin(context, name)",
                       "Status TextDecoder::onBracketOpen(DecoderContext &, bool &, bool)", kDecoder, 36);
  // The type's closing brace also closes the field's level; not when the stream ended inside.
  if (extra && !(depth >= opened && textReader->isAtEndOfStream())) pushBackEndStructure();
  continueParse = true;
  return STATUS_SUCCESS;
}

Status TextDecoder::onBracketClose(DecoderContext& context, bool& continueParse) {
  static const char* sig = "Status TextDecoder::onBracketClose(DecoderContext &, bool &)";
  if (!currentText.isEmpty() && onUnamedValue(context) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "onUnamedValue(context)", sig, kDecoder, 55);
  if (depth > 0) --depth;
  Status s = translator->onStructureEnd(context);
  if (s == STATUS_FAILURE) return Log::report(s, "translator->onStructureEnd(context)", sig, kDecoder, 58);
  continueParse = false;
  return STATUS_SUCCESS;
}

Status TextDecoder::onEqual(DecoderContext&, bool& continueParse) {
  if (currentText.isEmpty()) {
    Log::logFormat(8, "TextDecoder: Invalid format (line %0): a line cannot start with a '=' character", currentLine);
    return STATUS_FAILURE;
  }
  if (state == STATE::VALUE) {
    Log::logFormat(8,
                   "TextDecoder: Invalid value for field '%0' at line %1: values must be quoted if they contain a "
                   "'=' character",
                   currentText, currentLine);
    return STATUS_FAILURE;
  }
  state = STATE::VALUE;
  continueParse = true;
  return STATUS_SUCCESS;
}

Status TextDecoder::onEndOfLine(DecoderContext& context, bool& continueParse) {
  static const char* sig = "Status TextDecoder::onEndOfLine(DecoderContext &, bool &)";
  if (state == STATE::VALUE) {
    if (deliverNamedValue(context) == STATUS_FAILURE) return STATUS_FAILURE;
  } else if (state == STATE::COMMENT) {
    state = STATE::NONE;
  } else if (previousToken.type == Tokens::EndOfLine) {
    // An empty line is an empty value.
    if (onText(context, "", continueParse) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "onText(context, \"\", continueParse)", sig, kDecoder, 99);
    if (onUnamedValue(context) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "onUnamedValue(context)", sig, kDecoder, 100);
  }
  ++currentLine;
  return STATUS_SUCCESS;
}

Status TextDecoder::onCommentStart(DecoderContext& context, bool& continueParse) {
  if (state == STATE::VALUE) {
    if (onEndOfLine(context, continueParse) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "onEndOfLine(context, continueParse)",
                         "Status TextDecoder::onCommentStart(DecoderContext &, bool &)", kDecoder, 110);
    --currentLine;  // the line goes on after the value
  }
  state = STATE::COMMENT;
  return STATUS_SUCCESS;
}

// The writer ends a document without a line end: a value on the last line is delivered
// here rather than lost. A block or a quoted value still open means the document was cut
// short: it is refused rather than read as a smaller object.
Status TextDecoder::onEndOfStream(DecoderContext& context) {
  if (depth > 0 || openQuote) {
    Log::logFormat(8, "TextDecoder: Unexpected end of document at line %0: %1 is not closed", currentLine,
                   openQuote ? "a quoted value" : "a block");
    refused = true;
    return STATUS_FAILURE;
  }
  if (currentText.isEmpty()) return STATUS_SUCCESS;
  if (state == STATE::VALUE) return deliverNamedValue(context);
  if (state == STATE::NONE) return onUnamedValue(context);
  return STATUS_SUCCESS;
}
