#include "system/text/Name.h"

#include "system/text/Hashing.h"
#include "system/text/Stringizer.h"

namespace {
// The full path of a path text into out, which has room for count + 1 characters: a
// leading '/', runs of '/' collapsed, no trailing '/'; empty for an empty text. Its length.
int writeFullPath(const char* p, int count, char* out) {
  if (count <= 0) return 0;
  int n = 0;
  out[n++] = '/';
  for (int i = 0; i < count; ++i) {
    if (p[i] == '/' && out[n - 1] == '/') continue;
    out[n++] = p[i];
  }
  if (n > 1 && out[n - 1] == '/') --n;
  return n;
}

// Whether the text before the first '/' could name owners ("host:port"): only then does
// Name(text) keep less than the whole text as its path.
bool mayHaveOwners(const String& text) {
  const char* p = text.get();
  for (int i = 0; i < text.getCount() && p[i] != '/'; ++i)
    if (p[i] == ':') return true;
  return false;
}
}  // namespace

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
  if (objectName.isEmpty()) {
    fullPath.setEmpty();
  } else {
    fullPath.set(objectName.getCount() + 1);
    fullPath.set(writeFullPath(objectName.get(), objectName.getCount(), fullPath.editData()));
  }
  fullPathHash = Hashing::computeSimpleKeyOver(fullPath);
  std::memset(pathHead, 0, sizeof pathHead);
  std::memcpy(pathHead, fullPath.get(), size_t(fullPath.getCount() < kHeadSize ? fullPath.getCount() : kHeadSize));
}

String Name::toString() const { return baseName; }

String Name::getFullName() const {
  if (listOwners.isEmpty()) return objectName;
  String s = listOwners[0].toString();
  s.append(objectName);
  return s;
}


Name::PathKey::PathKey(const String& text) {
  if (mayHaveOwners(text)) {
    const Name parsed(text);
    build(parsed.objectName.get(), parsed.objectName.getCount());
  } else {
    build(text.get(), text.getCount());
  }
}

void Name::PathKey::build(const char* path, int pathCount) {
  // Room for the path, its leading '/' and the zero padding of the head.
  const int room = pathCount + 1 > kHeadSize ? pathCount + 1 : kHeadSize;
  char* out = local;
  if (room > int(sizeof(local))) {
    spill.reset(new char[size_t(room)]);
    out = spill.get();
  }
  data = out;
  count = writeFullPath(path, pathCount, out);
  if (count < kHeadSize) std::memset(out + count, 0, size_t(kHeadSize - count));
  hash = Hashing::computeSimpleKeyOver(data, count);
}

int Name::PathKey::compareWith(const Name& name) const {
  const int a = name.fullPath.getCount();
  const int c = std::memcmp(name.fullPath.get(), data, size_t(a < count ? a : count));
  if (c != 0) return c;
  return a < count ? -1 : (a > count ? 1 : 0);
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

int valueToString(const Name& v, String& text) {
  String s = v.toString();
  text.append(s);
  return s.getCount();
}

bool stringToValue(const String& text, Name& v) {
  v = Name(text);
  return true;
}
