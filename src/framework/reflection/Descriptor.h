#pragma once
// The run-time description of one type: its name, fields, methods, child types and base
// class, and one fixed set of virtual operations through which generic code creates,
// deletes, copies, converts, enumerates, prints and binarizes values without knowing the
// type. Every named descriptor registers itself in Descriptors; types are compared by name.
#include <atomic>
#include <bit>
#include <cstddef>

#include "framework/object/Object.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/Method.h"
#include "system/containers/Enumerable.h"
#include "system/containers/ListMap.h"

class Writer;
class Reader;
class InstanceList;
class Guid;
class Path;
class DateTime;
using MemSize = std::size_t;

// The absence of a class: no superclass, no outer class.
class Empty {
 public:
  static const Descriptor* getClassDescriptor() { return nullptr; }
};

// The create-once accessor of the descriptor of T. Reflected classes answer through their
// static getClassDescriptor; natives, text values, links and bit sets are specialised.
template <class T>
struct DescriptorHelper {
  static const Descriptor* getDescriptor() { return T::getClassDescriptor(); }
};
template <>
struct DescriptorHelper<void> {
  static const Descriptor* getDescriptor() { return nullptr; }
};
#define VX_DECLARE_DESCRIPTOR_HELPER(T)         \
  template <>                                   \
  struct DescriptorHelper<T> {                  \
    static const Descriptor* getDescriptor();   \
  };
VX_DECLARE_DESCRIPTOR_HELPER(double)
VX_DECLARE_DESCRIPTOR_HELPER(float)
VX_DECLARE_DESCRIPTOR_HELPER(long long)
VX_DECLARE_DESCRIPTOR_HELPER(int)
VX_DECLARE_DESCRIPTOR_HELPER(short)
VX_DECLARE_DESCRIPTOR_HELPER(signed char)
VX_DECLARE_DESCRIPTOR_HELPER(unsigned long long)
VX_DECLARE_DESCRIPTOR_HELPER(unsigned int)
VX_DECLARE_DESCRIPTOR_HELPER(unsigned short)
VX_DECLARE_DESCRIPTOR_HELPER(unsigned char)
VX_DECLARE_DESCRIPTOR_HELPER(char)
VX_DECLARE_DESCRIPTOR_HELPER(bool)
VX_DECLARE_DESCRIPTOR_HELPER(String)
VX_DECLARE_DESCRIPTOR_HELPER(Name)
VX_DECLARE_DESCRIPTOR_HELPER(Guid)
VX_DECLARE_DESCRIPTOR_HELPER(Path)
VX_DECLARE_DESCRIPTOR_HELPER(DateTime)
#undef VX_DECLARE_DESCRIPTOR_HELPER
// U64 and I64 of <cstdint> are long and unsigned long on this platform: the same 64-bit
// values, described by "U64" and "I64".
static_assert(sizeof(long) == sizeof(long long), "64-bit long");
template <>
struct DescriptorHelper<long> {
  static const Descriptor* getDescriptor() { return DescriptorHelper<long long>::getDescriptor(); }
};
template <>
struct DescriptorHelper<unsigned long> {
  static const Descriptor* getDescriptor() { return DescriptorHelper<unsigned long long>::getDescriptor(); }
};

class Descriptor : public Object, public TextDescriptor {
 public:
  using Fields = ListMap<String, Field>;
  using LegacyFields = ListMap<String, String>;
  using Methods = ListMap<String, Method>;
  using ChildTypes = ListMap<String, Link<Descriptor>>;

  // Walks the fields of a type, then those of each superclass, each map in name order.
  class Accessor {
   public:
    Accessor() = default;
    explicit Accessor(const Descriptor* descriptor);
    void moveNext();
    const Field* operator*() const { return &i->value; }
    Accessor& operator++() {
      ++i;
      moveNext();
      return *this;
    }
    bool operator!=(const Accessor& o) const { return item != o.item || (item && i != o.i); }
    bool isAtEnd() const { return item == nullptr; }

    Fields::Accessor i = nullptr;
    const Descriptor* item = nullptr;
  };

