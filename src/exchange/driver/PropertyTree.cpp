#include "exchange/driver/PropertyTree.h"

#include "framework/object/Context.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "system/core/Log.h"

#include <unordered_set>
#include <vector>

template class InstanceTranslator<Driver::PropertyTree>;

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
  // The links to this tree are reset first: a child that names it again as its own child (a
  // cycle) then finds nothing to delete. Each child gets its parent back for the registry it
  // leaves. A child deleted before reads null through its link and is skipped.
  links.reset();
  for (Link<PropertyTree>& link : children) {
    PropertyTree* child = link.edit();
    if (!child) continue;
    if (!child->getParent()) child->parent = this;
    child->removeEntryFrom(child->getRoot());
    delete child;
  }
}

namespace {
// Whether a tree reached from tree names one of the trees above it again. Each tree is walked
// once: a tree listed twice (by one parent or by two) is no cycle, and walking it again would
// double the work at every level.
bool hasCycle(const PropertyTree* top) {
  struct Step {
    const PropertyTree* tree;
    Integer next;
  };
  std::unordered_set<const PropertyTree*> onPath, done;
  std::vector<Step> path{{top, 0}};
  onPath.insert(top);
  while (!path.empty()) {
    Step& at = path.back();
    if (at.next == at.tree->children.getCount()) {
      onPath.erase(at.tree);
      done.insert(at.tree);
      path.pop_back();
      continue;
    }
    const PropertyTree* child = at.tree->children[at.next++].get();
    if (!child || done.count(child)) continue;
    if (!onPath.insert(child).second) return true;
    path.push_back({child, 0});
  }
  return false;
}

// The lines of print for tree and, once each, the trees below it that seen does not hold yet.
void printTree(const PropertyTree& tree, int depth, std::unordered_set<const PropertyTree*>& seen) {
  if (depth == 0) Log::logFormat(Log::DEBUG, "%0", tree.name.getShortName());
  String indent;
  for (int i = 0; i < depth; ++i) indent.append("|   ");
  indent.append("|");
  Integer left = tree.properties.getCount();
  for (auto& entry : tree.properties) {
    --left;
    Log::logFormat(Log::DEBUG, left > 0 ? "%0 |- %1 = %2" : "%0 `- %1 = %2", indent, entry.index, entry.value);
  }
  for (const Link<PropertyTree>& link : tree.children) {
    const PropertyTree* child = link.get();
    if (!child || !seen.insert(child).second) continue;
    Log::logFormat(Log::DEBUG, "%0\n%0-- %1", indent, child->getName().getShortName());
    printTree(*child, depth + 1, seen);
  }
}
}  // namespace

const Descriptor* PropertyTree::getClassDescriptor() {
  return ClassDescriptorBuilder<PropertyTree, Object>::build("Driver::PropertyTree", [](auto& b) {
    // The object's name again, so that the tree's file carries it; writing it names the object
    // as the object's own "name" does, which is what lets the children's links find it.
    b.field("name", &PropertyTree::name)->setCustomSetter(new TypedSetter<Name, Object>(&Object::setName));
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
  // A tree listed again (twice by one parent, or by another one) is printed where it comes first.
  std::unordered_set<const PropertyTree*> seen{this};
  printTree(*this, depth, seen);
}

void PropertyTree::saveToFile(Path path, SerializerFormat::Type format) const {
  Serializer serializer;
  serializer.setFormat(format);
  // The file holds the tree, not its place: names are written from the tree down and the top
  // has no parent, so that a tree saved from under a registry reads back, and saves again, as
  // it was written (a tree read from a file is a tree of its own).
  auto* self = const_cast<PropertyTree*>(this);
  Object* above = self->getParent();
  if (!above) {
    serializer.saveIntoFile(self, path, nullptr);
    return;
  }
  Context fromTree(above);
  self->parent = nullptr;
  serializer.saveIntoFile(self, path, &fromTree);
  self->parent = above;
}

PropertyTree* PropertyTree::loadFromFile(Path path, SerializerFormat::Type) {
  auto* tree = const_cast<PropertyTree*>(InstanceLoader<PropertyTree>::loadFromFile<TextDecoder>(path));
  // A tree owns its children: one that is its own descendant is no tree, and is refused whole.
  if (tree && hasCycle(tree)) {
    delete tree;
    return nullptr;
  }
  return tree;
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

namespace {
// Each node once: a memento listed again (twice by one parent, by another parent, or as its
// own ancestor) gives its data points where it comes first, and the walk stays linear.
void collectDataPoints(const Vexa::Memento& tree, ListMap<String, List<String>, LessThan<String>>& paths,
                       std::unordered_set<const Vexa::Memento*>& seen) {
  // Keys come in ascending order: "direction" before "driverType" before "path", so driver and
  // module nodes (which hold "driverType") give nothing.
  String direction;
  for (auto& entry : tree.getData()) {
    if (entry.index == "driverType") break;
    if (entry.index == "direction") direction = entry.value;
    if (entry.index == "path" && !direction.isEmpty()) paths[direction].pushBackItem(entry.value);
  }
  for (const Link<Vexa::Memento>& link : tree.children)
    if (const Vexa::Memento* child = link.get(); child && seen.insert(child).second)
      collectDataPoints(*child, paths, seen);
}
}  // namespace

void PropertyTreeMaker::getDataPointsList(const Vexa::Memento& tree,
                                          ListMap<String, List<String>, LessThan<String>>& paths,
                                          const String&, int) {
  std::unordered_set<const Vexa::Memento*> seen{&tree};
  collectDataPoints(tree, paths, seen);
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
