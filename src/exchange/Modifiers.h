#pragma once
// Value modifiers: what a connection does to the values it carries (nothing, a copy, a
// factor, a threshold, limits), as reflected parameter objects. The exchange layer only
// decodes, compares and hands them to the connection creators, which apply them.
#include <cstddef>

#include "framework/reflection/PolymorphicClass.h"
#include "system/containers/HashMap.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"
#include "system/core/Types.h"
#include "system/text/String.h"

namespace Vexa {
namespace Modifiers {

class Modifier : public PolymorphicClass {
 public:
  ~Modifier() override;
  const Descriptor* getDescriptor() const override;
  // A key of the parameters, unique within one class only: pair it with the class.
  virtual U32 getUniqueKey() const;

  static const Descriptor* getClassDescriptor();
};

class None : public Modifier {
 public:
  ~None() override;
  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();
  // new (label) None: from the tracked allocation under label; a plain new None (as the
  // reflection makes one) from the ordinary heap. Either is null when it fails, and delete
  // gives either back.
  static void* operator new(std::size_t size, const char* label) noexcept;
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  static void operator delete(void* memory, const char*) noexcept;
};

class Copy : public Modifier {
 public:
  ~Copy() override;
  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();
};

class Scale : public Modifier {
 public:
  ~Scale() override;
  const Descriptor* getDescriptor() const override;
  U32 getUniqueKey() const override;
  static const Descriptor* getClassDescriptor();

  double factor = 0.0;
};

class Threshold : public Modifier {
 public:
  ~Threshold() override;
  const Descriptor* getDescriptor() const override;
  U32 getUniqueKey() const override;
  static const Descriptor* getClassDescriptor();

  double threshold = 0.0;
};

class Saturation : public Modifier {
 public:
  ~Saturation() override;
  const Descriptor* getDescriptor() const override;
  U32 getUniqueKey() const override;
  static const Descriptor* getClassDescriptor();

  double minimum = 0.0;
  double maximum = 0.0;
};

// Several modifiers applied in order, turned into one by the process's ModifiersFactory.
// The list is filled in code: it is not a reflected field.
class ModifierList : public Modifier {
 public:
  ~ModifierList() override;
  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Appends one more reference to modifier (empty when it is being destroyed).
  void insert(const SharedPtr<Modifier>& modifier);
  // The one modifier of the list (ModifiersFactory::createModifier).
  SharedPtr<Modifier> convert() const;

  List<SharedPtr<Modifier>> modifiers;
};

// Combines the modifiers of one group key ("Vexa::Modifiers::Scale,Vexa::Modifiers::Saturation")
// into one; provided by libraries loaded at run time.
class BaseModifierGroup {
 public:
  virtual ~BaseModifierGroup() = default;
  // A new modifier that the caller shares, or null when the group declines.
  virtual Modifier* createModifier(const List<SharedPtr<Modifier>>& modifiers) = 0;
};

// The process-wide combiner of modifier lists, shared through Globals["ModifiersFactory"] so
// that libraries loaded later extend the same group map.
class ModifiersFactory {
 public:
  // Null only when the process has no Globals registry.
  static ModifiersFactory* getFactory();

  // Empty list: a new None. One modifier: that same modifier. Two or more: the group of
  // their class names' key builds it; an empty pointer when no group is registered for the
  // key or the group declines (callers then make no connection).
  static SharedPtr<Modifier> createModifier(const List<SharedPtr<Modifier>>& modifiers);
  // The class names of the modifiers in list order, joined by commas.
  static String getGroupKey(const List<SharedPtr<Modifier>>& modifiers);

  HashMap<String, BaseModifierGroup*> groups;
};

// The holder of the process-wide factory (key "ModifiersFactory").
Global<ModifiersFactory>& gModifiersFactory();

}  // namespace Modifiers
}  // namespace Vexa
