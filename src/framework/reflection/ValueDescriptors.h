#pragma once
// Descriptors of the text-valued types String, Name, Guid, Path and DateTime. "String" is
// the hub of text conversion: a value becomes text through its descriptor's get into a
// String instance, and text becomes a value through the value descriptor's set from one.
#include "framework/reflection/GenericDescriptor.h"
#include "system/text/DateTime.h"
#include "system/text/Guid.h"
#include "system/text/Path.h"

class StringDescriptor : public GenericDescriptor<String> {
 public:
  explicit StringDescriptor(const String& name) : GenericDescriptor<String>(name, nullptr) {}
  Status get(const Instance& source, const Instance& destination) const override;
  // From a String, or whatever the source's own descriptor can write as text.
  Status set(const Instance& destination, const Instance& source) const override;
  // A signed 32-bit count, then the characters.
  Status binarize(const Instance& value, Writer* writer) const override;
  // Refuses (-1, string unchanged) a negative count or one beyond the bytes that remain.
  Status unbinarize(Reader* reader, const Instance& value) const override;
  bool isNative() const override { return true; }
  bool canBinarize() const override { return true; }
};

class NameDescriptor : public GenericDescriptor<Name> {
 public:
  explicit NameDescriptor(const String& name) : GenericDescriptor<Name>(name, nullptr) {}
  Status get(const Instance& source, const Instance& destination) const override;
  Status set(const Instance& destination, const Instance& source) const override;
};

class GuidDescriptor : public GenericDescriptor<Guid> {
 public:
  explicit GuidDescriptor(const String& name) : GenericDescriptor<Guid>(name, nullptr) {}
  Status get(const Instance& source, const Instance& destination) const override;
  // From text: upper-cased and marked set, without a syntax check.
  Status set(const Instance& destination, const Instance& source) const override;
};

class PathDescriptor : public GenericDescriptor<Path> {
 public:
  explicit PathDescriptor(const String& name) : GenericDescriptor<Path>(name, nullptr) {}
  Status get(const Instance& source, const Instance& destination) const override;
  // Every '\' becomes '/'.
  Status set(const Instance& destination, const Instance& source) const override;
  bool isNative() const override { return true; }
};

class DateTimeDescriptor : public GenericDescriptor<DateTime> {
 public:
  explicit DateTimeDescriptor(const String& name) : GenericDescriptor<DateTime>(name, nullptr) {}
  Status get(const Instance& source, const Instance& destination) const override;
  // From text in the platform's form; a text that does not parse is refused (-1, unchanged).
  Status set(const Instance& destination, const Instance& source) const override;
};
