#include "exchange/DataPointInfo.h"

namespace {

// The decimal run of length n at s, saturated at DataPointInfo::END: a run beyond 2147483646
// therefore never wraps, and the rule that keeps an item only below END drops it.
Integer readNumber(const char* s, int n) {
  long long value = 0;
  for (int i = 0; i < n; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value >= DataPointInfo::END) return DataPointInfo::END;
  }
  return Integer(value);
}

// The items after the last '[' of id, in the order written, items with a > b or b = END
// dropped. Each character is looked at a bounded number of times: an item is read from its
// start up to the next ' ' or ',' and the next item starts after it.
void readItems(const String& id, List<IndexingData>& items) {
  const int open = id.findLast('[');
  const int close = id.findLast(']');
  if (open < 0 || close < 0 || open >= close) return;
  const char* s = id.get();
  const int n = id.getCount();
  int pos = open + 1;
  while (pos < n) {
    int digits = id.parseNumber(pos);
    const Integer a = readNumber(s + pos, digits);
    Integer b = a;
    int after = pos + digits;
    if (after < n && s[after] == ':') {
      const int from = after + 1;
      digits = id.parseNumber(from);
      if (digits == 0 && n - from >= 3 && s[from] == 'e' && s[from + 1] == 'n' && s[from + 2] == 'd')
        b = DataPointInfo::END_PARSED;
      else
        b = readNumber(s + from, digits);
    }
    if (a <= b && b < DataPointInfo::END) items.pushBackItem(IndexingData{a, b});
    // The separator search runs to the end of the text, not only to the ']'.
    int next = pos;
    while (next < n && s[next] != ' ' && s[next] != ',') ++next;
    if (next >= n) break;
    pos = next + 1;
  }
}

}  // namespace

DataPointInfo::DataPointInfo() : first(0), last(0), hasRange(false), isDriverInterface(0) {}

DataPointInfo::DataPointInfo(const String& id, const String& context)
    : id(id), context(context), first(0), last(0), hasRange(false), isDriverInterface(0) {
  List<IndexingData> items;
  readItems(id, items);
  isDriverInterface = id.contains("DriverInterface") ? 1 : 0;
  // String::hasValidIndex accepts, beyond "one or more items i, a:b or a:end separated by ','
  // or ' ' between a final '[' and ']'": several separators in a row and leading or trailing
  // ones, a > b, and digit runs of any length. Such items are read by the rules above (an empty
  // item reads as 0, a run past 2147483646 is dropped). It refuses an item that does not start
  // with a digit (":4", "end"), anything after "end" but a separator ("endless"), and any other
  // separator (a tab), which the reading would not split on: the text is then a plain name.
  if (id.findIndexOfLast('[') >= 0 && isDriverInterface == 0 && id.hasValidIndex()) {
    hasRange = true;
    name = id.getSubString(0, id.findIndexOfLast('['));
    first = END;
    last = -1;
    for (Integer i = 0; i < items.getCount(); ++i) {
      IndexingData range = items[i];
      if (range.end == END_PARSED) range.end = END;
      ranges.pushBackItem(range);
      if (range.begin < first) first = range.begin;
      if (range.end > last) last = range.end;
    }
  } else {
    name = id;
  }
}

DataPointInfo::DataPointInfo(const DataPointInfo& parent, Integer first, Integer last)
    : id(reformatId(parent.name, first, last)),
      name(parent.name),
      context(parent.context),
      first(first),
      last(last),
      hasRange(true),
      isDriverInterface(parent.isDriverInterface) {
  ranges.pushBackItem(IndexingData{first, last});
}

DataPointInfo& DataPointInfo::operator=(const DataPointInfo& other) {
  if (&other == this) return *this;
  id = other.id;
  name = other.name;
  context = other.context;
  first = other.first;
  last = other.last;
  ranges = other.ranges;
  hasRange = other.hasRange;
  isDriverInterface = other.isDriverInterface;
  return *this;
}

void DataPointInfo::getSubPoints(List<DataPointInfo>& out) const {
  if (ranges.getCount() == 0) {
    DataPointInfo sub;
    sub.id = name;
    sub.name = name;
    sub.context = context;
    sub.isDriverInterface = isDriverInterface;
    out.pushBackItem(sub);
    return;
  }
  for (Integer i = 0; i < ranges.getCount(); ++i) {
    DataPointInfo sub;
    sub.id = reformatId(name, ranges[i].begin, ranges[i].end);
    sub.name = name;
    sub.context = context;
    sub.first = ranges[i].begin;
    sub.last = ranges[i].end;
    sub.hasRange = true;
    sub.isDriverInterface = isDriverInterface;
    out.pushBackItem(sub);
  }
}

String reformatId(const String& name, Integer first, Integer last) {
  if (last == first) return String::format("%0[%1]", name, first);
  if (last == DataPointInfo::END) return String::format("%0[%1:end]", name, first);
  return String::format("%0[%1:%2]", name, first, last);
}
