#pragma once
// The text of a reflected record (a field, a method, a link to a type or a property tree,
// an enumeration item; a link to a property tree joins with mementos) as the list, map and pair descriptors write an item of that kind:
// the record's class descriptor converts it into a String, or "[<class>]" stands in when
// it cannot.
#include <type_traits>

#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ValueText.h"

template <class T>
struct IsReflectedRecord : std::false_type {};
template <>
struct IsReflectedRecord<Field> : std::true_type {};
template <>
struct IsReflectedRecord<Method> : std::true_type {};
template <>
struct IsReflectedRecord<BaseEnumDescriptor::EnumItem> : std::true_type {};
template <>
struct IsReflectedRecord<Link<Descriptor>> : std::true_type {};

// Appends the record's text and answers its length in characters.
template <class T>
  requires IsReflectedRecord<T>::value
int valueToString(const T& value, String& text) {
  int before = text.getCount();
  appendValueText(value, text);
  return text.getCount() - before;
}
