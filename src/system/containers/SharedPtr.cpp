#include "system/containers/SharedPtr.h"

#include "system/core/Memory.h"

namespace Vexa {

bool RefCountedData::increaseDataRefCount() {
  mLock.acquire();
  bool ok = !mReferenceDestroyed;
  if (ok) mReferenceCount = mReferenceCount + 1;
  mLock.release();
  return ok;
}

int RefCountedData::decreaseDataRefCount() {
  mLock.acquire();
  int before = mReferenceCount;
  int after = before - 1;
  mReferenceCount = after;
  if (before == 1) {
    mReferenceDestroyed = true;
    mReference = nullptr;
  }
  mLock.release();
  return after;
}

bool RefCountedData::isEmpty() const {
  mLock.acquire();
  bool empty = mReferenceDestroyed || !mReference;
  mLock.release();
  return empty;
}

void releaseRefCountedData(RefCountedData* data) {
  if (data->decreaseRefCount() != 0) return;
  data->~RefCountedData();
  Memory::release(data);
}

SharedPtr<RefCountedData>& RefCounted::getRefCountedData() {
  if (__atomic_load_n(&mData.data, __ATOMIC_ACQUIRE)) return mData;
  mDataLock.acquire();
  if (!mData.data) {
    RefCountedData* block = createNew<RefCountedData>("RefCounted's Data", __FILE__, __LINE__, this);
    // Without memory the block stays unmade: no reference can be taken, the pointer stays empty.
    if (block) {
      block->increaseRefCount();
      __atomic_store_n(&mData.data, block, __ATOMIC_RELEASE);
    }
  }
  mDataLock.release();
  return mData;
}

bool RefCounted::increaseRefCount() {
  SharedPtr<RefCountedData>& block = getRefCountedData();
  return block && block->increaseDataRefCount();
}

int RefCounted::decreaseRefCount() {
  SharedPtr<RefCountedData>& block = getRefCountedData();
  return block ? block->decreaseDataRefCount() : 0;
}

RefCounted::~RefCounted() = default;  // mData lets go of the block after the lock is gone

}  // namespace Vexa
