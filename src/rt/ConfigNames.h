#pragma once
// Names of the sections and keys of the host-side model configuration, per operating-system
// code (1 QNX, 2 Windows NT, 3 QNX Neutrino, 4 RedHawk, 5 RedHawk 64-bit, 6 Linux,
// 7 PetaLinux). Codes without a name give null, or an empty text from the copying getters
// (which return the name's length).
#include <cstdint>

extern "C" {

const char* GetCompilationSection(uint16_t os);
const char* GetEnvVarsSection(void);
const char* GetUserEnvVarsSection(void);
const char* GetUserEnvVarsSectionOLD(uint16_t os);
const char* GetNodeMappingSection(uint16_t os);
const char* GetDriveMappingSection(uint16_t os);
// direction 0 put, 1 get; step 2 compilation, 3 load, others the save step of the os.
int GetExtraFilesSectionEx(int direction, int step, uint16_t os, char* buffer, int size);
int GetOldExtraFilesSection(uint16_t os, char* buffer, int size);
int GetExtraTargetFilesSection(uint16_t os, char* buffer, int size);
const char* GetTMFKey(void);
const char* GetTLCKey(void);
const char* GetDevEnvNodeKey(uint16_t os);
const char* GetUseGlobalSettingsSection(uint16_t os);
const char* GetRODIZO_ROOTKey(void);
const char* GetCommonBinPath(uint16_t os);
const char* GetMATRIXX_ROOTKey(void);
const char* GetMATLAB_ROOTKey(void);
const char* GetDefaultPathRODIZO_ROOT(uint16_t os);

}  // extern "C"
