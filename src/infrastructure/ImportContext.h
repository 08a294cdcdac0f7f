#pragma once
// A loading context that imports a group of objects into an existing tree under one final
// parent. The loader collects what it decodes in the context's own registry; once the whole
// group is decoded, each object is renamed under the final parent, placeholders are
// resolved against the objects already there (both ways), a copy of an object that lives
// elsewhere gives way to the existing one, and a clashing name is made unique.
#include "framework/object/Context.h"
#include "framework/object/Objects.h"

class ImportContext : public Context {
 public:
  // Without a final parent nothing is moved.
  ImportContext();
  explicit ImportContext(Object* finalParent);
  // The registry's entries go, the objects stay.
  ~ImportContext() override;
  // The registry is this context's own parent: a copy would point at another's.
  ImportContext(const ImportContext&) = delete;
  ImportContext& operator=(const ImportContext&) = delete;

  // Places the collected objects under the final parent, then forgets them.
  void onAllObjectsDeserialized() override;
  // Logs the collected objects.
  void print();

  // Where the loader collects the objects decoded through this context.
  Objects items;
  Object* finalParent = nullptr;
  // Appended to a clashing name, up to 10 times, until it is free.
  String copyAppendix;
  // Replaces oldTopName inside the names of local objects.
  String newName;
  // The first collected object's name when left empty.
  String oldTopName;
  // Set once a local object's name went through a replacement.
  bool topNameReplaced = false;

 private:
  Name targetOf(const Object* object, bool& local);
};
