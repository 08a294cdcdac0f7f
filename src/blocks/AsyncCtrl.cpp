#include "blocks/AsyncCtrl.h"

#include <cstdlib>

#include "rtbase/VexaPrint.h"

AsyncCtrlNode* headCtrl = nullptr;
AsyncCtrlNode* tailCtrl = nullptr;

namespace {

enum class List { Send, Recv };

int32_t addIcon(List list, uint8_t id, int32_t width, uint8_t* index, uint32_t key, int32_t extraCount, bool mult) {
  AsyncCtrlNode* c = AsyncCtrlFind(id);
  if (!c) return -1;
  AsyncIconNode*& head = list == List::Send ? c->sendHead : c->recvHead;
  AsyncIconNode*& tail = list == List::Send ? c->sendTail : c->recvTail;
  uint8_t& count = list == List::Send ? c->sendCount : c->recvCount;
  const char* what = list == List::Send ? "AddAsyncSend" : "AddAsyncRecv";
  if (!mult)
    for (AsyncIconNode* n = head; n; n = n->next)
      if (n->key == key) return -2;
  // An 8-bit count: a 256th block would wrap the indexes onto earlier blocks.
  if (count == 255) {
    VEXA_ERROR("%s: controller %d already holds 255 blocks of this kind", what, id);
    return 1;
  }
  auto* node = static_cast<AsyncIconNode*>(std::calloc(1, sizeof(AsyncIconNode)));
  if (!node) {
    VEXA_ERROR("%s: ELEMENT INVALID IN THE FILE", what);
    return 1;
  }
  ++count;
  node->width = width;
  node->key = key;
  node->extraCount = extraCount;
  node->next = nullptr;
  if (!head) head = node;
  else tail->next = node;
  tail = node;
  if (index) *index = static_cast<uint8_t>(count - 1);
  return 0;
}

int32_t getIcons(List list, uint8_t id, int32_t* count, int32_t** widths, int32_t** extraCounts) {
  if (!headCtrl) return -1;
  *count = 0;
  AsyncCtrlNode* c = AsyncCtrlFind(id);
  if (!c) return -1;
  const int n = list == List::Send ? c->sendCount : c->recvCount;
  *count = n;
  if (n == 0) return 0;
  const char* what = list == List::Send ? "GetAsyncSend" : "GetAsyncRecv";
  auto* w = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
  if (!w) {
    VEXA_ERROR("%s: Problem Allocating memory", what);
    return 1;
  }
  auto* e = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
  if (!e) {
    std::free(w);
    VEXA_ERROR("%s: Problem Allocating memory", what);
    return 1;
  }
  AsyncIconNode* node = list == List::Send ? c->sendHead : c->recvHead;
  if (!node) {
    std::free(w);
    std::free(e);
    return -2;
  }
  for (int i = 0; i < n && node; ++i, node = node->next) {
    w[i] = node->width;
    e[i] = node->extraCount;
  }
  *widths = w;
  *extraCounts = e;
  return 0;
}

void freeIcons(AsyncIconNode* n) {
  while (n) {
    AsyncIconNode* next = n->next;
    std::free(n);
    n = next;
  }
}

}  // namespace

AsyncCtrlNode* AsyncCtrlFind(uint8_t id) {
  for (AsyncCtrlNode* c = headCtrl; c; c = c->next)
    if (c->id == id) return c;
  return nullptr;
}

void AsyncCtrlRemove(AsyncCtrlNode* node) {
  AsyncCtrlNode* before = nullptr;
  for (AsyncCtrlNode* c = headCtrl; c; before = c, c = c->next) {
    if (c != node) continue;
    (before ? before->next : headCtrl) = c->next;
    if (tailCtrl == c) tailCtrl = before;
    freeIcons(c->sendHead);
    freeIcons(c->recvHead);
    std::free(c);
    return;
  }
}

void AsyncCtrlRegistryClear() {
  while (headCtrl) {
    AsyncCtrlNode* next = headCtrl->next;
    freeIcons(headCtrl->sendHead);
    freeIcons(headCtrl->recvHead);
    std::free(headCtrl);
    headCtrl = next;
  }
  tailCtrl = nullptr;
}

extern "C" {

int32_t AddAsyncCtrl(uint8_t id) {
  auto* node = static_cast<AsyncCtrlNode*>(std::calloc(1, sizeof(AsyncCtrlNode)));
  if (!node) {
    VEXA_ERROR("AddAsyncCtrl: ELEMENT INVALID IN THE FILE");
    return 1;
  }
  node->id = id;
  if (!headCtrl) {
    headCtrl = node;
    return 0;
  }
  AsyncCtrlNode* last = headCtrl;
  for (AsyncCtrlNode* c = headCtrl; c; c = c->next) {
    if (c->id == id) {
      std::free(node);
      return -1;
    }
    last = c;
  }
  last->next = node;
  tailCtrl = node;
  return 0;
}

int32_t AddAsyncSend(uint8_t id, int32_t w, uint8_t* i, uint32_t k) { return addIcon(List::Send, id, w, i, k, 0, false); }
int32_t AddAsyncSend2(uint8_t id, int32_t w, uint8_t* i, uint32_t k, int32_t e) {
  return addIcon(List::Send, id, w, i, k, e, false);
}
int32_t AddAsyncSendMult(uint8_t id, int32_t w, uint8_t* i, uint32_t k) {
  return addIcon(List::Send, id, w, i, k, 0, true);
}
int32_t AddAsyncSendMult2(uint8_t id, int32_t w, uint8_t* i, uint32_t k, int32_t e) {
  return addIcon(List::Send, id, w, i, k, e, true);
}
int32_t AddAsyncRecv(uint8_t id, int32_t w, uint8_t* i, uint32_t k) { return addIcon(List::Recv, id, w, i, k, 0, false); }
int32_t AddAsyncRecv2(uint8_t id, int32_t w, uint8_t* i, uint32_t k, int32_t e) {
  return addIcon(List::Recv, id, w, i, k, e, false);
}
int32_t AddAsyncRecvMult(uint8_t id, int32_t w, uint8_t* i, uint32_t k) {
  return addIcon(List::Recv, id, w, i, k, 0, true);
}
int32_t AddAsyncRecvMult2(uint8_t id, int32_t w, uint8_t* i, uint32_t k, int32_t e) {
  return addIcon(List::Recv, id, w, i, k, e, true);
}

int32_t GetAsyncSend(uint8_t id, int32_t* c, int32_t** w, int32_t** e) { return getIcons(List::Send, id, c, w, e); }
int32_t GetAsyncRecv(uint8_t id, int32_t* c, int32_t** w, int32_t** e) { return getIcons(List::Recv, id, c, w, e); }

int32_t SetCtrlMemorySize(uint8_t id, int32_t size) {
  AsyncCtrlNode* c = AsyncCtrlFind(id);
  if (!c) return -1;
  c->memorySize = size;
  return 0;
}

int32_t GetCtrlMemorySize(uint8_t id, int32_t* size) {
  AsyncCtrlNode* c = AsyncCtrlFind(id);
  if (!c) return -1;
  *size = c->memorySize;
  return 0;
}

}  // extern "C"
