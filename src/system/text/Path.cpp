#include "system/text/Path.h"

#include <cstdlib>

#include "system/core/Posix.h"
#include "system/threads/Lock.h"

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

namespace {
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

Path& Path::expandEnvVars() {
  if (findIndexOfFirst('$') < 0) return *this;
  const char* text = c_str();
  const int n = getCount();
  String out;
  for (int i = 0; i < n;) {
    if (text[i] != '$' || i + 1 >= n) {
      out.append(text[i++]);
      continue;
    }
    int begin, end, next;
    char open = text[i + 1];
    if (open == '{' || open == '(') {
      const char close = open == '{' ? '}' : ')';
      begin = i + 2;
      end = begin;
      while (end < n && text[end] != close) ++end;
      if (end >= n) {  // unclosed: kept as written
        out.append(text[i++]);
        continue;
      }
      next = end + 1;
    } else {
      begin = i + 1;
      end = begin;
      while (end < n && isNameChar(text[end])) ++end;
      next = end;
    }
    if (end == begin) {
      out.append(text[i++]);
      continue;
    }
    String name(text + begin, end - begin);
    if (const char* value = std::getenv(name.c_str())) out.append(value);
    i = next;
  }
  String::operator=(out);
  return *this;
}

Path& Path::makeAbsolute(const Path& base) {
  if (isAbsolute()) return *this;
  Path folder(base);
  String rest(*this);
  for (;;) {
    if (rest.beginsWith("./")) {
      rest = rest.getSubString(2, rest.getCount() - 2);
    } else if (rest.beginsWith("../")) {
      rest = rest.getSubString(3, rest.getCount() - 3);
      while (folder.getCount() > 1 && folder.endsWith("/")) folder.set(folder.getCount() - 1);
      Path up = folder.getParent();
      folder = up.isEmpty() && folder.isAbsolute() ? Path("/") : up;
    } else {
      break;
    }
  }
  if (rest == "." || rest.isEmpty()) {
    String::operator=(folder);
  } else if (rest == "..") {
    String::operator=(folder.getParent().isEmpty() && folder.isAbsolute() ? Path("/") : folder.getParent());
  } else {
    folder.append(rest);
    String::operator=(folder);
  }
  return *this;
}

Path& Path::canonicalize() {
  if (isEmpty()) return *this;
  const bool absolute = isAbsolute();
  List<String> parts;
  const char* text = c_str();
  const int n = getCount();
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && text[j] != '/') ++j;
    String part(text + i, j - i);
    if (part.isEmpty() || part == ".") {
    } else if (part == "..") {
      if (parts.getCount() > 0 && !(parts[parts.getCount() - 1] == ".."))
        parts.removeItemAt(parts.getCount() - 1);
      else if (!absolute)  // above a relative start: kept; above "/": "/" itself
        parts.pushBackItem(part);
    } else {
      parts.pushBackItem(part);
    }
    i = j + 1;
  }
  String out(absolute ? "/" : "");
  for (Integer k = 0; k < parts.getCount(); ++k) {
    if (k > 0) out.append('/');
    out.append(parts[k]);
  }
  if (out.isEmpty()) out = ".";
  String::operator=(out);
  return *this;
}

namespace {
// The registry is read by plug-ins and written at start-up; a mutex keeps the texts whole.
struct Registry {
  Mutex mutex;
  Path root, module, output, kernelModule, data;
  bool initialized = false;
};
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: plug-ins may ask during exit
  return *r;
}
void store(Path Registry::*slot, const Path& path) {
  Registry& r = registry();
  r.mutex.acquire();
  r.*slot = path;
  r.mutex.release();
}
Path load(Path Registry::*slot) {
  Registry& r = registry();
  r.mutex.acquire();
  Path p = r.*slot;
  r.mutex.release();
  return p;
}
}  // namespace

void Path::setRootPath(const Path& path) { store(&Registry::root, path); }
Path Path::getRootPath() { return load(&Registry::root); }
void Path::setModulePath(const Path& path) { store(&Registry::module, path); }
Path Path::getModulePath() {
  Path p = load(&Registry::module);
  return p.isEmpty() ? Posix::getProcessModulePath() : p;
}
void Path::setOutputPath(const Path& path) { store(&Registry::output, path); }
Path Path::getOutputPath() { return load(&Registry::output); }
void Path::setKernelModulePath(const Path& path) { store(&Registry::kernelModule, path); }
Path Path::getKernelModulePath() { return load(&Registry::kernelModule); }
void Path::setDataPath(const Path& path) { store(&Registry::data, path); }
Path Path::getDataPath() { return load(&Registry::data); }
void Path::initializeCommonPaths() {
  Registry& r = registry();
  r.mutex.acquire();
  r.initialized = true;
  r.mutex.release();
}
bool Path::areCommonPathsInitialized() {
  Registry& r = registry();
  r.mutex.acquire();
  bool done = r.initialized;
  r.mutex.release();
  return done;
}
