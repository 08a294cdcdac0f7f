#pragma once
// The registry at the top of a process's object tree. It answers the text commands through
// which other processes read and change the tree ("root", "get", "set", "create",
// "delete", "search", "run") and the local object-pointer search. The most recently
// constructed root owns the command names and the search.
#include "framework/object/ManagedInstance.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/Functors.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "system/containers/UniquePtr.h"
#include "system/core/Commands.h"

template <class T>
class InstanceTranslator;

using FunctorSlot = UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter>;

// Appends a usage or failure line of a command (the line and a newline) and answers -1.
Status appendCommandLine(String& result, const String& line);
// Walks the cursor along a field word; a walk that does not end on a field appends
// "object field not found: <path>" and answers -1.
Status moveToFieldWord(FieldInstance& data, const String& path, String& result);

// Moves the cursor along the field word of "get" words (none, or "/", leaves it on the
// object) and recognises a validation request: "<path>/_validate_/<value>".
Status do_toField(const List<String>& args, FieldInstance& data, bool& isValidationCommand,
                  String& validationCommandValue, String& result);
// The read of the value the cursor stands on, delivered into holder when it runs. Made for
// Vexa::DynamicallyManagedInstance and Vexa::StaticallyManagedInstance.
template <class Holder>
Status do_getInstance(const List<String>& args, const FieldInstance& data, Holder& holder, FunctorSlot& f);

class RootObjects : public Objects {
 public:
  RootObjects();
  explicit RootObjects(const String& name);
  // The registry part only: each command stays bound to this root.
  RootObjects& operator=(const RootObjects& other);
  // Gives the local search up when it is still this root's.
  ~RootObjects() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Empties the command registry and the searches, registers the type commands and this
  // root's commands, then this root's local search.
  void initialize();
  Status setCommands();
  bool localPointerSearch(const Name& name, ObjectPtr& pointer);

  Status processRootCommand(const List<String>& args, String& result);
  Status processGetCommand(const List<String>& args, String& result);
  Status processSetCommand(const List<String>& args, String& result);
  Status processCreateCommand(const List<String>& args, String& result);
  Status processDeleteCommand(const List<String>& args, String& result);
  Status processSearchCommand(const List<String>& args, String& result);
  Status processRunCommand(const List<String>& args, String& result);

  // Checks the word count of a "get" and finds its object under the registry's lock.
  Status getCommandObject(const List<String>& args, const Object*& item, String& result) const;
  // The read of "get" words over the caller's holder, to run and encode later.
  Status makeFunctorForGetCommand(const List<String>& args, FunctorSlot& f, Vexa::StaticallyManagedInstance& managedInstance,
                                  String& result);
  // The write of "set" words; the caller holds the registry's lock while preparing and running.
  Status makeFunctorForSetCommand(const List<String>& args, FunctorSlot& f, String& result);
  // The full name of the object a decoding created, or the empty text.
  String getNewObjectName(const InstanceTranslator<Object>& translator) const;

 private:

  Command getRootCommand;
  Command getCommand;
  Command setCommand;
  Command createCommand;
  Command deleteCommand;
  Command searchCommand;
  Command runCommand;
};

// A root's default construction takes the process's commands and local search over, so
// outside input may not create one.
template <>
struct DescriptorTraits<RootObjects> {
  static constexpr bool copyable = true;
  static constexpr bool remoteCreatable = false;
};
