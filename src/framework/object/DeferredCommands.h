#pragma once
// The entry points through which connection threads run text commands on a queue's
// processing thread and wait for their result.
#include "framework/object/DeferredDelegates.h"
#include "system/containers/List.h"
#include "system/io/Writer.h"
#include "system/text/String.h"

class DeferredCommands {
 public:
  using TextCommand = DeferredDelegates::DeferredDelegate2<Status, const List<String>&, String*>;

  // Runs the words on the queue's processing thread and returns once they ran: the
  // command's status, its text appended to output. -1 without a queue.
  static Status run(DeferredDelegates* queue, const List<String>& words, String& output);
  // The same for a command line, split into words first.
  static Status run(DeferredDelegates* queue, const String& commandLine, String& output);
  // For a connection that accepts an early 202 reply on writer: written before anything is
  // queued when a delegate of the process has sent one, and by the command itself when its
  // thread is about to block.
  static Status run(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer);
  static Status run(DeferredDelegates* queue, const String& commandLine, String& output, Writer* writer);
  // For a command a peer sent: the names it gives are resolved as a peer's
  // (ObjectPtrsManager::PeerNamesScope) on the processing thread, and the calling thread's
  // peer address (PeerAddressScope) is the processing thread's while the command runs.
  static Status runForPeer(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer);

  // While one lives, the calling thread serves the peer at address (a connection thread sets
  // it for its client): methods that serve this machine's processes only read it through
  // getPeerAddress. Empty: the words do not come from a network peer.
  class PeerAddressScope {
   public:
    explicit PeerAddressScope(const String& address);
    ~PeerAddressScope();
    PeerAddressScope(const PeerAddressScope&) = delete;
    PeerAddressScope& operator=(const PeerAddressScope&) = delete;

   private:
    String previous;
  };
  static const String& getPeerAddress();
  // What the processing thread runs: the process-wide command registry.
  static Status runDeferred(const List<String>& words, String* output);

 private:
  static Status post(DeferredDelegates* queue, DeferredDelegates::DeferredDelegateN<Status>* command, Writer* writer);
};
