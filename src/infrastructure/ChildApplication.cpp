#include "ChildApplication.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "infrastructure/SharedDebugger.h"
#include "system/core/Memory.h"

Status ChildApplication::Server::Stopper::body() {
  std::atomic_ref<bool>(mRunning).store(false);
  return STATUS_SUCCESS;
}

void* ChildApplication::Server::Stopper::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Server stopper", __FILE__, __LINE__);
}
void ChildApplication::Server::Stopper::operator delete(void* memory) noexcept { Memory::release(memory); }

void* ChildApplication::Owner::NeedToStart::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Owner::RemoteStarter NeedToStart", __FILE__, __LINE__);
}
void ChildApplication::Owner::NeedToStart::operator delete(void* memory) noexcept { Memory::release(memory); }

void* ChildApplication::Owner::AlreadyStarted::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Owner::RemoteStarter AlreadyStarted", __FILE__, __LINE__);
}
void ChildApplication::Owner::AlreadyStarted::operator delete(void* memory) noexcept { Memory::release(memory); }

ChildApplication::Server::Server() = default;

ChildApplication::Server::Server(Posix::ProcessId owner) { mOwnerProcess.open(owner); }

ChildApplication::Server::~Server() {
  if (mStopper) {
    mStopper->join();
    delete mStopper;
  }
}

bool ChildApplication::Server::getIsRunning() const {
  return std::atomic_ref<bool>(const_cast<bool&>(mRunning)).load() && mOwnerProcess.getIsRunning();
}

Status ChildApplication::Server::stop() {
  // A second "stop" joins the first stopper before replacing it, so no thread is lost.
  if (mStopper) {
    mStopper->join();
    delete mStopper;
  }
  mStopper = new Stopper(mRunning);
  if (!mStopper) return STATUS_FAILURE;
  mStopper->start(1048576);
  return STATUS_SUCCESS;
}

const Descriptor* ChildApplication::Server::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* ChildApplication::Server::getClassDescriptor() {
  return ClassDescriptorBuilder<Server, Object>::build("ChildApplication::Server", [](auto& b) {
    b.field("mRunning", &Server::mRunning);
    b.field("mOwnerProcessId", &Server::mOwnerProcessId);
    MethodBuilder stop;
    stop.create(&Server::stop);
    b.descriptor().addMethod("stop", stop);
  });
}

const Descriptor* ChildApplication::Client::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* ChildApplication::Client::getClassDescriptor() {
  return ClassDescriptorBuilder<Client, Object>::build("ChildApplication::Client", [](auto&) {});
}

String ChildApplication::getNamedEventName(const Guid& guid) {
  String name(guid.toString());
  name.append("-event");
  return name;
}

int ChildApplication::runMain(Server* server) {
  while (server->getIsRunning()) Thread::sleep(1000);
  server->unregisterFromRoot();
  delete server;
  return 0;
}

ChildApplication::Owner::NeedToStart::NeedToStart(const Guid& guid, int waitMs)
    : mGuid(guid), mNamedEvent(getNamedEventName(guid), true), mWaitMs(waitMs) {}

Status ChildApplication::Owner::NeedToStart::createSegment() {
  mMemory.createName(mGuid.toString());
  return mMemory.doCreate(kSegmentSize);
}

Status ChildApplication::Owner::NeedToStart::waitRemoteServer(String& text) {
  // Waits in slices, so that a child that dies without answering ends the wait early.
  Status got = STATUS_FAILURE;
  for (int waited = 0; waited < mWaitMs; waited += 100) {
    got = mNamedEvent.waitForSignal(mWaitMs - waited < 100 ? mWaitMs - waited : 100);
    if (got == STATUS_SUCCESS) break;
    if (mChild.hasRun() && !mChild.getIsRunning()) {
      got = mNamedEvent.waitForSignal(0);
      break;
    }
  }
  const unsigned char* base = static_cast<const unsigned char*>(mMemory.getMemoryPtr());
  Status result = STATUS_FAILURE;
  if (got == STATUS_SUCCESS && base) {
    uint32_t n = 0;
    std::memcpy(&n, base, sizeof n);
    // The length comes from another process: a text past the segment's end is refused.
    if (n <= kMaxAnswer) {
      text = String(reinterpret_cast<const char*>(base + 4), int(n));
      result = STATUS_SUCCESS;
    }
  }
  mMemory.close();
  return result;
}

Vexa::SharedPtr<ChildApplication::Owner::Remote> ChildApplication::Owner::start(const Path& path,
                                                                                const String& arguments,
                                                                                Posix::ProcessId owner, int waitMs,
                                                                                int* childPid) {
  Vexa::SharedPtr<NeedToStart> starter(new NeedToStart(Guid::getNew(), waitMs));
  if (!starter || !starter->eventIsValid() || starter->createSegment() == STATUS_FAILURE) return {};
  if (owner == 0) owner = Posix::getProcessId();
  Process ownerProcess;
  bool running = false;
  if (ownerProcess.open(owner) == STATUS_SUCCESS)
    for (int waited = 0; !(running = ownerProcess.getIsRunning()) && waited < waitMs; waited += 10)
      Thread::sleep(10);
  if (!running) return {};
  // The words go to the program as they are: no shell reads them.
  std::vector<std::string> words;
  std::istringstream split(std::string(arguments.get(), size_t(arguments.getCount())));
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(std::to_string(owner));
  words.push_back(std::string(starter->getGuidText().get(), size_t(starter->getGuidText().getCount())));
  Process child;
  if (child.start(ProcessStartArgs(std::string(path.get(), size_t(path.getCount())), words, false)) == STATUS_FAILURE)
    return {};
  starter->setChild(child);
  if (childPid) *childPid = child.getProcessId();
  return Vexa::SharedPtr<Remote>(starter);
}

Vexa::SharedPtr<ChildApplication::Owner::Remote> ChildApplication::Owner::start(int waitMs) {
  SharedDebugger::shareValue(String(kClientValue), Posix::getProcessId());
  return Vexa::SharedPtr<Remote>(new AlreadyStarted(waitMs));
}

Status ChildApplication::Owner::AlreadyStarted::waitRemoteServer(String& text) {
  // The shared values bound the text they hand over; on failure text is left as it was.
  return SharedDebugger::getSharedValue(String(kServerValue), text, mWaitMs);
}
