#include "framework/serialization/MatFileEncoder.h"

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/core/Log.h"
#include "system/text/Name.h"
#include "system/text/Stringizer.h"

namespace {

// Plain items become a 1xN cell array, so that a list of one item or of none reads back as a
// list: a 1x1 double or an empty double could not be told from a scalar field.
template <class Items, class Make>
Matio::Variable* makeCells(Matio::File* file, const String& name, const Items& items, Make make) {
  List<Matio::Variable*> elements;
  Matio::Variable* made = nullptr;
  bool complete = true;
  for (const auto& item : items) {
    Matio::Variable* element = make(item);
    if (!element) {
      complete = false;
      break;
    }
    elements.pushBackItem(element);
  }
  if (complete) made = file->createCellArray(name, elements);
  for (Matio::Variable* element : elements) delete element;
  return made;
}

bool toNumber(const String& text, double& value) {
  if (text == "true") {
    value = 1;
    return true;
  }
  if (text == "false") {
    value = 0;
    return true;
  }
  return stringToValue(text, value);
}

}  // namespace

Matio::Variable* MatFileEncoder::F64ListItems::createVariable(Matio::File* file, const String& name) {
  return makeCells(file, name, mData, [&](F64 v) { return file->createVariable(String(), double(v)); });
}

Matio::Variable* MatFileEncoder::StringListItems::createVariable(Matio::File* file, const String& name) {
  return makeCells(file, name, mData, [&](const String& v) { return file->createVariable(String(), v); });
}

MatFileEncoder::Variable::~Variable() {
  for (Matio::Variable* v : fields) delete v;
  for (List<Matio::Variable*>& row : items)
    for (Matio::Variable* v : row) delete v;
  delete itemsList;
}

void MatFileEncoder::Variable::setListItemsType(ListItem::Type kind) {
  if (itemsList) return;
  if (kind == ListItem::Double) itemsList = new F64ListItems;
  if (kind == ListItem::String) itemsList = new StringListItems;
}

MatFileEncoder::MatFileEncoder(const Path& path, Serializer_Indentation indentation, Serializer_NewLine newLine)
    : Encoder(path, indentation, newLine) {
  matFile = new Matio::File;
  if (matFile->open(path, Matio::FileModes::WRITE) == STATUS_FAILURE) {
    delete matFile;
    matFile = nullptr;
    // Nothing can be written: the save reports it rather than leave no file behind silently.
    failed = true;
  }
}

MatFileEncoder::~MatFileEncoder() {
  while (currentVariable) popVariable();
  delete matFile;
}

bool MatFileEncoder::writeStartDocument(const Instance&, const String&) { return true; }

void MatFileEncoder::writeEndDocument() {
  // A save that put no structure into the file has failed, whatever the reason.
  if (!written) failed = true;
}

String MatFileEncoder::toVariableName(const String& text) {
  String out;
  const char* p = text.get();
  for (int i = 0; i < text.getCount(); ++i) {
    char c = p[i];
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.pushBackItem(word ? c : '_');
  }
  char first = out.getCount() ? out.get()[0] : '0';
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) out.prepend("x");
  if (out.getCount() > 63) out.setCount(63);
  return out;
}

bool MatFileEncoder::pushVariable(Variable* v) {
  if (currentVariable) variables.pushBackItem(currentVariable);
  currentVariable = v;
  return v != nullptr;
}

void MatFileEncoder::popVariable() {
  delete currentVariable;
  currentVariable = nullptr;
  if (!variables.isEmpty()) {
    currentVariable = variables.getBackItem();
    variables.setCount(variables.getCount() - 1);
  }
}

void MatFileEncoder::appendMember(Matio::Variable* member) {
  if (member)
    currentVariable->fields.pushBackItem(member);
  else
    failed = true;  // matio refused it: the file would miss the value
}

