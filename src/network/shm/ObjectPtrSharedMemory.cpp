#include "network/shm/ObjectPtrSharedMemory.h"

ObjectPtrSharedMemory::ObjectPtrSharedMemory(const Vexa::SharedPtr<SharedMemoryCommunication>& communication,
                                             const Name& fullName)
    : mFullName(fullName), mRemoteComm(communication) {}

ObjectPtrSharedMemory::~ObjectPtrSharedMemory() = default;

Status ObjectPtrSharedMemory::getValue(const String&, const Instance&) { return STATUS_FAILURE; }
Status ObjectPtrSharedMemory::setValue(const String&, const Instance&) { return STATUS_FAILURE; }
PushConnection* ObjectPtrSharedMemory::openPushConnection(const String&, const Descriptor*) { return nullptr; }
PushConnection* ObjectPtrSharedMemory::openPushConnection(ObjectPtr, unsigned int, const Descriptor*) { return nullptr; }
void ObjectPtrSharedMemory::selectInterface(ObjectPtr::SelectorInterface* selector) {
  if (selector) selector->onSharedMemory();
}
Status ObjectPtrSharedMemory::callMethod(const String&, const List<const Argument*>&) { return STATUS_FAILURE; }
Status ObjectPtrSharedMemory::callMethodAsync(const String&, const List<const Argument*>&) { return STATUS_SUCCESS; }
Status ObjectPtrSharedMemory::getRemoteValue(const String&, const Instance&) { return STATUS_FAILURE; }
Status ObjectPtrSharedMemory::setRemoteValue(const String&, const Instance&) { return STATUS_FAILURE; }
Status ObjectPtrSharedMemory::doRemoteCall(const String&, const List<String>&, String&, bool) { return STATUS_FAILURE; }
void ObjectPtrSharedMemory::prepareArguments(const List<const Argument*>&, List<String>&) {}
void ObjectPtrSharedMemory::serializeArgument(const Argument*, List<String>&) {}
