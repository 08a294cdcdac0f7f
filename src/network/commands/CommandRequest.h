#pragma once
// What the command handlers share: the type name at the head of their arguments and the
// sorted name lists they read from a command's result.
#include "system/containers/ListSet.h"
#include "system/text/String.h"

namespace CommandRequest {

// Names ascending by the string order, each once.
using TypeList = ListSet<String, LessThan<String>>;

// The first "/"-separated segment of args, percent-decoded; empty when there is none.
String typeNameOf(const String& args);
// The lines of text (each ended by a line feed or the end) up to the first empty one.
void readTypeList(const String& text, TypeList& list);

}  // namespace CommandRequest
