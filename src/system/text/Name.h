#pragma once
// Hierarchical object names: an optional list of owners (host:port) followed by a path,
// "[owner{;owner}]path". Equality and order use the full path only.
#include "system/containers/List.h"
#include "system/text/String.h"

struct IPPort {
  String ip;
  int port = 0;
  IPPort() = default;
  IPPort(const String& ip, int port) : ip(ip), port(port) {}
  String toString() const;
  static String toString(const List<IPPort>& list);
  bool operator==(const IPPort& o) const { return port == o.port && ip == o.ip; }
};

class Name {
 public:
  Name() = default;
  Name(const String& text);
  Name(const char* text) : Name(String(text)) {}
  // One owner per address, all on the same port.
  Name(const List<String>& addresses, int port, const String& path);

  static const Name& getEmptyName();

  // Owners joined by ';', then the path.
  String toString() const;
  // First owner, then the path.
  String getFullName() const;
  // The whole text, owners included.
  String getBaseName() const { return toString(); }
  const String& getObjectPath() const { return objectName; }
  // Registry key: a leading '/', runs of '/' collapsed, no trailing '/'.
  String getObjectFullPath() const;
  String getShortName() const;
  String getOwnerName() const;
  String getOwnerHost() const;
  int getOwnerHostPort() const;
  const List<IPPort>& getListOwners() const { return listOwners; }
  bool isLost() const;
  bool isEmpty() const { return objectName.isEmpty() && listOwners.isEmpty(); }
  void append(const String& text);
  unsigned getHash() const;

  bool operator==(const Name& o) const { return getObjectFullPath() == o.getObjectFullPath(); }
  bool operator!=(const Name& o) const { return !(*this == o); }
  bool operator<(const Name& o) const { return getObjectFullPath() < o.getObjectFullPath(); }

 private:
  void rebuildBase();
  String baseName;
  List<IPPort> listOwners;
  String objectName;
};

int valueToString(const Name& v, String& text);
bool stringToValue(const String& text, Name& v);

