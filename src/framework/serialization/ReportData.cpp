#include "framework/serialization/ReportData.h"

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"

Status ReportData::openFile(const Path& path, FileStream& file) {
  return file.open(path, File::Mode::OVERWRITE, 0x10000);
}

String ReportData::encodeCell(const String& text) {
  const char* p = text.get();
  bool quote = false;
  for (int i = 0; i < text.getCount() && !quote; ++i)
    quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
  if (!quote) return text;
  String out("\"");
  for (int i = 0; i < text.getCount(); ++i) {
    if (p[i] == '"') out.pushBackItem('"');
    out.pushBackItem(p[i]);
  }
  out.pushBackItem('"');
  return out;
}

namespace {
// One line: the cell of each field in accessor order, separated by commas, then a line feed.
template <class Cell>
void writeLine(Writer& writer, const Descriptor* itemDesc, Cell cell) {
  String line;
  if (itemDesc) {
    bool first = true;
    for (Descriptor::Accessor a(itemDesc); !a.isAtEnd(); ++a) {
      if (!first) line.pushBackItem(',');
      first = false;
      line.append(ReportData::encodeCell(cell(*a)));
    }
  }
  line.pushBackItem('\n');
  writer.writeItem(line);
}
}  // namespace

void ReportData::writeHeader(Writer& writer, const Descriptor* itemDesc) {
  writeLine(writer, itemDesc, [](const Field* field) { return field->getName(); });
}

void ReportData::writeItem(Writer& writer, const Instance& item, const Descriptor* itemDesc) {
  writeLine(writer, itemDesc, [&](const Field* field) {
    String value;
    if (field->getInstance(item, Instance(&value, getStringDescriptor())) == STATUS_FAILURE) value.setEmpty();
    return value;
  });
}
