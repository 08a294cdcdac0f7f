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

Status DeferredCommands::runDeferredForPeer(const List<String>& words, String* output) {
  ObjectPtrsManager::PeerNamesScope peer;
  return runDeferred(words, output);
}

Status DeferredCommands::run(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer) {
  return post(queue, words, output, writer, &DeferredCommands::runDeferred);
}

Status DeferredCommands::runForPeer(DeferredDelegates* queue, const List<String>& words, String& output,
                                    Writer* writer) {
  return post(queue, words, output, writer, &DeferredCommands::runDeferredForPeer);
}

Status DeferredCommands::post(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer,
                              Status (*command)(const List<String>&, String*)) {
  if (!queue) return STATUS_FAILURE;
  if (writer && DeferredDelegates::hasSentAcceptedReply.load()) {
    writer->writeItem(DeferredDelegate::ACCEPTED_REPLY);
    writer->flushBuffer();
  }
  auto* delegate = new TextCommand(Delegate<Status(const List<String>&, String*)>(command), words, &output);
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
