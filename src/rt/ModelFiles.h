#pragma once
// The development-side files of a model as the utilities read them: the subsystem assignment
// file "<folder>Zqcommon/<model>.subsys" (lines "path,external name,node", "\" escaping a
// comma or backslash), the subsystem list of the model's block-diagram file, and the
// installation root ("TEMBRA_ROOT", "RODE").
#include <cstdio>

extern "C" {

// Ordered subsystem list: NUL-ended names in one zero-filled block, "sm_" names first, the
// others in file order, the whole ended by an empty name.
constexpr int kSubsysListBytes = 25600;
// 0 (*list null when the file names no subsystem; the caller frees the list), -1 file not
// opened, -2 a line of 1023 characters or more (*list null), -3 no memory.
int GetOrderedSubsysListFromMdl(const char* path, char** list);

// Node of a subsystem (by name, by external name, the master), or -1.
int SubSysNameToNodeID(const char* model, const char* folder, const char* subsystem);
int ExtSubSysNameToNodeID(const char* model, const char* folder, const char* externalName);
int GetSysMasterNodeID(const char* model, const char* folder);
// External name of the console subsystem: 0, 13 (no file) or 28676 (not found).
int GetConsoleExtName(const char* model, const char* folder, char* buffer, int size);
// folder ["/"] name extension, bounded by size.
void FilePathNameExt(const char* name, const char* folder, const char* extension, char* buffer, int size);
// Stores up to size - 1 characters of one line without its newline; the count, or -1 when
// size is 0 or less.
int readLine(FILE* file, char* buffer, int size);
// First comma not escaped by a backslash, or null.
const char* FindSeparator(const char* text);
// Copies length characters, each backslash taking the next one literally; destination may be
// source.
void UnEscape(char* destination, const char* source, int length);

// Installation root: "TEMBRA_ROOT" or "/usr/rodizo/", with a final "/".
char* GetHostTembraRoot(char* buffer, int size);
// Sets "TEMBRA_ROOT" from the executable's place (three levels up); 0, or an error number.
int SetHostTembraRoot(void);
// Sets "RODE" to the root followed by "Vedezezurad"; 0, or an error number.
int SetHostRode(void);

}  // extern "C"
