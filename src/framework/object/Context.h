#pragma once
// What turning stored names into absolute ones (loading) and full names into stored ones
// (saving) needs: the parent of a group of objects, the group's name, the derived prefix,
// the file, and a hook for type names the registry does not know.
#include <atomic>

#include "framework/object/Object.h"
#include "system/core/Global.h"

class Context {
 public:
  using missing_descriptor_cb = Status (*)(const String& typeName, const Descriptor*& descriptor);

  Context() = default;
  explicit Context(const Object* parent) { set(parent, String()); }
  virtual ~Context() = default;
  virtual void onAllObjectsDeserialized() {}
  virtual void onAllObjectsSerialized() {}

  void set(const Object* parent, const String& name);
  void setParent(Object* parent) { set(parent, String()); }
  void setName(const String& name) { set(parent.get(), name); }
  const String& getName() const { return name; }
  const Object* getParent() const { return parent.get(); }
  Object* editParent() { return parent.edit(); }
  const Name& getPrefix() const { return prefix; }
  // The file path the objects come from or go to.
  const String& getFileName() const { return fileName; }
  void setFileName(const String& path) { fileName = path; }

  Name getObjectName(const Name& name) const;
  Name getRelativeName(const Name& name) const;
  const Object* getObject(const Name& name) const;

  void register_descriptor_callback(missing_descriptor_cb cb) { callback = cb; }
  Status onMissingDescriptor(const String& typeName, const Descriptor*& descriptor) const {
    return callback ? callback(typeName, descriptor) : STATUS_FAILURE;
  }

 private:
  String fileName;
  Name prefix;
  String name;
  Link<Object> parent;
  missing_descriptor_cb callback = nullptr;
};

// Process-wide generator of names: temporary "_<n>_" from 1, and permanent ones made of a
// prefix and a new GUID. One per process, shared with plug-ins through Globals.
class AutoName {
 public:
  Natural getNext() { return next.fetch_add(1, std::memory_order_relaxed); }
  static String getTemporaryName();
  static String getPermanentName(const String& prefix);

 private:
  std::atomic<Natural> next{1};
};

Global<AutoName>& autoName();
