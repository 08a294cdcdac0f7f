#include "infrastructure/Board.h"

#include "framework/reflection/GenericDescriptor.h"

namespace Vexa {

const Descriptor* Board::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Board::getClassDescriptor() {
  return ClassDescriptorBuilder<Board, Object>::build("Vexa::Board", [](auto&) {});
}

Status Board::initialize() { return STATUS_FAILURE; }
Status Board::selfTest() { return STATUS_FAILURE; }
Status Board::read() { return STATUS_FAILURE; }
Status Board::write() { return STATUS_FAILURE; }
Status Board::update() { return STATUS_FAILURE; }

namespace {
bool registrator = Board::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
