#pragma once
// The text of a value of any reflected type, as the container descriptors write and read
// their items: the System library's conversions for numbers, String, Name and Guid; for
// every other type the type's descriptor (get into a String, set from one). A value whose
// descriptor has no text is written "[" + its class name + "]".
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

// Appends the value's text as a container item: a text that would not come back as this one
// item (empty, with blanks or quotes, or opening with a bracket) is quoted, its quotes and
// back-slashes escaped, as String::parseList reads it.
template <class T>
void appendItemText(const T& value, String& text) {
  if constexpr (std::is_same_v<T, String>) {
    const char* s = value.get();
    const Integer n = value.getCount();
    bool quote = n == 0 || s[0] == '[' || s[0] == '{';
    for (Integer i = 0; i < n && !quote; ++i)
      quote = s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '"' || s[i] == '\\';
    if (quote) {
      text.append("\"");
      for (Integer i = 0; i < n; ++i) {
        if (s[i] == '"' || s[i] == '\\') text.append("\\");
        text.append(s[i]);
      }
      text.append("\"");
      return;
    }
  }
  appendValueText(value, text);
}
