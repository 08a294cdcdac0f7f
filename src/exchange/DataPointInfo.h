#pragma once
// Identifiers of data points: a name that may end in an index suffix selecting elements of an
// array or bits of a bit array ("sig[3]", "sig[2:5]", "sig[4:end]", "sig[1,3:4 7]").
// Identifiers come from connection files and from peers, so any text is parsed safely and in
// linear time; they are parsed once, when they enter the layer, never on the step thread.
#include "system/containers/List.h"
#include "system/containers/ListSet.h"
#include "system/core/Types.h"
#include "system/text/String.h"

// One selected range, both ends inclusive. Default construction sets nothing.
struct IndexingData {
  Integer begin;
  Integer end;
};

class DataPointInfo {
 public:
  // In `last` or in a range's `end`: up to the last element (consumers replace it by the
  // element count minus 1). "end" is read as END_PARSED, which is stored as END, so an
  // explicit bound of 2147483646 means the end as well.
  static constexpr Integer END = 2147483647;
  static constexpr Integer END_PARSED = 2147483646;

  // The state of an empty identifier.
  DataPointInfo();
  // Parses id; context is carried unchanged and never interpreted here.
  DataPointInfo(const String& id, const String& context);
  // The identifier of the range (first, last) of parent's name; the range is not checked
  // against the parent's ranges nor against itself.
  DataPointInfo(const DataPointInfo& parent, Integer first, Integer last);
  DataPointInfo(const DataPointInfo& other) = default;
  DataPointInfo& operator=(const DataPointInfo& other);

  // Appends one identifier per range (the identifier without suffix when there is none);
  // what out holds already stays.
  void getSubPoints(List<DataPointInfo>& out) const;

  String id;       // as passed, suffix included
  String name;     // id without its index suffix
  String context;  // carried, not interpreted
  Integer first;   // smallest selected index, 0 without a range
  Integer last;    // largest selected index (END to the end), 0 without a range
  List<IndexingData> ranges;
  bool hasRange;
  // 1 when id contains "DriverInterface": such brackets name a driver interface, never a range.
  Integer isDriverInterface;
};

// Identifiers are keyed by their text only: "sig[1]" and "sig[1:1]" are two keys.
template <>
struct LessThan<DataPointInfo> {
  bool operator()(const DataPointInfo& a, const DataPointInfo& b) const { return a.id < b.id; }
};

// The identifier text of the range (first, last) of name: "name[first]", "name[first:end]"
// or "name[first:last]". first <= last is not checked.
String reformatId(const String& name, Integer first, Integer last);
