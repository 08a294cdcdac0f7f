#pragma once
// The asynchronous controller block: lays out and creates one shared memory per controller,
// starts the asynchronous process, follows the model's pause, execute and reset, and closes in
// order (stop state written, process given time to quit, memory released).
#include <cstdint>

#include "blocks/AsyncPeer.h"
#include "blocks/AsyncShmLayout.h"
#include "simulink/SimStruct.h"

struct ProcessLauncher;

extern "C" {

struct GenAsyncCtrlData {
  // Exactly the first 12113 bytes of the controller area: id, twelve doubles, twelve texts,
  // the leave-pause and enter-pause stamps.
  unsigned char area[asyncshm::kStepTsc];
  int shmDescriptor;
  char shmName[260];
  unsigned char* shm;  // null or MAP_FAILED while there is no memory
  int32_t shmSize;
  int32_t userValue;
  char exePath[200];
  int pid;
  ProcessLauncher* launcher;
  int32_t extraCount;
  double* extras;
  // Beyond the specified record: the block's own state.
  uint8_t id;
  uint32_t ctrlArea;  // offset of the controller area, from the in-process layout
  bool initFailed;  // per controller; the global init_error is shared by all of them
  SimStruct* S;
  AsyncPeer* peer;
};

extern SimStruct* GenAsyncCtrlS;
extern int init_error;

void sfun_gen_async_ctrl(SimStruct* S);
int VexaInit_GenAsync_Ctrl(GenAsyncCtrlData* record);
int VexaClose_GenAsync_Ctrl(GenAsyncCtrlData* record);
void CB_AfterInit_GenAsync_Ctrl(void* record);
void CB_AfterInit_GenAsyncSpawnExe(void* record);
void CB_PreExecute(void* record);
void CB_Pause(void* record);
void CB_FromPause(void* record);
void CB_PreReset(void* record);

}  // extern "C"

// The memory's name for a controller of this process ("AsyncP_<model>_<pid>_<id>"); false when
// it does not fit the 260-byte buffer.
bool AsyncShmName(uint8_t id, char (&name)[260]);
// The layout of a controller's memory from the registry; valid false when the registry has no
// such controller or the lists disagree with the stored size.
asyncshm::Layout AsyncCtrlLayout(uint8_t id);
// Waits of the close, in milliseconds (default 100); tests shorten it.
void GenAsyncCtrlSetClosePollMs(int ms);
bool GenAsyncCtrlHasMemory(const GenAsyncCtrlData* record);
