#pragma once
// A service that keeps links to the work items handed to it. Every item added to "items"
// through the field's descriptor (a "create" of the object interface, the decoding of a
// saved processor) is examined and handled at once, on the inserting thread, by the two
// hooks a subclass overrides. The processor takes no lock: a subclass that keeps state in
// its hooks protects it itself.
#include "infrastructure/ProcessingItem.h"
#include "infrastructure/Service.h"
#include "system/containers/List.h"

namespace Vexa {

class QueueProcessor : public Service {
 public:
  QueueProcessor() = default;
  const Descriptor* getDescriptor() const override;
  // "Vexa::QueueProcessor", field "items" whose insert hook is onInsert.
  static const Descriptor* getClassDescriptor();

  // Items appended here directly pass through no hook.
  List<Link<ProcessingItem>>& getItems() { return items; }

  // Success accepts the item; the base class accepts none.
  virtual Status isValidItem(const ProcessingItem* item);
  // Handles an accepted item; the base class fails.
  virtual Status processItem(ProcessingItem* item);

  // -1 for a link without target or a refused item; otherwise the item is processed (its
  // status ignored) and the answer is success. The link stays listed either way.
  Status onInsert(const Link<ProcessingItem>& item);

  List<Link<ProcessingItem>> items;
};

}  // namespace Vexa
