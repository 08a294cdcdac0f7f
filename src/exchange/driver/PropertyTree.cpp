#include "exchange/driver/PropertyTree.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "system/core/Log.h"

namespace Driver {

String PropertyTree::BoardTypeID("Board");
String PropertyTree::DigitalInSignalID("DigitalIn");
String PropertyTree::DigitalOutSignalID("DigitalOut");
String PropertyTree::AnalogInSignalID("AnalogIn");
String PropertyTree::AnalogOutSignalID("AnalogOut");
String PropertyTree::RawDataInSignalID("RawDataIn");
String PropertyTree::RawDataOutSignalID("RawDataOut");
String PropertyTree::DriverID("Driver");
String PropertyTree::ModelID("Model");
String PropertyTree::ProtocolID("Protocol");
String PropertyTree::DataPointIdProperty("__SEM_Datapoint_Id");
String PropertyTree::ExchangerIdProperty("__SEM_Exchanger_Id");

PropertyTree::~PropertyTree() {
  // A child deleted before reads null through its link and is skipped.
  for (Link<PropertyTree>& link : children) {
    PropertyTree* child = link.edit();
    if (!child) continue;
    child->removeEntryFrom(child->getRoot());
    delete child;
  }
}

const Descriptor* PropertyTree::getClassDescriptor() {
  return ClassDescriptorBuilder<PropertyTree, Object>::build("Driver::PropertyTree", [](auto& b) {
    b.field("name", &PropertyTree::name);
    b.field("properties", &PropertyTree::properties);
    b.field("type", &PropertyTree::type);
    b.field("children", &PropertyTree::children);
  });
}

PropertyTree* PropertyTree::addChild(const String& childName) {
  PropertyTree* child = createChildObject<PropertyTree>(Name(childName));
  children.pushBackItem(Link<PropertyTree>(child));
  return child;
}

void PropertyTree::print(int depth) const {
  if (depth == 0) Log::logFormat(Log::DEBUG, "%0", name.getShortName());
  String indent;
  for (int i = 0; i < depth; ++i) indent.append("|   ");
  indent.append("|");
  Integer left = properties.getCount();
  for (auto& entry : properties) {
    --left;
    Log::logFormat(Log::DEBUG, left > 0 ? "%0 |- %1 = %2" : "%0 `- %1 = %2", indent, entry.index, entry.value);
  }
  for (const Link<PropertyTree>& link : children) {
    const PropertyTree* child = link.get();
    if (!child) continue;
    Log::logFormat(Log::DEBUG, "%0\n%0-- %1", indent, child->getName().getShortName());
    child->print(depth + 1);
  }
}

void PropertyTree::saveToFile(Path path, SerializerFormat::Type format) const {
  Serializer serializer;
  serializer.setFormat(format);
  serializer.saveIntoFile(edit(), path, nullptr);
}

PropertyTree* PropertyTree::loadFromFile(Path path, SerializerFormat::Type) {
  return const_cast<PropertyTree*>(InstanceLoader<PropertyTree>::loadFromFile<TextDecoder>(path));
}

// ---- maker

PropertyTreeMaker::PropertyTreeMaker(Vexa::Memento& memento, const String& name, const String& driverType)
    : node(&memento) {
  memento.put("name", name);
  memento.put("type", "driver");
  memento.put("driverType", driverType);
}

Vexa::Memento& PropertyTreeMaker::createNode(const String& name, const String& uiName) {
  Vexa::Memento& child = node->createChild(Name(name));
  const String parentPath = node->get("path");
  child.put("path", parentPath.isEmpty() ? name : parentPath + "/" + name);
  const String shown = uiName.isEmpty() ? name : uiName;
  const String parentUi = node->get("uiName");
  child.put("uiName", parentUi.isEmpty() ? shown : parentUi + "/" + shown);
  return child;
}

PropertyTreeMaker PropertyTreeMaker::createChildModule(const String& name, const String& uiName,
                                                       const String& iconType) {
  if (name.isEmpty() || name.contains('/')) Log::error("Error in PropertyTree child module name (%0)", name);
  Vexa::Memento& child = createNode(name, uiName);
  child.put("iconType", iconType);
  return PropertyTreeMaker(child, name, PropertyTreeParameters::ChildType::MODULE());
}

PropertyTreeMaker& PropertyTreeMaker::addDataPoint(const String& name, const unsigned char& direction,
                                                   int numPoints, const String& uiName, bool dynamicPoint,
                                                   const String& iconType, const Extras& extras) {
  if (name.isEmpty() || name.contains('/')) Log::error("Error in PropertyTree datapoint name (%0)", name);
  Vexa::Memento& child = createNode(name, uiName);
  child.put("name", name);
  child.put("direction", direction == PropertyTreeParameters::DataPointType::INPUT ? "in" : "out");
  child.put("numPoints", String::format("%0", numPoints));
  child.put("dynamicPoint", dynamicPoint ? "yes" : "no");
  child.put("iconType", iconType);
  for (auto& extra : extras) child.put(extra.index, extra.value);
  return *this;
}

PropertyTreeMaker& PropertyTreeMaker::addInfo(const String& key, const String& value) {
  node->put(key, value);
  return *this;
}

void PropertyTreeMaker::getDataPointsList(const Vexa::Memento& tree,
                                          ListMap<String, List<String>, LessThan<String>>& paths,
                                          const String& filter, int level) {
  // Keys come in ascending order: "direction" before "driverType" before "path", so driver and
  // module nodes (which hold "driverType") give nothing.
  String direction;
  for (auto& entry : tree.getData()) {
    if (entry.index == "driverType") break;
    if (entry.index == "direction") direction = entry.value;
    if (entry.index == "path" && !direction.isEmpty()) paths[direction].pushBackItem(entry.value);
  }
  for (const Link<Vexa::Memento>& link : tree.children)
    if (const Vexa::Memento* child = link.get()) getDataPointsList(*child, paths, filter, level + 1);
}

void PropertyTreeMaker::print() const { node->print("name", 0); }

// ---- multiple choice

const Descriptor* MultiChoiceDynamicEnum::getClassDescriptor() {
  return ClassDescriptorBuilder<MultiChoiceDynamicEnum>::build("Driver::MultiChoiceDynamicEnum", [](auto& b) {
    b.descriptor().hasFieldWithValidationCallBack = true;
    Field* available = b.field("mAvailableKeys", &MultiChoiceDynamicEnum::mAvailableKeys);
    available->uiName = "List of choices";
    available->uiParameters = 1;
    Field* selected = b.field("mSelectedKeys", &MultiChoiceDynamicEnum::mSelectedKeys);
    selected->uiName = "Selected choice";
    selected->uiParameters = 1;
    selected->refreshLevel = 1;
    selected->setValidator(
        new TypedValidatorMethod<String, MultiChoiceDynamicEnum>(&MultiChoiceDynamicEnum::validateSelectedKeys));
    Field* placeholder = b.field("mDefaultKey", &MultiChoiceDynamicEnum::mDefaultKey);
    placeholder->uiName = "Placeholder choice";
    placeholder->uiParameters = 1;
  });
}

InfoStatus MultiChoiceDynamicEnum::validateSelectedKeys(const String& value) const {
  List<String> parts;
  value.splitString(',', parts);
  for (String& part : parts) {
    part.strip();
    bool known = false;
    for (const String& key : mAvailableKeys) known = known || key == part;
    if (!known) {
      InfoStatus failed(STATUS_FAILURE);
      failed.addMessage(String::format("The choice '%0' does not belong to the list.", part));
      return failed;
    }
  }
  return InfoStatus(STATUS_SUCCESS);
}

}  // namespace Driver

namespace {
void registerTypes() {
  Driver::PropertyTree::getClassDescriptor();
  DescriptorHelper<Link<Driver::PropertyTree>>::getDescriptor();
  DescriptorHelper<List<Link<Driver::PropertyTree>>>::getDescriptor();
  Driver::MultiChoiceDynamicEnum::getClassDescriptor();
}
const bool registration = (Descriptors::addBaseTypeRegistration(&registerTypes), true);
}  // namespace
