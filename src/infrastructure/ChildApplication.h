#pragma once
// A second program (the child) run beside this one (the owner). The owner starts it with its
// own process id and a fresh GUID; the child answers with the text of its server object
// through a 1024-byte shared-memory segment and a named event, both named after the GUID.
// The child's server lives while the owner runs and until it is told "stop".
#include <atomic>
#include <cstddef>

#include "framework/object/Object.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Posix.h"
#include "system/core/Process.h"
#include "system/ipc/NamedEventPosix.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/text/Guid.h"
#include "system/text/Path.h"
#include "system/threads/Thread.h"

class ChildApplication {
 public:
  // The answer segment: [u32 n][n bytes of text].
  static constexpr unsigned kSegmentSize = 1024;
  static constexpr unsigned kMaxAnswer = kSegmentSize - 4;
  // How long the owner waits for the child, by default.
  static constexpr int kDefaultWaitMs = 15000;
  // The shared values an adopted child and its owner meet through: the owner's process id,
  // and the child's text.
  static constexpr const char* kClientValue = "ChildApplication::Client";
  static constexpr const char* kServerValue = "ChildApplication::Server";

  class Server : public Object {
   public:
    class Stopper : public Thread {
     public:
      explicit Stopper(bool& running) : mRunning(running) {}
      Status body() override;
      // Tracked allocation, labelled "Server stopper"; null when it fails.
      static void* operator new(std::size_t size) noexcept;
      static void operator delete(void* memory) noexcept;

     private:
      bool& mRunning;
    };

    Server();
    explicit Server(Posix::ProcessId owner);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const Descriptor* getDescriptor() const override;
    static const Descriptor* getClassDescriptor();

    // True while the owner runs and "stop" has not run.
    bool getIsRunning() const;
    Status stop();

   private:
    // Written by the stopper thread, read by runMain: accessed through std::atomic_ref.
    bool mRunning = true;
    Integer mOwnerProcessId = 0;
    mutable Process mOwnerProcess;
    Stopper* mStopper = nullptr;
  };

  class Client : public Object {
   public:
    const Descriptor* getDescriptor() const override;
    static const Descriptor* getClassDescriptor();
    virtual Status run() { return STATUS_SUCCESS; }
  };

  class Owner {
   public:
    class Remote : public Vexa::RefCounted {
     public:
      // Stores the child's text; -1 when none came (in time) or it was malformed.
      virtual Status waitRemoteServer(String& text) = 0;
    };

    class NeedToStart : public Remote {
     public:
      NeedToStart(const Guid& guid, int waitMs);
      Status waitRemoteServer(String& text) override;
      // Tracked allocation, labelled "Owner::RemoteStarter NeedToStart"; null when it fails.
      static void* operator new(std::size_t size) noexcept;
      static void operator delete(void* memory) noexcept;
      Status createSegment();
      const String& getGuidText() const { return mGuid.toString(); }
      bool eventIsValid() const { return mNamedEvent.isValid(); }
      void setChild(const Process& child) { mChild = child; }

     private:
      Guid mGuid;
      SharedMemory mMemory;
      NamedEvent mNamedEvent;
      Process mChild;
      int mWaitMs;
    };

    // A child started by other means, met through the shared values.
    class AlreadyStarted : public Remote {
     public:
      explicit AlreadyStarted(int waitMs) : mWaitMs(waitMs) {}
      Status waitRemoteServer(String& text) override;
      // Tracked allocation, labelled "Owner::RemoteStarter AlreadyStarted"; null when it fails.
      static void* operator new(std::size_t size) noexcept;
      static void operator delete(void* memory) noexcept;

     private:
      int mWaitMs;
    };

    // Adopts a child that runs already: shares this process's id under kClientValue, and the
    // handle waits up to waitMs for the child's text under kServerValue.
    static Vexa::SharedPtr<Remote> start(int waitMs = kDefaultWaitMs);

    // Starts the program at path with the argument text (split on blanks, no shell) followed
    // by the owner's id (0: this process) and a fresh GUID; empty when that fails. waitMs
    // bounds the waits for the owner to be seen running and for the child's answer; childPid,
    // when given, receives the child's process id.
    static Vexa::SharedPtr<Remote> start(const Path& path, const String& arguments, Posix::ProcessId owner,
                                         int waitMs = kDefaultWaitMs, int* childPid = nullptr);
  };

  // The child's main loop: returns once its server stops running, then removes it.
  static int runMain(Server* server);
  static String getNamedEventName(const Guid& guid);
};