  // Unnamed and not registered (instances of the reflected class Descriptor, shared bases).
  Descriptor();
  // Named: registered under name while constructed.
  explicit Descriptor(const String& name);
  Descriptor(const String& name, const Descriptor* superclass);
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor& other);

  // ---- the virtual interface, in slot order after Object's
  const Descriptor* getDescriptor() const override;
  ~Descriptor() override;
  virtual void* createInstance() const { return nullptr; }
  virtual void deleteInstance(void*) const {}
  virtual Status getValue(const Field*, void*, String&) const { return STATUS_FAILURE; }
  virtual Status setValue(const Field*, void*, const String&) const { return STATUS_FAILURE; }
  virtual bool isArray() const { return false; }
  virtual bool isMapArray() const { return false; }
  virtual void getEnumerable(StoredEnumerator<Instance>&, const Instance&) const {}
  virtual bool isLink() const { return false; }
  virtual bool isPolymorphicItem() const { return false; }
  virtual bool isPointer() const { return false; }
  virtual bool isNative() const { return false; }
  virtual bool isNumeric() const { return false; }
  virtual bool isEnum() const { return false; }
  virtual bool canBinarize() const { return false; }
  virtual MemSize getTypeSize() const { return 0; }
  // Copies or converts value (of this type) into target.
  virtual Status get(const Instance&, const Instance&) const { return STATUS_FAILURE; }
  // Assigns value (of this type) from source.
  virtual Status set(const Instance&, const Instance&) const { return STATUS_FAILURE; }
  virtual Status getAsStringRT(const Instance&, Integer, char*, Integer&) const { return STATUS_FAILURE; }
  virtual Status binarize(const Instance&, Writer*) const { return STATUS_FAILURE; }
  virtual Status unbinarize(Reader*, const Instance&) const { return STATUS_FAILURE; }
  // Reads values one after another into value, each replacing the one before, until the
  // reader is empty: a received run of one type. -1 at the first value that cannot be read
  // or reads no byte (the values before it were read). Types with a fixed binary form read
  // the run in one pass instead of one virtual call per value.
  virtual Status unbinarizeRun(Reader* reader, const Instance& value) const;
  // Appends the binary forms of the list's items, taken as values of this type, in order and
  // in one pass, as binarize would one by one: true when done so (types whose binary form is
  // fixed and cannot fail). false, and nothing written, for every other type: the caller then
  // binarizes value by value.
  virtual bool binarizeRun(const InstanceList&, Writer*) const { return false; }
  virtual void getSerializableCandidate(const Instance& value, Instance& candidate) const { candidate = value; }
  virtual bool isGenericDescriptor() const { return false; }
  virtual String getClassExportName() const { return getClassName(); }

  // TextDescriptor, for the stringizers of reflected values.
  Status getAsStringRT(const void* value, size_t size, char* buffer, Integer& count) const override;
  // The type name (the base name of the object name).
  String getClassName() const override { return name.getBaseName(); }
  // The type name as stored, without a copy.
  const String& getTypeName() const { return name.getObjectPath(); }
  String classExportName() const { return getClassExportName(); }

  // ---- queries
  Fields& getFields() { return fields; }
  const Fields& getFields() const { return fields; }
  ChildTypes& getChildTypes() { return childTypes; }
  const ChildTypes& getChildTypes() const { return childTypes; }
  const Methods& getMethods() const { return methods; }
  const LegacyFields& getLegacyFields() const { return legacyFields; }
  const Descriptor* getSuperclass() const { return superclass.get(); }
  const Descriptor* getChildType(const String& role) const;
  const Field* getField(const String& name) const;
  const Method* getMethod(const String& name) const;
  bool getHaveFields() const;
  bool hasFieldWithChangeCallback() const;
  // Same type name (equal Names), the same object included.
  bool hasSameName(const Descriptor* other) const;
  // This type is other or derives from it, by name.
  bool isADescriptor(const Descriptor* other) const;
  template <class T>
  bool isA() const {
    const Descriptor* d = DescriptorHelper<T>::getDescriptor();
    return d && isADescriptor(d);
  }
  bool isFieldDeprecated(const String& name) const;
  Accessor getBegin() const { return Accessor(this); }
  Accessor getEnd() const { return Accessor(); }

  // ---- building
  // The field of type T whose offset is the numeric value of `offset`; an existing field of
  // that name is kept and given the new type and offset.
  template <class T>
  Field* addField(const String& fieldName, const T* offset) {
    return addFieldOfType(fieldName, DescriptorHelper<T>::getDescriptor(),
                          Integer(reinterpret_cast<std::ptrdiff_t>(offset)));
  }
  Field* addFieldOfType(const String& fieldName, const Descriptor* type, Integer offset);
  Method* addMethod(const String& methodName, const MethodBuilder& builder);
  void addChildType(const String& role, const Descriptor* type);
  template <class T>
  void addChildType(const String& role) {
    addChildType(role, DescriptorHelper<T>::getDescriptor());
  }
  void addLegacyField(const String& oldName, const String& currentName) { legacyFields.insertItem(oldName, currentName); }
  void addDeprecatedFieldName(const String& fieldName) { deprecatedFieldNames.pushBackItem(fieldName); }
  void consolidateFields();

  // "base<A>" and "base<A,B>" from the class names of the arguments' descriptors.
  template <class A>
  static String makeName(const String& base) {
    return makeName(base, DescriptorHelper<A>::getDescriptor(), nullptr);
  }
  template <class A, class B>
  static String makeName(const String& base) {
    return makeName(base, DescriptorHelper<A>::getDescriptor(), DescriptorHelper<B>::getDescriptor());
  }
  static String makeName(const String& base, const Descriptor* a, const Descriptor* b);

  static const Descriptor* getClassDescriptor();

  // ---- data
  Integer classVersion = 1;
  bool hasFieldWithValidationCallBack = false;
  bool structureType = false;
  // Whether a document or request from outside may create instances of this type: false
  // for classes whose construction changes process-wide state.
  bool remoteCreatable = true;

 protected:
  Fields fields;
  LegacyFields legacyFields;
  Methods methods;
  ChildTypes childTypes;
  Link<Descriptor> superclass;
  List<String> deprecatedFieldNames;

 private:
  static bool registrator;
};

template <class T>
Instance::Instance(const T* pointer)
    : instance(const_cast<T*>(pointer)), descriptor(pointer ? DescriptorHelper<T>::getDescriptor() : nullptr) {}

// The offset of a data member, for field tables: the member pointer's image (a byte offset
// under the platform's C++ ABI), converted to the owning class first.
template <class Owner, class M, class C>
Integer memberOffset(M C::*member) {
  M Owner::*m = member;
  static_assert(sizeof(m) == sizeof(std::ptrdiff_t), "data member pointers are byte offsets");
  return Integer(std::bit_cast<std::ptrdiff_t>(m));
}
