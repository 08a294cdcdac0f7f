#pragma once
// One reflected member of a reflected type: its name, the descriptor of its value type, its
// offset inside an owning instance, optional callbacks that replace or accompany plain
// storage, the change notification and the presentation data that user interfaces show.
// Reading and writing a field's value go through getInstance/setInstance only.
#include "framework/reflection/Instance.h"
#include "system/core/InfoStatus.h"
#include "system/containers/Link.h"
#include "system/text/Name.h"

class FieldInstance;

class Getter {
 public:
  virtual ~Getter() = default;
  // Computes the field's value from object and writes it into destination.
  virtual Status get(const Instance& object, const Instance& destination) const = 0;
  Getter* clone() const { return do_clone(); }

 protected:
  virtual Getter* do_clone() const = 0;
};

class Setter {
 public:
  virtual ~Setter() = default;
  virtual Status set(const Instance& object, const Instance& value) const = 0;
  Setter* clone() const { return do_clone(); }

 protected:
  virtual Setter* do_clone() const = 0;
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual InfoStatus validate(const Instance& object, const Instance& value) const = 0;
  Validator* clone() const { return do_clone(); }

 protected:
  virtual Validator* do_clone() const = 0;
};

class Router {
 public:
  virtual ~Router() = default;
  virtual bool route(const String& path, FieldInstance& cursor) const = 0;
  Router* clone() const { return do_clone(); }

 protected:
  virtual Router* do_clone() const = 0;
};

class Field {
 public:
  enum UIParameters : Integer {
    HIDDEN = 0,
    VISIBLE = 1,
    READ_ONLY = 2,
    REQUIRED = 4,
    NON_NUMBERED_LIST = 8,
    NON_EDITABLE = 16,
    ITALIC = 32,
    BOLD = 64,
    HIDDEN_IN_SUMMARY = 128,
    SHOW_WHEN_EMPTY = 256,
    FORCE_AS_STRUCT = 512,
    ICON_IEC61850_main = 1 * 8388608,
    ICON_IEC61850_SCL = 2 * 8388608,
    ICON_IEC61850_IED_folder = 3 * 8388608,
    ICON_IEC61850_IED = 4 * 8388608,
    ICON_IEC61850_MMS_folder = 5 * 8388608,
    ICON_IEC61850_MMS = 6 * 8388608,
    ICON_IEC61850_AP_folder = 7 * 8388608,
    ICON_IEC61850_AP = 8 * 8388608,
    ICON_IEC61850_LD = 9 * 8388608,
    ICON_IEC61850_LN = 10 * 8388608,
    ICON_IEC61850_DO = 11 * 8388608,
    ICON_IEC61850_DA = 12 * 8388608,
    ICON_IEC61850_DataSet_folder = 13 * 8388608,
    ICON_IEC61850_DataSet = 14 * 8388608,
    ICON_IEC61850_GOOSE_folder = 15 * 8388608,
    ICON_IEC61850_GOOSE = 16 * 8388608,
    ICON_IEC61850_SV_folder = 17 * 8388608,
    ICON_IEC61850_SV = 18 * 8388608,
    ICON_IEC61850_RCB_folder = 19 * 8388608,
    ICON_IEC61850_RCB = 20 * 8388608,
  };
  // Bits of the flag byte.
  enum Flags : U8 { EXPENDABLE = 1, TRANSIENT = 2, CONFIDENTIAL = 4, VIRTUAL = 8 };

  using ChangedCallback = void (*)(const Instance& object, const Field* field);

  Field();
  Field(const String& name, const Descriptor* parent);
  Field(const String& name, const Field& other);
  Field(const Field& other);
  // Copies data; each callback the source has is cloned over the target's, a callback the
  // source lacks leaves the target's own in place.
  Field& operator=(const Field& other);
  ~Field();

