#pragma once
// The text of a value of any reflected type, as the container descriptors write and read
// their items: the System library's conversions for numbers, String, Name and Guid; for
// every other type the type's descriptor (get into a String, set from one). A value whose
// descriptor has no text is written "[" + its class name + "]".
#include <cstring>
#include <type_traits>

#include "framework/reflection/Descriptors.h"
#include "system/text/Guid.h"
#include "system/text/Name.h"

template <class T>
inline constexpr bool hasSystemText = std::is_arithmetic_v<T> || std::is_same_v<T, String> ||
                                      std::is_same_v<T, Name> || std::is_same_v<T, Guid>;

// The descriptor a value presents itself with: its own virtual one when it has one (the
// concrete class of an object), else its type's.
template <class T>
const Descriptor* descriptorOfValue(const T& value) {
  if constexpr (requires { value.getDescriptor(); })
    return value.getDescriptor();
  else
    return DescriptorHelper<T>::getDescriptor();
}

// Appends the value's text.
template <class T>
void appendValueText(const T& value, String& text) {
  if constexpr (hasSystemText<T>) {
    valueToString(value, text);
  } else {
    const Descriptor* type = descriptorOfValue(value);
    String own;
    if (type && type->get(Instance(const_cast<T*>(&value), type), Instance(&own, getStringDescriptor())) !=
                    STATUS_FAILURE) {
      text.append(own);
      return;
    }
    text.append("[");
    if (type) text.append(type->getClassName());
    text.append("]");
  }
}

// Reads the value from text; false when the text is refused (the value then holds whatever
// the conversion left in it).
template <class T>
bool readValueText(const String& text, T& value) {
  if constexpr (hasSystemText<T>) {
    return stringToValue(text, value);
  } else {
    const Descriptor* type = descriptorOfValue(value);
    return type && type->set(Instance(&value, type), Instance(const_cast<String*>(&text), getStringDescriptor())) !=
                       STATUS_FAILURE;
  }
}

// readValueText from a token the caller no longer needs: a text takes the token's storage.
template <class T>
bool takeValueText(String& token, T& value) {
  if constexpr (std::is_same_v<T, String>) {
    value.swap(token);
    return true;
  } else {
    return readValueText(token, value);
  }
}

// How a character bears on a text written as a container item: 1 for a blank (the text is
// quoted), 3 for a quote or back-slash (quoted, and the character escaped), else 0.
struct ItemTextChars {
  unsigned char kind[256] = {};
  constexpr ItemTextChars() {
    for (unsigned char c : {' ', '\t', '\r', '\n'}) kind[c] = 1;
    for (unsigned char c : {'"', '\\'}) kind[c] = 3;
  }
};
inline constexpr ItemTextChars itemTextChars;

// The characters a text takes as a container item. A text that would not come back as this
// one item (empty, with blanks or quotes, or opening with a bracket) is quoted, its quotes
// and back-slashes escaped, as String::parseList reads it.
inline Integer itemTextCount(const String& value, bool& quote) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(value.get());
  const Integer n = value.getCount();
  unsigned any = 0;
  Integer escapes = 0;
  for (Integer i = 0; i < n; ++i) {
    const unsigned k = itemTextChars.kind[s[i]];
    any |= k;
    escapes += Integer(k >> 1);
  }
  quote = any || n == 0 || s[0] == '[' || s[0] == '{';
  return quote ? n + 2 + escapes : n;
}

// What appendItemText writes for the value, as far as it is known without looking at every
// character: a text's own length (exact unless it must be quoted), "" for an empty text, 0
// for the other types. Containers size their text once from it.
template <class T>
Integer itemTextSize(const T& value) {
  if constexpr (std::is_same_v<T, String>) {
    return value.isEmpty() ? 2 : value.getCount();
  } else {
    return 0;
  }
}

// Appends the value's text as a container item (texts quoted where needed, see above).
template <class T>
void appendItemText(const T& value, String& text) {
  if constexpr (std::is_same_v<T, String>) {
    bool quote;
    const Integer size = itemTextCount(value, quote);
    const Integer n = value.getCount();
    const char* s = value.get();
    char* out = text.beginAppend(size);
    if (!quote) {
      std::memcpy(out, s, size_t(n));
      text.endAppend(n);
      return;
    }
    *out++ = '"';
    for (Integer i = 0; i < n; ++i) {
      if (s[i] == '"' || s[i] == '\\') *out++ = '\\';
      *out++ = s[i];
    }
    *out = '"';
    text.endAppend(size);
  } else {
    appendValueText(value, text);
  }
}
