#include "framework/serialization/MatDecoder.h"

#include "system/core/Log.h"
#include "system/text/Stringizer.h"

namespace {
const char* const parserFile = "ComponentCommon/Framework/MatFileDecoderParser";
const char* const decoderFile = "ComponentCommon/Framework/MatFileDecoder";
const char* const continueSignature = "Status MatDecoderParser::continueParse(DecoderContext &, bool &)";

Status reportStep(const char* expression, int line) {
  return Log::report(STATUS_FAILURE, expression, continueSignature, parserFile, line);
}
}  // namespace

MatDecoderParser::~MatDecoderParser() { releaseStates(); }

void MatDecoderParser::releaseStates() {
  for (VariableState* s : states) delete s;
  states.setEmpty();
}

void MatDecoderParser::pushExtraStructure(const String& name) {
  if (states.isEmpty()) return;
  states.getBackItem()->extraStructure.name = name;
  states.getBackItem()->extraStructure.state = ExtraStructure::Available;
}

Status MatDecoderParser::parsePath(const Path& path) {
  if (matFile.open(path, Matio::FileModes::READ) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "matFile.open(path)", "Status MatDecoderParser::parsePath(const Path &)",
                       parserFile, __LINE__);
  fileName = path;
  VariableState* top = new VariableState;
  top->e.create<FileVarsEnumerable>(&matFile);
  states.pushBackItem(top);
  Status s = parseAll();
  matFile.close();
  releaseStates();
  return s;
}

Status MatDecoderParser::continueParse(DecoderContext& context, bool& finished) {
  finished = false;
  for (;;) {
    bool continueParse = true;
    if (step(context, finished, continueParse) == STATUS_FAILURE) return STATUS_FAILURE;
    if (finished || !continueParse) return STATUS_SUCCESS;
  }
}

Status MatDecoderParser::step(DecoderContext& context, bool& finished, bool& continueParse) {
  if (states.isEmpty()) {
    finished = true;
    return STATUS_SUCCESS;
  }
  VariableState* state = states.getBackItem();
  ExtraStructure& extra = state->extraStructure;
  if (extra.state == ExtraStructure::Available) {
    extra.state = ExtraStructure::Active;
    if (onStructureBegin(context, extra.name, false, continueParse) == STATUS_FAILURE)
      return reportStep("onStructureBegin(context, state->extraStructure.name, false, continueParse)", __LINE__);
    return STATUS_SUCCESS;
  }
  Matio::Variable* variable = nullptr;
  if (state->e->getNext(variable)) return onVariable(context, state, variable, continueParse);
  if (extra.state == ExtraStructure::Active) {
    extra.state = ExtraStructure::None;
    extra.name.setEmpty();
  } else {
    delete state;
    states.setCount(states.getCount() - 1);
    if (states.isEmpty()) return STATUS_SUCCESS;
  }
  if (onStructureEnd(context, continueParse) == STATUS_FAILURE)
    return reportStep("onStructureEnd(context, continueParse)", __LINE__);
  return STATUS_SUCCESS;
}

namespace {
Status readValue(Matio::Variable* v, double& value) { return v->getNumber(value); }
Status readValue(Matio::Variable* v, String& value) { return v->getData(value); }
}  // namespace

template <class V>
Status MatDecoderParser::deliver(DecoderContext& context, Matio::Variable* variable, V& value,
                                 bool isSingleItemStructure, bool& continueParse, const char* expression) {
  String name = variable->getName();
  Status read = readValue(variable, value);
  delete variable;
  // A value matio cannot read is a damaged file, not one to load in part.
  if (read == STATUS_FAILURE) {
    Log::logFormat(Log::ERROR, "MAT variable \"%0\" holds a value that cannot be read", name);
    return reportStep("var->getData(value)", __LINE__);
  }
  if (onField(context, name, value, isSingleItemStructure, continueParse) == STATUS_FAILURE)
    return reportStep(expression, __LINE__);
  return STATUS_SUCCESS;
}

namespace {
// A structure whose only member is "item": an element of a list of links or of objects.
bool isOneItemStructure(Matio::Variable* structure) {
  if (structure->getStructFieldsCount() != 1) return false;
  Matio::Variable* only = structure->getStructField(0);
  const bool item = only && only->getName() == "item";
  delete only;
  return item;
}
}  // namespace

