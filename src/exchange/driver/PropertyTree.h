#pragma once
// What a driver offers (itself, its modules, its data points with their directions and
// paths) as trees of named nodes carrying text properties: PropertyTree, a reflected tree
// that can be printed, saved and read back, and PropertyTreeMaker, which writes the driver
// conventions into a memento tree. Used by one thread at a time.
#include "framework/object/Memento.h"
#include "framework/object/Object.h"
#include "framework/object/RecordText.h"
#include "framework/serialization/InstanceTranslatorBase.h"
#include "framework/serialization/SerializerTypes.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/core/InfoStatus.h"
#include "system/text/Path.h"
#include "system/text/String.h"

namespace Driver {

class PropertyTree : public Object {
 public:
  PropertyTree() : type("unknown") {}
  // Deletes every child still alive: the tree owns its subtree.
  ~PropertyTree() override;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // A new child of type "unknown", named name (not checked), appended to children.
  PropertyTree* addChild(const String& name);
  // Writes the tree to the debug log; a whole tree with depth 0. A tree listed more than once
  // below this one is written where it comes first.
  void print(int depth) const;
  void saveToFile(Path path, SerializerFormat::Type format) const;
  // The first tree the file holds, owned by the caller; null when it cannot be read.
  static PropertyTree* loadFromFile(Path path, SerializerFormat::Type format);
  // The child links that the walks over trees and mementos (the cycle check of a load, the
  // print, the data-point walk) have followed in this process: a measure of their work.
  static U64 getWalkSteps();

  static String BoardTypeID, DigitalInSignalID, DigitalOutSignalID, AnalogInSignalID, AnalogOutSignalID,
      RawDataInSignalID, RawDataOutSignalID, DriverID, ModelID, ProtocolID, DataPointIdProperty,
      ExchangerIdProperty;

  ListMap<String, String, LessThan<String>> properties;
  List<Link<PropertyTree>> children;
  String type;
};

struct PropertyTreeParameters {
  struct DataPointType {
    static constexpr unsigned char INPUT = 1;
    static constexpr unsigned char OUTPUT = 0;
  };
  struct ChildType {
    static String MODULE() { return "Module"; }
  };
};

class PropertyTreeMaker {
 public:
  using Extras = ListMap<String, String, LessThan<String>>;
  // Puts "name", "type" = "driver" and "driverType" into memento.
  PropertyTreeMaker(Vexa::Memento& memento, const String& name, const String& driverType);

  PropertyTreeMaker createChildModule(const String& name, const String& uiName, const String& iconType);
  PropertyTreeMaker& addDataPoint(const String& name, const unsigned char& direction, int numPoints,
                                  const String& uiName, bool dynamicPoint, const String& iconType,
                                  const Extras& extras);
  PropertyTreeMaker& addInfo(const String& key, const String& value);
  // Appends the path of every data point of tree, under its direction ("in" or "out"), once
  // per node however often the node is listed; paths is not emptied first. filter and level
  // do not change the result.
  static void getDataPointsList(const Vexa::Memento& tree, ListMap<String, List<String>, LessThan<String>>& paths,
                                const String& filter, int level);
  void print() const;

  Vexa::Memento& getNode() const { return *node; }

 private:
  // The child node named name, with its "path" and "uiName" composed from this node's.
  Vexa::Memento& createNode(const String& name, const String& uiName);
  Vexa::Memento* node;
};

struct MultiChoiceDynamicEnum {
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();
  // Every comma-separated part of value, blanks stripped, must be one of mAvailableKeys.
  InfoStatus validateSelectedKeys(const String& value) const;

  List<String> mAvailableKeys;
  String mSelectedKeys;
  String mDefaultKey;
};

}  // namespace Driver

// A link to a tree written as its link descriptor ("Link<Driver::PropertyTree>") converts it;
// "[Link<Driver::PropertyTree>]" when that fails.
template <>
struct IsReflectedRecord<Link<Driver::PropertyTree>> : std::true_type {};

// The translator that loadFromFile reads a tree with: the first top-level tree of the file is
// the result (made once, in PropertyTree.cpp).
extern template class InstanceTranslator<Driver::PropertyTree>;