void MatFileEncoder::writeObjectHeader(const String& name, const Descriptor*, bool, bool) {
  if (!matFile) return;
  Variable* v = new Variable;
  v->name = name;
  if (currentVariable) {
    pushVariable(v);
    return;
  }
  v->isTopObject = true;
  v->name = toVariableName(name);
  currentVariable = v;
  appendMember(matFile->createVariable("type__class", name));
}

void MatFileEncoder::writeObjectFooter(const String&, const Descriptor*, bool isList, bool isListItem) {
  if (!matFile || !currentVariable) return;
  if (isListItem) {
    // A row of a list of lists keeps its items as its one member "item" (a cell array of
    // values, or a structure array), as a list field would: without it every row read back
    // empty, and a list of one row as no row at all.
    if (isList) {
      Matio::Variable* row = nullptr;
      if (currentVariable->itemsList)
        row = currentVariable->itemsList->createVariable(matFile, "item");
      else if (!currentVariable->items.isEmpty())
        row = matFile->createVariable("item", currentVariable->items);
      else
        row = matFile->createCellArray("item", List<Matio::Variable*>());
      appendMember(row);
    }
    Variable* owner = getCurrentOwner();
    if (owner) {
      owner->items.pushBackItem(currentVariable->fields);
      currentVariable->fields.setEmpty();
    }
    popVariable();
    return;
  }
  Matio::Variable* made;
  if (isList) {
    if (currentVariable->itemsList)
      made = currentVariable->itemsList->createVariable(matFile, currentVariable->name);
    else
      made = matFile->createVariable(currentVariable->name, currentVariable->items);
  } else {
    made = matFile->createVariable(currentVariable->name, currentVariable->fields);
  }
  if (!made) failed = true;
  bool top = variables.isEmpty();
  popVariable();
  if (!made) return;
  if (!top) {
    currentVariable->fields.pushBackItem(made);
    return;
  }
  // Only a structure stands at the top of a MAT file; a list there is not written.
  if (!isList && made->save() == STATUS_SUCCESS) {
    written = true;
  } else if (!isList) {
    Log::logFormat(Log::ERROR, "MAT variable \"%0\" could not be written", made->getName());
  }
  delete made;
}

void MatFileEncoder::writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                                     bool isListItem) {
  if (!matFile || !descriptor) return;
  if (descriptor->isLink()) {
    if (isListItem) {
      writeObjectHeader(String(), nullptr, false, true);
      writeFieldValue(name, value, getStringDescriptor(), false);
      writeObjectFooter(String(), nullptr, false, true);
    } else {
      writeFieldValue(name, value, getStringDescriptor(), false);
    }
    return;
  }
  if (!currentVariable) return;
  if (descriptor->isNumeric()) {
    double number = 0;
    if (!toNumber(value, number)) {
      // Kept as the serializer's text rather than an invented number.
      Log::logFormat(Log::WARNING, "MAT field \"%0\": \"%1\" is not a number, written as text", name, value);
    } else if (isListItem) {
      currentVariable->setListItemsType(ListItem::Double);
      currentVariable->itemsList->pushBackItem(number);
      return;
    } else {
      appendMember(matFile->createVariable(name, number));
      return;
    }
  }
  if (currentVariable->isTopObject && name == "name") {
    // An unnamed object keeps its class's name: a MAT variable needs one.
    String shortName = Name(value).getShortName();
    if (shortName.getCount()) currentVariable->name = toVariableName(shortName);
  }
  if (isListItem) {
    currentVariable->setListItemsType(ListItem::String);
    currentVariable->itemsList->pushBackItem(value);
    return;
  }
  appendMember(matFile->createVariable(name, value));
}

void MatFileEncoder::writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!matFile || !descriptor) return;
  if (isListItem) writeObjectHeader(String(), descriptor, false, true);
  writeObjectHeader(name, descriptor, false, false);
  writeFieldValue("type__class", descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false);
}

void MatFileEncoder::writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!matFile || !descriptor) return;
  writeObjectFooter(name, descriptor, false, false);
  if (isListItem) writeObjectFooter(String(), nullptr, false, true);
}
