#include "framework/object/Context.h"

#include "system/text/Guid.h"

void Context::set(const Object* newParent, const String& newName) {
  parent = newParent;
  name = newName;
  String text;
  if (newParent) {
    text = newParent->getName().toString();
    if (!text.isEmpty()) text.append("/");
  }
  if (!name.isEmpty()) {
    text.append(name);
    if (!text.endsWith("/")) text.append("/");
  }
  prefix = Name(text);
}

Name Context::getObjectName(const Name& given) const {
  const Object* p = parent.get();
  if (given.isLost() && p) {
    String text = IPPort::toString(p->getName().getListOwners());
    text.append(given.getFullName());
    return Name(text);
  }
  String rel = given.toString();
  int skip = 0;
  while (skip < rel.getCount() && rel.get()[skip] == '/') ++skip;
  if (skip) rel = rel.getSubString(skip);
  if (rel.isEmpty()) return p ? p->getName() : Name::getEmptyName();
  int colon = rel.findIndexOfFirst(':');
  int slash = rel.findIndexOfFirst('/');
  if (colon >= 1 && slash >= 1 && colon < slash) return given;
  String prefixText = prefix.toString();
  if (!prefixText.isEmpty() && rel.beginsWith(prefixText)) return Name(rel);
  if (rel.beginsWith("@")) return Name(rel.getSubString(1));
  prefixText.append(rel);
  return Name(prefixText);
}

Name Context::getRelativeName(const Name& given) const {
  String full = given.getFullName();
  String p = prefix.getFullName();
  if (p == full + "/") return Name("/");
  if (p.isEmpty() || !full.beginsWith(p)) return Name(full);
  return Name(full.getSubString(p.getCount()));
}

const Object* Context::getObject(const Name& given) const {
  const Object* p = parent.get();
  if (!p) return nullptr;
  return p->getObject(getObjectName(Name(given.getFullName())));
}

Global<AutoName>& autoName() {
  static Global<AutoName> handle("autoName");
  return handle;
}

String AutoName::getTemporaryName() {
  AutoName* names = autoName().get();
  Natural n = names ? names->getNext() : 0;
  return String::format("_%0_", n);
}

String AutoName::getPermanentName(const String& prefix) { return String::format("%0%1", prefix, Guid::getNew()); }
