#include "framework/object/DeferredCommands.h"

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

Status DeferredCommands::run(DeferredDelegates* queue, const List<String>& words, String& output, Writer* writer) {
  if (!queue) return STATUS_FAILURE;
  if (writer && DeferredDelegates::hasSentAcceptedReply.load()) {
    writer->writeItem(DeferredDelegate::ACCEPTED_REPLY);
    writer->flushBuffer();
  }
  auto* delegate = new TextCommand(Delegate<Status(const List<String>&, String*)>(&DeferredCommands::runDeferred), words, &output);
  delegate->disableAutoDelete();
  delegate->setResponseWriter(writer);
  queue->addItem(delegate);
  delegate->waitForComplete();
  Status result = delegate->getResult();
  delete delegate;
  return result;
}
