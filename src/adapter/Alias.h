#pragma once
// A name given to an item of the model, with the item's description as a flat property map
// (its memento); "aliasType" tells a user-defined alias from a model input or output block.
#include "framework/object/Object.h"
#include "system/containers/ListMap.h"

namespace Vexa {

class Alias : public Object {
 public:
  using MementoData = ListMap<String, String, LessThan<String>>;
  struct TAGS {
    static constexpr const char* ALIAS_TYPE = "aliasType";
  };
  struct TYPE {
    static constexpr const char* USER_DEFINED = "UserDefined";
    static constexpr const char* ZQINPUT = "ZqInput";
    static constexpr const char* ZQOUTPUT = "ZqOutput";
  };

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  const String& getAliasName() const { return m_name; }
  void setAliasName(const String& aliasName) { m_name = aliasName; }
  MementoData& getMemento() { return memento; }
  const MementoData& getMemento() const { return memento; }
  void setMemento(const MementoData& other) {
    if (&other != &memento) memento = other;
  }
  bool getConnected() const { return connected; }
  void setConnected(bool value) { connected = value; }

  // "aliasType" equals the kind exactly (letter case counts); false without the key.
  bool isUserDefined() const { return hasType(TYPE::USER_DEFINED); }
  bool isZqInput() const { return hasType(TYPE::ZQINPUT); }
  bool isZqOutput() const { return hasType(TYPE::ZQOUTPUT); }
  Status isUserDefined_internal(bool& result) {
    result = isUserDefined();
    return STATUS_SUCCESS;
  }
  Status isZqInput_internal(bool& result) {
    result = isZqInput();
    return STATUS_SUCCESS;
  }
  Status isZqOutput_internal(bool& result) {
    result = isZqOutput();
    return STATUS_SUCCESS;
  }
  // Both mementos hold tag, with equal values.
  bool isEqualBasedOnTAG(const Alias& other, const String& tagToCompare) const;

  String m_name;
  MementoData memento;
  bool connected = false;

 private:
  bool hasType(const char* type) const;
};

}  // namespace Vexa
