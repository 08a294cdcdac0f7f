#pragma once
// A file-system path: a String joined with exactly one '/' between folder and name.
#include "system/text/String.h"

class Path : public String {
 public:
  Path() = default;
  Path(const String& text) : String(text) {}
  Path(const char* text) : String(text) {}

  // Exactly one '/' between this folder and name; nothing added to an empty folder or one
  // ending in '/'; a name beginning with '/' drops the folder's trailing '/'.
  Path& append(const String& name);
  // The text before the last '/' ("" when there is none).
  Path getParent() const;

  // Replaces $NAME, ${NAME} and $(NAME) by the variable's value ("" when it is unset); a '$'
  // followed by no name stays as it is.
  Path& expandEnvVars();
  // A relative path is joined to base: each leading "./" is dropped and each leading "../"
  // climbs one folder of base. An absolute path stays as it is.
  Path& makeAbsolute(const Path& base);
  // The path written without "." parts, ".." climbing anywhere in it and single '/' between
  // parts, and no trailing '/' (except "/" itself); purely textual, links are not followed.
  Path& canonicalize();
  bool isAbsolute() const { return beginsWith("/"); }

  // The process's path registry. getModulePath gives the executable's folder until a module
  // path is set.
  static void setRootPath(const Path& path);
  static Path getRootPath();
  static void setModulePath(const Path& path);
  static Path getModulePath();
  static void setOutputPath(const Path& path);
  static Path getOutputPath();
  static void setKernelModulePath(const Path& path);
  static Path getKernelModulePath();
  static void setDataPath(const Path& path);
  static Path getDataPath();
  // Creates no folder; marks the registry as set up.
  static void initializeCommonPaths();
  static bool areCommonPathsInitialized();
};