  // ---- queries
  const String& getName() const { return name; }
  const Descriptor* getType() const { return type.get(); }
  Integer getOffset() const { return offset; }
  const Descriptor* getParent() const { return parent; }
  const Setter* getSetCallback() const { return setCallback; }
  const Getter* getGetCallback() const { return getCallback; }
  const Setter* getInsertCallback() const { return insertCallback; }
  const Validator* getFieldValidationCallback() const { return fieldValidationCallback; }
  const Router* getRouter() const { return router; }
  bool hasSetter() const { return setCallback != nullptr; }
  bool hasGetter() const { return getCallback != nullptr; }
  Status getHasSetter(bool& out) {
    out = hasSetter();
    return STATUS_SUCCESS;
  }
  bool isRouting() const { return router != nullptr; }
  bool isVirtualField() const { return isVirtual; }
  bool isArray() const;
  bool isLink() const;
  bool isPolymorphicItem() const;
  // The four one-bit flags as their byte (EXPENDABLE | TRANSIENT | ...).
  U8 getFlags() const;
  void setFlags(U8 flags);

  // ---- callbacks (the field owns them; a replaced one is deleted)
  void setCustomGetter(Getter* getter);
  // A TypedGetter over the member (defined in TypedFieldCallbacks.h).
  template <class T, class C>
  void setCustomGetter(Status (C::*member)(T&));
  void setCustomSetter(Setter* setter);
  void setInsertCallback(Setter* setter);
  void setValidator(Validator* validator);
  void setRouter(Router* router);
  void setChangedCallback(ChangedCallback callback) { changedCallback = callback; }
  ChangedCallback getChangedCallback() const { return changedCallback; }

  // ---- value access
  void setFieldValues(const Descriptor* fieldType, Integer fieldOffset);
  void* getInstance(void* object) const { return static_cast<char*>(object) + offset; }
  // Reads the value into destination: the getter, else -1 for a virtual field, else the
  // type's get from the stored value.
  Status getInstance(const Instance& object, const Instance& destination) const;
  // Writes value: the setter, else -1 for a virtual field, else the type's set into the
  // stored value; a successful write then calls changedCallback once.
  Status setInstance(const Instance& object, const Instance& value) const;
  Status set(const Instance& object, const String& value) const;
  Status set(const Instance& object, const Name& value) const;
  Status set(const Instance& object, const double& value) const;
  Status get(const Instance& object, String& value) const;
  Status get(const Instance& object, Name& value) const;
  // Moves cursor into this field's value (a routed field hands path to its router), then
  // on along path; an empty path stops on the value.
  bool getFieldInstance(const String& path, FieldInstance& cursor) const;
  // Tells the insert callback of an item put into this field's container; its status is
  // dropped.
  void onInsert(const Instance& container, const Instance& item) const;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // ---- data (declaration order of the reflected structure)
  bool expendable : 1;
  bool transient : 1;
  bool confidential : 1;
  bool isVirtual : 1;
  bool hasValidator = false;
  bool hasDynamicProperties = false;
  bool propertyTreeModifier = false;
  U8 refreshLevel = 0;
  String uiName;
  String uiDescription;
  Integer uiParameters = 0;
  // Whether a peer may write this field through a transport (set, create, delete). The
  // transports check it; commands run in the process itself do not.
  bool remoteWritable = true;

 private:
  void copyFrom(const Field& other);
  template <class C>
  static void replace(C*& slot, const C* with);

  Setter* setCallback = nullptr;
  Setter* insertCallback = nullptr;
  Getter* getCallback = nullptr;
  Router* router = nullptr;
  Validator* fieldValidationCallback = nullptr;
  const Descriptor* parent = nullptr;
  Link<Descriptor> type;
  String name;
  Integer offset = 0;
  ChangedCallback changedCallback = nullptr;

  friend class Descriptor;
};

bool isReferencedItem(const Field* field);
bool isReferencedItem(const Descriptor* descriptor);

// Visibility and editing properties that a field may report at run time.
struct DynamicFieldProperties {
  bool visible = true;
  bool readOnly = false;
  bool mergeWithParent = false;
  String uiName;
  bool editable = true;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
};