Status MatDecoderParser::onVariable(DecoderContext& context, VariableState* state, Matio::Variable* variable,
                                    bool& continueParse) {
  const bool isSingleItemStructure = state->unnamedItems || (state->handle && isOneItemStructure(state->handle));
  String name = variable->getName();
  switch (variable->getDataType()) {
    case VariableTypes::Double: {
      double value = 0;
      return deliver(context, variable, value, isSingleItemStructure, continueParse,
                     "onField(context, var->getName(), value, isSingleItemStructure, continueParse)");
    }
    case VariableTypes::String: {
      if (name == "type__class") {
        delete variable;
        return STATUS_SUCCESS;
      }
      String value;
      return deliver(context, variable, value, isSingleItemStructure, continueParse,
                     "onField(context, name, value, isSingleItemStructure, continueParse)");
    }
    case VariableTypes::Unknown: {
      Log::logFormat(Log::ERROR,
                     "Unknown value type read for \"%0\" variable, during parsing file:%1 \nthis value will be ignored",
                     name, fileName.isEmpty() ? String("a stream") : String("file:") + fileName);
      delete variable;
      return STATUS_SUCCESS;
    }
    default: break;
  }
  // Translators recurse once per structure: a file must not nest deeper than the stack allows.
  if (states.getCount() > Decoder::maxDepth) {
    delete variable;
    Log::logFormat(Log::ERROR, "MAT variable \"%0\" nests deeper than %1 levels", name, Decoder::maxDepth);
    return reportStep("states.getCount() <= Decoder::maxDepth", __LINE__);
  }
  VariableState* inner = new VariableState;
  inner->handle = variable;
  inner->e.create<VarVarsEnumerable>(variable);
  states.pushBackItem(inner);
  if (variable->getDataType() == VariableTypes::Structure) {
    String typeClass;
    if (Matio::Variable* member = variable->getStructField(String("type__class"))) {
      if (member->getData(typeClass) == STATUS_FAILURE) typeClass.setEmpty();
      delete member;
    }
    if (typeClass.isEmpty() && variable->getArrayItemsCount() == 1 && variable->getStructFieldsCount() > 0 &&
        !isOneItemStructure(variable) && translator->isListField(context, name)) {
      // A list of one structure was saved as a 1x1 structure array, which reads as a structure:
      // it opens the list, and its members are the one element's. (An empty list is saved as
      // a 1x1 structure without members.)
      pushExtraStructure(name);
      if (onArrayBegin(context, name, continueParse) == STATUS_FAILURE)
        return reportStep("onArrayBegin(context, name, continueParse)", __LINE__);
      return STATUS_SUCCESS;
    }
    if (typeClass.isEmpty()) {
      if (onStructureBegin(context, name, isSingleItemStructure, continueParse) == STATUS_FAILURE)
        return reportStep("onStructureBegin(context, name, isSingleItemStructure, continueParse)", __LINE__);
    } else if (onStructureBegin(context, name, typeClass, isSingleItemStructure, continueParse) == STATUS_FAILURE) {
      return reportStep("onStructureBegin(context, name, typeClass, isSingleItemStructure, continueParse)", __LINE__);
    }
    return STATUS_SUCCESS;
  }
  inner->unnamedItems = variable->getDataType() != VariableTypes::StructureArray;
  if (onArrayBegin(context, name, continueParse) == STATUS_FAILURE)
    return reportStep("onArrayBegin(context, name, continueParse)", __LINE__);
  return STATUS_SUCCESS;
}

namespace {
Status reportTranslator(const char* expression, const char* signature) {
  return Log::report(STATUS_FAILURE, expression, signature, decoderFile, 0);
}
}  // namespace

