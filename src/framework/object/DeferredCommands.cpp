#include "framework/object/DeferredCommands.h"

#include "framework/object/ObjectPtr.h"
#include "system/core/Commands.h"

Status DeferredCommands::runDeferred(const List<String>& words, String* output) {
  String ignored;
  return Commands::run(words, output ? *output : ignored);
}

Status DeferredCommands::run(DeferredDelegates* queue, const List<String>& words, String& output) {
  return run(queue, words, output, nullptr);
}

Status DeferredCommands::run(DeferredDelegates* queue, const String& commandLine, String& output) {
  return run(queue, commandLine, output, nullptr);
}

Status DeferredCommands::run(DeferredDelegates* queue, const String& commandLine, String& output, Writer* writer) {
  List<String> words;
  commandLine.parseParameters(words);
  return run(queue, words, output, writer);
}

namespace {
thread_local String peerAddress;

// A peer's words: run with the peer's name rules and address on the processing thread. The
// words stay the caller's, who waits for the command (a value in them may be a whole body).
class PeerCommand : public DeferredDelegates::DeferredDelegateN<Status> {
 public:
  PeerCommand(const List<String>& words, String* output, const String& address)
      : words(words), output(output), address(address) {}
  void exec() override {
    {
      ObjectPtrsManager::PeerNamesScope names;
      DeferredCommands::PeerAddressScope peer(address);
      result = DeferredCommands::runDeferred(words, output);
    }
    setCompleted();
  }

 private:
  const List<String>& words;
  String* output;
  String address;
};
}  // namespace

DeferredCommands::PeerAddressScope::PeerAddressScope(const String& address) : previous(peerAddress) {
  peerAddress = address;
}
DeferredCommands::PeerAddressScope::~PeerAddressScope() { peerAddress = previous; }
const String& DeferredCommands::getPeerAddress() { return peerAddress; }

Status DeferredCommands::run(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer) {
  if (!queue) return STATUS_FAILURE;
  using Call = Delegate<Status(const List<String>&, String*)>;
  return post(queue, new TextCommand(Call(&DeferredCommands::runDeferred), words, &output), writer);
}

Status DeferredCommands::runForPeer(DeferredDelegates* queue, const List<String>& words, String& output,
                                    Writer* writer) {
  if (!queue) return STATUS_FAILURE;
  return post(queue, new PeerCommand(words, &output, peerAddress), writer);
}

Status DeferredCommands::post(DeferredDelegates* queue, DeferredDelegates::DeferredDelegateN<Status>* delegate,
                              Writer* writer) {
  if (writer && DeferredDelegates::hasSentAcceptedReply.load()) {
    writer->writeItem(DeferredDelegate::ACCEPTED_REPLY);
    writer->flushBuffer();
  }
  delegate->disableAutoDelete();
  delegate->setResponseWriter(writer);
  if (!queue->post(delegate)) {
    // A stopped queue completes nothing: the caller gets the failure instead of waiting.
    delegate->setCompleted();
    delete delegate;
    return STATUS_FAILURE;
  }
  delegate->waitForComplete();
  Status result = delegate->getResult();
  delete delegate;
  return result;
}
