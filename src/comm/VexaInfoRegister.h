#pragma once
// Information register: components loaded into the model process record what they are (name,
// product, version, build); the host reads the whole register, or replaces it, as one blob
// through the blobs service, under "ZQ_INFO_REGISTER_GET_INFO_<node>" and
// "ZQ_INFO_REGISTER_SET_INFO_<node>".
#include <cstdint>

#include "comm/VexaBlobs.h"

extern "C" {

// One record, the same 171 bytes in memory and in the blob.
struct ZQ_INFO_REGISTER {
  char name[34];     // 1 to 31 characters
  char product[32];  // at most 31 characters
  char version[34];  // at most 31 characters
  char build[32];    // at most 31 characters
  uint8_t extra[39]; // stored and returned as registered
};
static_assert(sizeof(ZQ_INFO_REGISTER) == 171, "a register record is 171 bytes in the blob");

constexpr int kVexaInfoRegisterPlaces = 256;
constexpr int kVexaInfoRegisterBytes = 2 + 171 * kVexaInfoRegisterPlaces;  // 43778: u16 count, then the places
extern uint8_t* pInfoRegisterBlobStruct;

int VexaInitInfoRegister(int node);
// 0 registered (*placed: its place in the blob), 13 register full, 22 invalid record,
// 11 name already registered, 12 no memory.
int VexaInfoRegister(ZQ_INFO_REGISTER record, ZQ_INFO_REGISTER** placed);
int VexaPrintInfoRegister(const ZQ_INFO_REGISTER* record);
int VexaFreeInfoRegister(void);
// Blob callback of both ids: type 0 replaces the register with the delivered bytes (refused,
// register unchanged, unless they are a count of at most 256 and exactly its records),
// type 1 hands out the count and the used places.
int VexaInfoRegister_cb_fct(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* blob);

}  // extern "C"
