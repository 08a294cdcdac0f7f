#include "rt/ConfigNames.h"

#include <cstring>

namespace {

// One name per operating-system code 0..7; null where the code has none.
using PerOs = const char* [8];

const char* pick(const PerOs& names, uint16_t os) { return os < 8 ? names[os] : nullptr; }

int copyName(const char* name, char* buffer, int size) {
  if (!name) name = "";
  size_t n = std::strlen(name);
  if (buffer && size > 0) {
    size_t c = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
    std::memcpy(buffer, name, c);
    buffer[c] = '\0';
  }
  return static_cast<int>(n);
}

constexpr PerOs kCompilation = {nullptr, nullptr, "Compilation", nullptr, "Compilation", "Compilation", "Compilation", "Compilation"};
constexpr PerOs kNodeMapping = {nullptr, nullptr, "NodeMapping", nullptr, "NodeMapping", "NodeMapping", "NodeMapping", "NodeMapping"};
constexpr PerOs kUserEnvVarsOld = {nullptr, nullptr, "UserEnvVars_NT", "UserEnvVars_QNXNTO", "UserEnvVars_REDHAWK",
                                   "UserEnvVars_REDHAWK64", "UserEnvVars_LINUX", "UserEnvVars_PETALINUX"};
constexpr PerOs kDriveMapping = {nullptr, "DriveMapping_QNXNTO", "DriveMapping_NT", nullptr, "DriveMapping_REDHAWK",
                                 "DriveMapping_REDHAWK64", "DriveMapping_LINUX", "DriveMapping_PETALINUX"};
constexpr PerOs kExtraPutSave = {nullptr, nullptr, "ExtraPutFiles_Save_NT", nullptr, "ExtraPutFiles_Save_REDHAWK",
                                 "ExtraPutFiles_Save_REDHAWK64", "ExtraPutFiles_Save_LINUX", "ExtraPutFiles_Save_PETALINUX"};
constexpr PerOs kExtraGetSave = {nullptr, nullptr, "ExtraGetFiles_Save_NT", nullptr, "ExtraGetFiles_Save_REDHAWK",
                                 "ExtraGetFiles_Save_REDHAWK64", "ExtraGetFiles_Save_LINUX", "ExtraGetFiles_Save_PETALINUX"};
constexpr PerOs kOldExtraFiles = {nullptr, nullptr, "ExtraFiles_NT", nullptr, "ExtraFiles_REDHAWK",
                                  "ExtraFiles_REDHAWK64", "ExtraFiles_LINUX", "ExtraFiles_PETALINUX"};
constexpr PerOs kExtraTargetFiles = {nullptr, nullptr, "ExtraTargetFiles_NT", nullptr, "ExtraTargetFiles_REDHAWK",
                                     "ExtraTargetFiles_REDHAWK64", "ExtraTargetFiles_LINUX", "ExtraTargetFiles_PETALINUX"};
constexpr PerOs kDevEnvNode = {nullptr, nullptr, "DevEnvNode_NT", "DevEnvNode_QNXTO", "DevEnvNode_REDHAWK",
                               "DevEnvNode_REDHAWK64", "DevEnvNode_LINUX", "DevEnvNode_PETALINUX"};
constexpr PerOs kUseGlobalSettings = {nullptr, nullptr, "Use_Global_Settings_NT", nullptr, "Use_Global_Settings_REDHAWK",
                                      "Use_Global_Settings_REDHAWK", "Use_Global_Settings_LINUX",
                                      "Use_Global_Settings_PETALINUX"};
constexpr PerOs kCommonBin = {nullptr, nullptr, "common\\bin\\", nullptr, "common/bin/", "common/bin/", "common/bin/", "common/bin/"};
constexpr PerOs kDefaultRoot = {nullptr, nullptr, "C:\\Vexa-rt\\Tembra\\", nullptr, "/usr/rodizo/", "/usr/rodizo/",
                                "/usr/rodizo/", "/usr/rodizo/"};

}  // namespace

extern "C" {

const char* GetCompilationSection(uint16_t os) { return pick(kCompilation, os); }
const char* GetEnvVarsSection(void) { return "EnvVars"; }
const char* GetUserEnvVarsSection(void) { return "UserEnvVars"; }
const char* GetUserEnvVarsSectionOLD(uint16_t os) { return pick(kUserEnvVarsOld, os); }
const char* GetNodeMappingSection(uint16_t os) { return pick(kNodeMapping, os); }
const char* GetDriveMappingSection(uint16_t os) { return pick(kDriveMapping, os); }

int GetExtraFilesSectionEx(int direction, int step, uint16_t os, char* buffer, int size) {
  const char* name = nullptr;
  if (direction == 0 || direction == 1) {
    bool get = direction == 1;
    if (step == 2)
      name = get ? "ExtraGetFilesComp" : "ExtraPutFilesComp";
    else if (step == 3)
      name = get ? "ExtraGetFilesLoad" : "ExtraPutFilesLoad";
    else
      name = pick(get ? kExtraGetSave : kExtraPutSave, os);
  }
  return copyName(name, buffer, size);
}

int GetOldExtraFilesSection(uint16_t os, char* buffer, int size) { return copyName(pick(kOldExtraFiles, os), buffer, size); }
int GetExtraTargetFilesSection(uint16_t os, char* buffer, int size) {
  return copyName(pick(kExtraTargetFiles, os), buffer, size);
}
const char* GetTMFKey(void) { return "TMF"; }
const char* GetTLCKey(void) { return "TLC"; }
const char* GetDevEnvNodeKey(uint16_t os) { return pick(kDevEnvNode, os); }
const char* GetUseGlobalSettingsSection(uint16_t os) { return pick(kUseGlobalSettings, os); }
const char* GetRODIZO_ROOTKey(void) { return "RODIZO_ROOT"; }
const char* GetCommonBinPath(uint16_t os) { return pick(kCommonBin, os); }
const char* GetMATRIXX_ROOTKey(void) { return "MATRIXX_ROOT"; }
const char* GetMATLAB_ROOTKey(void) { return "MATLAB_ROOT"; }
const char* GetDefaultPathRODIZO_ROOT(uint16_t os) { return pick(kDefaultRoot, os); }

}  // extern "C"
