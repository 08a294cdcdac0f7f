#include "comm/VexaInfoRegister.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rtbase/ByteFields.h"
#include "rtbase/VexaPrint.h"

extern "C" {
uint8_t* pInfoRegisterBlobStruct = nullptr;
}

namespace {

constexpr int kRecordBytes = sizeof(ZQ_INFO_REGISTER);

// The records registered in this process, in registration order; each names its place.
struct Node {
  ZQ_INFO_REGISTER* place;
  Node* next;
};
Node* headInfoRegister = nullptr;
Node* tailInfoRegister = nullptr;

uint16_t count() { return vexa_bytes::get<uint16_t>(pInfoRegisterBlobStruct, 0); }
ZQ_INFO_REGISTER* place(unsigned i) {
  return reinterpret_cast<ZQ_INFO_REGISTER*>(pInfoRegisterBlobStruct + 2 + static_cast<size_t>(kRecordBytes) * i);
}

bool fieldFits(const char* field, size_t width) { return strnlen(field, width) < 32; }

bool validRecord(const ZQ_INFO_REGISTER& r) {
  return r.name[0] != 0 && fieldFits(r.name, sizeof r.name) && fieldFits(r.product, sizeof r.product) &&
         fieldFits(r.version, sizeof r.version) && fieldFits(r.build, sizeof r.build);
}

// Records may come from the host (a replaced register): every text is printed bounded.
void printRecord(const ZQ_INFO_REGISTER* r) {
  VEXA_NOTICE("INFORMATION: '%.*s' has registered the following information:", static_cast<int>(sizeof r->name), r->name);
  VEXA_NOTICE("\t\tProduct : %.*s (version = %.*s, build = %.*s)", static_cast<int>(sizeof r->product), r->product,
              static_cast<int>(sizeof r->version), r->version, static_cast<int>(sizeof r->build), r->build);
}

int registerCallback(const char* kind, int node) {
  char id[kVexaBlobIdBytes];
  std::snprintf(id, sizeof id, "%s_%d", kind, node);
  VexaBlobCallback registered = nullptr;
  VexaBlobs_GetCallbackFromId(id, &registered, nullptr);
  if (registered == VexaInfoRegister_cb_fct) return 0;  // a start-up before this one did it
  return VexaBlobs_RegisterCallback(id, VexaInfoRegister_cb_fct, pInfoRegisterBlobStruct);
}

}  // namespace

extern "C" {

int VexaInitInfoRegister(int node) {
  VexaFreeInfoRegister();
  if (pInfoRegisterBlobStruct) {
    std::memset(pInfoRegisterBlobStruct, 0, kVexaInfoRegisterBytes);
  } else {
    pInfoRegisterBlobStruct = static_cast<uint8_t*>(std::calloc(1, kVexaInfoRegisterBytes));
    if (!pInfoRegisterBlobStruct) return 12;
  }
  if (int r = registerCallback("ZQ_INFO_REGISTER_GET_INFO", node); r != 0) return r;
  return registerCallback("ZQ_INFO_REGISTER_SET_INFO", node);
}

int VexaInfoRegister(ZQ_INFO_REGISTER record, ZQ_INFO_REGISTER** placed) {
  if (!pInfoRegisterBlobStruct) return 12;
  const uint16_t n = count();
  if (n >= kVexaInfoRegisterPlaces) return 13;
  if (!validRecord(record)) return 22;
  for (const Node* e = headInfoRegister; e; e = e->next)
    if (std::strncmp(e->place->name, record.name, sizeof record.name) == 0) return 11;
  Node* node = new (std::nothrow) Node{place(n), nullptr};
  if (!node) {
    VEXA_ERROR("VexaInfoRegister: Cannot allocate memory");
    return 12;
  }
  std::memcpy(node->place, &record, kRecordBytes);
  (tailInfoRegister ? tailInfoRegister->next : headInfoRegister) = node;
  tailInfoRegister = node;
  vexa_bytes::put<uint16_t>(pInfoRegisterBlobStruct, 0, static_cast<uint16_t>(n + 1));
  if (placed) *placed = node->place;
  return 0;
}

int VexaPrintInfoRegister(const ZQ_INFO_REGISTER* record) {
  if (record) {
    printRecord(record);
    return 0;
  }
  for (const Node* e = headInfoRegister; e; e = e->next) printRecord(e->place);
  return 0;
}

int VexaFreeInfoRegister(void) {
  while (Node* e = headInfoRegister) {
    headInfoRegister = e->next;
    delete e;
  }
  tailInfoRegister = nullptr;
  return 0;
}

int VexaInfoRegister_cb_fct(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* blob) {
  auto* b = static_cast<uint8_t*>(blob);
  if (!b || !data || !size) return 22;
  if (type == kVexaBlobWanted) {
    *data = b;
    *size = kRecordBytes * static_cast<unsigned>(vexa_bytes::get<uint16_t>(b, 0)) + 2;
    return 0;
  }
  // A delivered register is outside input: it must be a count the register holds and exactly
  // that many records, or the count would later hand out bytes beyond the register.
  const unsigned bytes = *size;
  const auto* in = static_cast<const uint8_t*>(*data);
  const unsigned n = in && bytes >= 2 ? vexa_bytes::get<uint16_t>(in, 0) : 0;
  if (!in || bytes < 2 || bytes > static_cast<unsigned>(kVexaInfoRegisterBytes) || n > kVexaInfoRegisterPlaces ||
      bytes != 2 + kRecordBytes * n) {
    VEXA_ERROR("Information register: a blob of %u bytes with %u records is refused (2 + 171 bytes per record, at most %d records)",
               bytes, n, kVexaInfoRegisterPlaces);
    return 22;
  }
  std::memcpy(b, in, bytes);
  return 0;
}

}  // extern "C"