Status MatDecoder::onStructureBegin(DecoderContext& context, const String& name, const String& typeClass,
                                    bool isSingleItemStructure, bool& continueParse) {
  static const char* const signature =
      "Status MatDecoder::onStructureBegin(DecoderContext &, const String &, const String &, bool, bool &)";
  continueParse = true;
  const String* opened = &name;
  if (levels.isEmpty() || (isSingleItemStructure && levels.getBackItem() == Level::ListItem)) {
    opened = &typeClass;
  } else if (isSingleItemStructure) {
    levels.pushBackItem(Level::SingleListItem);
    pushExtraStructure(typeClass);
    return STATUS_SUCCESS;
  } else {
    pushExtraStructure(typeClass);
  }
  levels.pushBackItem(Level::Normal);
  if (translator->onStructureBegin(context, *opened) == STATUS_FAILURE)
    return reportTranslator(opened == &typeClass ? "translator->onStructureBegin(context, typeclass)"
                                                 : "translator->onStructureBegin(context, name)",
                            signature);
  return STATUS_SUCCESS;
}

Status MatDecoder::onStructureBegin(DecoderContext& context, const String& name, bool isSingleItemStructure,
                                    bool& continueParse) {
  continueParse = true;
  if (levels.isEmpty()) return STATUS_FAILURE;
  if (levels.getBackItem() == Level::List && isSingleItemStructure) {
    levels.pushBackItem(Level::ListItem);
    return STATUS_SUCCESS;
  }
  levels.pushBackItem(Level::Normal);
  if (translator->onStructureBegin(context, name) == STATUS_FAILURE)
    return reportTranslator("translator->onStructureBegin(context, name)",
                            "Status MatDecoder::onStructureBegin(DecoderContext &, const String &, bool, bool &)");
  return STATUS_SUCCESS;
}

Status MatDecoder::onArrayBegin(DecoderContext& context, const String& name, bool& continueParse) {
  continueParse = true;
  levels.pushBackItem(Level::List);
  if (translator->onStructureBegin(context, name) == STATUS_FAILURE)
    return reportTranslator("translator->onStructureBegin(context, name)",
                            "Status MatDecoder::onArrayBegin(DecoderContext &, const String &, bool &)");
  return STATUS_SUCCESS;
}

Status MatDecoder::onStructureEnd(DecoderContext& context, bool& continueParse) {
  continueParse = true;
  if (levels.isEmpty()) return STATUS_FAILURE;
  Level::Type popped = levels.getBackItem();
  levels.setCount(levels.getCount() - 1);
  if (popped == Level::SingleListItem || popped == Level::ListItem) return STATUS_SUCCESS;
  if (translator->onStructureEnd(context) == STATUS_FAILURE)
    return reportTranslator("translator->onStructureEnd(context)",
                            "Status MatDecoder::onStructureEnd(DecoderContext &, bool &)");
  // The step returns after an end the translator has seen, ending its nested parse.
  continueParse = false;
  return STATUS_SUCCESS;
}

namespace {
// Values without a name are list items, which the translators take as text: a number is
// handed over in the text its type would write.
const String& unnamedValue(const String& text) { return text; }
String unnamedValue(double number) {
  String text;
  valueToString(number, text);
  return text;
}
}  // namespace

template <class V>
Status MatDecoder::field(DecoderContext& context, const String& name, const V& value, bool isSingleItemStructure,
                         bool& continueParse) {
  static const char* const signature = "Status MatDecoder::onField(DecoderContext &, const String &, ...)";
  continueParse = true;
  if (levels.isEmpty()) return STATUS_FAILURE;
  if (levels.getBackItem() == Level::ListItem || isSingleItemStructure) {
    if (translator->onValue(context, unnamedValue(value)) == STATUS_FAILURE)
      return reportTranslator("translator->onValue(context, value)", signature);
    return STATUS_SUCCESS;
  }
  if (translator->onValue(context, name, value) == STATUS_FAILURE)
    return reportTranslator("translator->onValue(context, name, value)", signature);
  return STATUS_SUCCESS;
}

Status MatDecoder::onField(DecoderContext& context, const String& name, const String& value,
                           bool isSingleItemStructure, bool& continueParse) {
  return field(context, name, value, isSingleItemStructure, continueParse);
}

Status MatDecoder::onField(DecoderContext& context, const String& name, double value, bool isSingleItemStructure,
                           bool& continueParse) {
  return field(context, name, value, isSingleItemStructure, continueParse);
}
