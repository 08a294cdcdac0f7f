#include "exchange/driver/PropertyTree.h"

#include "framework/object/Context.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "system/core/Log.h"

#include <atomic>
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
  // cycle) then finds nothing to delete. The subtree goes one tree at a time from a list of
  // its own, not by one destructor inside another (a deep tree would overflow the stack): each
  // tree is taken out of its registry and its links reset when it is first met, so that a tree
  // listed again reads null, then deleted once its own children are taken, with nothing left
  // to delete. A child without a parent of its own leaves the registry of the tree above it,
  // found once for the whole subtree rather than by a climb per child.
  links.reset();
  struct Taken {
    PropertyTree* tree;
    Objects* root;
  };
  std::vector<Taken> taken;
  bool rootKnown = false;
  Objects* ownRoot = nullptr;
  auto take = [&](PropertyTree& from, Objects* fromRoot) {
    for (Link<PropertyTree>& link : from.children) {
      PropertyTree* child = link.edit();
      if (!child) continue;
      Object* above = child->getParent();
      Objects* root = above && above != &from ? child->getRoot() : fromRoot;
      child->removeEntryFrom(root);
      child->links.reset();
      taken.push_back({child, root});
    }
  };
  for (const Link<PropertyTree>& link : children)
    if (link.get()) {
      ownRoot = getRoot();
      rootKnown = true;
      break;
    }
  if (!rootKnown) return;
  take(*this, ownRoot);
  while (!taken.empty()) {
    Taken next = taken.back();
    taken.pop_back();
    take(*next.tree, next.root);
    delete next.tree;
  }
}

namespace {
std::atomic<U64> walkSteps{0};
void stepped() { walkSteps.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

U64 PropertyTree::getWalkSteps() { return walkSteps.load(std::memory_order_relaxed); }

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
    stepped();
    if (!child || done.count(child)) continue;
    if (!onPath.insert(child).second) return true;
    path.push_back({child, 0});
  }
  return false;
}

// The lines of print for tree and, once each, the trees below it that seen does not hold yet,
// in the order a walk down each child in turn gives; the walk keeps its own stack.
void printTree(const PropertyTree& top, int topDepth, std::unordered_set<const PropertyTree*>& seen) {
  struct Step {
    const PropertyTree* tree;
    int depth;
    Integer next;
  };
  auto indentOf = [](int depth) {
    String indent;
    for (int i = 0; i < depth; ++i) indent.append("|   ");
    indent.append("|");
    return indent;
  };
  auto enter = [&](const PropertyTree& tree, int depth) {
    const String indent = indentOf(depth);
    Integer left = tree.properties.getCount();
    for (auto& entry : tree.properties) {
      --left;
      Log::logFormat(Log::DEBUG, left > 0 ? "%0 |- %1 = %2" : "%0 `- %1 = %2", indent, entry.index, entry.value);
    }
    return Step{&tree, depth, 0};
  };
  if (topDepth == 0) Log::logFormat(Log::DEBUG, "%0", top.name.getShortName());
  std::vector<Step> path{enter(top, topDepth)};
  while (!path.empty()) {
    Step& at = path.back();
    if (at.next == at.tree->children.getCount()) {
      path.pop_back();
      continue;
    }
    const PropertyTree* child = at.tree->children[at.next++].get();
    stepped();
    if (!child || !seen.insert(child).second) continue;
    Log::logFormat(Log::DEBUG, "%0\n%0-- %1", indentOf(at.depth), child->getName().getShortName());
    const int depth = at.depth + 1;
    path.push_back(enter(*child, depth));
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
// The data points of one node. Keys come in ascending order: "direction" before "driverType"
// before "path", so driver and module nodes (which hold "driverType") give nothing.
void collectNode(const Vexa::Memento& node, ListMap<String, List<String>, LessThan<String>>& paths) {
  String direction;
  for (auto& entry : node.getData()) {
    if (entry.index == "driverType") break;
    if (entry.index == "direction") direction = entry.value;
    if (entry.index == "path" && !direction.isEmpty()) paths[direction].pushBackItem(entry.value);
  }
}
}  // namespace

void PropertyTreeMaker::getDataPointsList(const Vexa::Memento& tree,
                                          ListMap<String, List<String>, LessThan<String>>& paths,
                                          const String&, int) {
  // Each node once: a memento listed again (twice by one parent, by another parent, or as its
  // own ancestor) gives its data points where it comes first, and the walk stays linear. The
  // walk keeps its own stack, a deep tree being no reason to overflow the thread's.
  struct Step {
    const Vexa::Memento* node;
    Integer next;
  };
  std::unordered_set<const Vexa::Memento*> seen{&tree};
  collectNode(tree, paths);
  std::vector<Step> path{{&tree, 0}};
  while (!path.empty()) {
    Step& at = path.back();
    if (at.next == at.node->children.getCount()) {
      path.pop_back();
      continue;
    }
    const Vexa::Memento* child = at.node->children[at.next++].get();
    stepped();
    if (!child || !seen.insert(child).second) continue;
    collectNode(*child, paths);
    path.push_back({child, 0});
  }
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
