#pragma once
// Node map lookups: which logical nodes a model has, their hosts, subsystems and executables,
// same-host arithmetic, Vyn mode, and names taken from the executable's name. Every lookup
// reads the environment afresh. A map holds at most 64 nodes: later entries are ignored
// (with a warning), so every table and list stays in bounds.
#include <cstdint>

extern "C" {

constexpr int kMaxLogicalNodes = 64;

struct LogicalNodeTable {
  int32_t nodes[kMaxLogicalNodes];
  int32_t terminator;  // always 0
  int32_t absent;      // 1 when "nODE_mAP_lOG_nAME" is not set
};

const char* GetHostNameFromLogNode(int node);
const char* GetSubSysNameFromLogNode(int node);
const char* GetExeNameFromLogNode(int node);
char* GetViaNameFromLogNode(int node, char* buffer, int size);
char* GetIpAddrFromLogNode(int node, char* buffer, int size);
uint32_t GetBinIpAddrFromLogNode(int node);
int GetLogNodeFromSubSysName(const char* name);
LogicalNodeTable GetAllLogicalNodesOfModel(void);
int ZqGetNumSubSys(void);
int ZqGetRealTimeLogNodeMax(void);
int VexaAllSubsysLocal(void);
int IsBossOfMachine(int node);
int NthAssignedToPhysNode(int node);
int NumSubsysAssignedToSamePhysNode(int node);
// The list needs room for kMaxLogicalNodes entries.
int GetLogicalNodeListAssignedToSamePhysNode(int node, int* list);
int GetVynSettingForLogicalNode(int node);

void FindOriginalModelName(const char* exe, char* buffer, int size);
char* FindSubSysName(const char* exe, int master, char* buffer, int size);
int IsValidZqName(const char* text);

}  // extern "C"
