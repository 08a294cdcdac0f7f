#pragma once
// TCP, UDP and semaphore-wait helpers of the runtime (IPv4). Conventions: a socket
// descriptor is never 0 (the close functions treat 0 as no socket); every socket is
// close-on-exec; readiness waits use poll, so any descriptor number works; time-outs in
// milliseconds unless named otherwise. Failures that print write "<unit><message>" lines on
// standard output, unit "VexaComm" or "VexaSemaphores".
#include <semaphore.h>

#include <cstdint>

extern "C" {

extern int InitSendDebug;
extern int InitReceiveDebug;
extern int receiveAvailRetryOnInfinite;

// Listening ports are searched upward from here when none is given.
constexpr int kVexaListenFirstPort = 47386;
constexpr int kVexaListenLastPort = 57626;

int ReceiveAvail(int socket, int timeoutMs);
int VexaRecvAvailLenWait(int socket, int timeoutMs);
int VexaRecvAvailLen(int socket);
int VexaSend(int socket, int count, const void* data);
void VexaTerminateSend(int socket);
int VexaReceive(int socket, int count, void* buffer);
void VexaTerminateReceive(int socket);
int VexaReceiveND(int socket, int count, void* buffer);
int VexaStartup(void);
void VexaCleanup(void);
int VexaOpenUdpSock(const char* address, uint16_t* boundPort);
void VexaCloseUdpSock(int socket);
int VexaSocketSetBlocking(int socket, uint8_t blocking);
int VexaListenEx(const char* address, char* portText, int portTextSize, int backlog, uint8_t blocking, uint8_t reuse);
int VexaListen(const char* address, char* portText, int portTextSize);
int VexaAcceptNC(int listenSocket, int timeoutSec);
int VexaAccept(int listenSocket, int timeoutSec);
int VexaInitializeReceive(const char* address, int timeoutSec);
int VexaInitializeBindOnNicSend(const char* address, int timeoutSec, const char* interfaceName);
int VexaInitializeSend(const char* address, int timeoutSec);
const char* ZqInetNtoa(uint32_t hostOrderAddress);
uint32_t ZqInetAddr(const char* text);
int VexaWait(sem_t* semaphore, int timeoutMs);
int VexaWaitRT(sem_t* semaphore, int timeoutUs);
int ZqLocalTimeWait(sem_t* semaphore, int timeoutMs);
int toggleInitSendDebug(void);
int toggleInitReceiveDebug(void);

}  // extern "C"
