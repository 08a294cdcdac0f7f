#include "system/text/Name.h"

#include "system/text/Hashing.h"
#include "system/text/Stringizer.h"

String IPPort::toString() const {
  String s(ip);
  s.append(":");
  valueToString(port, s);
  return s;
}

String IPPort::toString(const List<IPPort>& list) {
  String s;
  for (int i = 0; i < list.getCount(); ++i) {
    if (i) s.append(";");
    s.append(list[i].toString());
  }
  return s;
}

namespace {
// Parses "host:port" with a non-empty host without '/' and a decimal port.
bool parseOwner(const String& text, IPPort& out) {
  int colon = text.findIndexOfLast(':');
  if (colon <= 0 || colon == text.getCount() - 1) return false;
  if (text.findIndexOfFirst('/') >= 0) return false;
  String port = text.getSubString(colon + 1);
  if (port.parseNumber(0) != port.getCount()) return false;
  int value = 0;
  if (!stringToValue(port, value) || value < 0 || value > 65535) return false;
  out.ip = text.getSubString(0, colon);
  out.port = value;
  return true;
}
}  // namespace

Name::Name(const String& text) {
  int slash = text.findIndexOfFirst('/');
  if (slash > 0) {
    String head = text.getSubString(0, slash);
    List<String> items;
    head.splitString(';', items);
    List<IPPort> owners;
    bool all = !items.isEmpty();
    for (int i = 0; all && i < items.getCount(); ++i) {
      IPPort o;
      all = parseOwner(items[i], o);
      if (all) owners.pushBackItem(o);
    }
    if (all) {
      listOwners = owners;
      objectName = text.getSubString(slash);
      rebuildBase();
      return;
    }
  }
  objectName = text;
  rebuildBase();
}

Name::Name(const List<String>& addresses, int port, const String& path) {
  for (const String& a : addresses) listOwners.pushBackItem(IPPort(a, port));
  objectName = path;
  rebuildBase();
}

const Name& Name::getEmptyName() {
  static const Name empty;
  return empty;
}

void Name::rebuildBase() {
  baseName = IPPort::toString(listOwners);
  baseName.append(objectName);
}

String Name::toString() const { return baseName; }

String Name::getFullName() const {
  if (listOwners.isEmpty()) return objectName;
  String s = listOwners[0].toString();
  s.append(objectName);
  return s;
}

String Name::getObjectFullPath() const {
  if (objectName.isEmpty()) return String();
  String out("/");
  const char* p = objectName.get();
  for (int i = 0; i < objectName.getCount(); ++i) {
    if (p[i] == '/' && out.getCount() && out.get()[out.getCount() - 1] == '/') continue;
    out.append(p[i]);
  }
  if (out.getCount() > 1 && out.get()[out.getCount() - 1] == '/') out.set(out.get(), out.getCount() - 1);
  return out;
}

String Name::getShortName() const {
  String path = objectName;
  while (path.getCount() > 1 && path.endsWith("/")) path.set(path.get(), path.getCount() - 1);
  int k = path.findIndexOfLast('/');
  return k < 0 ? path : path.getSubString(k + 1);
}

String Name::getOwnerName() const { return listOwners.isEmpty() ? String() : listOwners[0].toString(); }
String Name::getOwnerHost() const { return listOwners.isEmpty() ? String() : listOwners[0].ip; }
int Name::getOwnerHostPort() const { return listOwners.isEmpty() ? 0 : listOwners[0].port; }

bool Name::isLost() const { return listOwners.isEmpty() && objectName.beginsWith("/resources/"); }

void Name::append(const String& text) {
  objectName.append(text);
  rebuildBase();
}

unsigned Name::getHash() const { return Hashing::computeSimpleKeyOver(getObjectFullPath()); }

int valueToString(const Name& v, String& text) {
  String s = v.toString();
  text.append(s);
  return s.getCount();
}

bool stringToValue(const String& text, Name& v) {
  v = Name(text);
  return true;
}
