#pragma once
// Hierarchical object names: an optional list of owners (host:port) followed by a path,
// "[owner{;owner}]path". Equality and order use the full path only, which each name keeps
// with its hash, made whenever its path changes: registry lookups compare and hash names
// millions of times, and a name is a value, so the copy is never stale.
#include <memory>

#include "system/containers/List.h"
#include "system/text/Hashing.h"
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
  const String& getObjectFullPath() const { return fullPath; }
  String getShortName() const;
  String getOwnerName() const;
  String getOwnerHost() const;
  int getOwnerHostPort() const;
  const List<IPPort>& getListOwners() const { return listOwners; }
  bool isLost() const;
  bool isEmpty() const { return objectName.isEmpty() && listOwners.isEmpty(); }
  void append(const String& text);
  // Hashing::computeSimpleKeyOver of the full path.
  unsigned getHash() const { return fullPathHash; }

  bool operator==(const Name& o) const { return o.hasFullPath(fullPath.get(), fullPath.getCount(), fullPathHash, pathHead); }
  bool operator!=(const Name& o) const { return !(*this == o); }
  bool operator<(const Name& o) const { return fullPath < o.fullPath; }

  // The full path that Name(text) would have, made without building the name: on the stack
  // for paths of usual length. The key of lookups by text.
  class PathKey {
   public:
    explicit PathKey(const String& text);
    PathKey(const PathKey&) = delete;
    PathKey& operator=(const PathKey&) = delete;
    const char* get() const { return data; }
    int getCount() const { return count; }
    unsigned getHash() const { return hash; }
    bool matches(const Name& name) const { return name.hasFullPath(data, count, hash, data); }
    // Below zero when name's full path sorts before this key (String::compare's order).
    int compareWith(const Name& name) const;

   private:
    void build(const char* path, int pathCount);
    char local[120];
    std::unique_ptr<char[]> spill;  // paths longer than local
    const char* data = local;
    int count = 0;
    unsigned hash = 0;
  };

 private:
  // Bytes of the full path kept in the name itself, zero-padded: most comparisons are
  // decided by the hash, the length and these, without reading the path's own buffer.
  static constexpr int kHeadSize = 16;
  // Whether the full path is path (count bytes, hash as getHash(), head its first
  // kHeadSize bytes zero-padded).
  bool hasFullPath(const char* path, int count, unsigned hash, const char* head) const {
    if (fullPathHash != hash || fullPath.getCount() != count) return false;
    if (std::memcmp(pathHead, head, kHeadSize) != 0) return false;
    return count <= kHeadSize ||
           std::memcmp(fullPath.get() + kHeadSize, path + kHeadSize, size_t(count - kHeadSize)) == 0;
  }
  void rebuildBase();
  String baseName;
  List<IPPort> listOwners;
  String objectName;
  String fullPath;
  unsigned fullPathHash = Hashing::computeSimpleKeyOver(nullptr, 0);
  char pathHead[kHeadSize] = {};
};

int valueToString(const Name& v, String& text);
bool stringToValue(const String& text, Name& v);

