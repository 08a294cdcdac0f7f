#pragma once
// Where the reflection kernel meets the serializer, which is built on top of it: saving an
// instance as text in a named format ("type", class values read as text) and decoding JSON
// text into an existing instance (class values set from text). The serialization layer
// installs its encoder and decoder at start-up; until then a plain text encoder answers and
// decoding is refused.
#include "framework/reflection/Instance.h"
#include "system/text/String.h"

namespace SerializerSeam {

using Save = Status (*)(const Instance& instance, const String& format, String& out);
using Load = Status (*)(const String& text, const Instance& instance);

// Null restores the kernel's own. text renders a value as text (format empty) or in a named
// format; description answers the "type" command. installLoad returns the decoder it
// replaced, so a stand-in can put it back.
void installSave(Save text, Save description);
Load installLoad(Load load);
// Appends the encoded instance to out; -1 when it cannot be encoded.
Status save(const Instance& instance, const String& format, String& out);
// The description of a type for the "type" command, in the named format (empty: default).
Status saveDescription(const Instance& instance, const String& format, String& out);
// -1 when the text cannot be decoded into the instance (members already written stay).
Status load(const String& text, const Instance& instance);

// The kernel's own encoder: the instance's class name, then one line per field
// ("  name: text"), nested structures indented.
Status saveAsText(const Instance& instance, const String& format, String& out);

}  // namespace SerializerSeam

// The text a class value is read as.
inline Status instanceToString(const Instance& instance, String& text) {
  return SerializerSeam::save(instance, String(), text);
}
