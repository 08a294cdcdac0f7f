#include "system/text/Path.h"

Path& Path::append(const String& name) {
  if (name.beginsWith("/")) {
    while (!isEmpty() && (*this)[getCount() - 1] == '/') set(getCount() - 1);
  } else if (!isEmpty() && !endsWith("/")) {
    String::append('/');
  }
  String::append(name);
  return *this;
}

Path Path::getParent() const {
  int i = findIndexOfLast('/');
  return i < 0 ? Path() : Path(getSubString(0, i));
}
