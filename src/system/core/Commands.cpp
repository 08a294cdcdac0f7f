#include "system/core/Commands.h"

#include "system/core/Log.h"

Command::~Command() {
  if (!name.isEmpty()) Commands::getCommands().erase(name, this);
}

Status Command::setName(const String& newName) {
  if (newName.isEmpty()) return STATUS_FAILURE;
  if (!name.isEmpty()) Commands::getCommands().erase(name, this);
  name = newName;
  Commands::getCommands().insert(name, this);
  return STATUS_SUCCESS;
}

Status Command::set(const String& commandName, Status (*f)(const List<String>&, String&)) {
  bind(nullptr, nullptr);
  function = f;
  if (setName(commandName) == STATUS_FAILURE) return report();
  return STATUS_SUCCESS;
}

Status Command::report() const {
  return Log::report(STATUS_FAILURE, "setName(name)", "Status Command::set(const String &, ...)", __FILE__, __LINE__);
}

Status Command::run(const List<String>& arguments, String& result) const {
  if (invoke) return invoke(this, arguments, result);
  if (function) return function(arguments, result);
  return STATUS_FAILURE;
}

Commands& Commands::getCommands() {
  // Never destroyed: commands owned by static objects unregister during exit.
  static Commands* commands = new Commands();
  return *commands;
}

void Commands::insert(const String& name, Command* command) {
  ScopedLock hold(lock);
  items[name] = command;
}

void Commands::erase(const String& name, const Command* command) {
  ScopedLock hold(lock);
  auto found = items.findItem(name);
  if (found != items.getEnd() && found->value == command) items.removeItem(found);
}

void Commands::clear() {
  ScopedLock hold(lock);
  items.clear();
}

Command* Commands::find(const String& name) const {
  ScopedLock hold(lock);
  auto found = items.findItem(name);
  return found != items.getEnd() ? found->value : nullptr;
}

Status Commands::run(const List<String>& words, String& reply) {
  if (words.isEmpty()) return STATUS_FAILURE;
  // The command runs without the registry's lock: commands live as long as their owners,
  // which unregister them before they go.
  Command* command = getCommands().find(words[0]);
  if (!command) {
    reply.append(String::format("command not found: %0\n", words[0]));
    return STATUS_FAILURE;
  }
  return command->run(words, reply);
}

Status Commands::run(const String& line, String& reply) {
  List<String> words;
  line.parseParameters(words);
  return run(words, reply);
}
