#pragma once
// Reflected items as a comma-separated table: a header line with the field names of the item
// type, then one line per item with the fields' texts, in accessor order (the class's own
// fields by name, then each superclass's). The caller opens the file, writes the header once,
// then one line per item.
#include "framework/reflection/Instance.h"
#include "system/io/Stream.h"
#include "system/io/Writer.h"
#include "system/text/Path.h"

class Descriptor;

class ReportData {
 public:
  static Status openFile(const Path& path, FileStream& file);
  // A null descriptor writes the line end alone.
  static void writeHeader(Writer& writer, const Descriptor* itemDesc);
  // Every field, whatever its serializer flags; a value that cannot be read as text leaves
  // an empty cell.
  static void writeItem(Writer& writer, const Instance& item, const Descriptor* itemDesc);
  // A cell holding a comma, a double quote or a line break is quoted, its quotes doubled
  // (RFC 4180); any other cell is written as it stands.
  static String encodeCell(const String& text);
};
