#pragma once
// The process-wide registry of text commands: each Command registers under its name and is
// run by the first word of a command's argument list.
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/threads/Lock.h"
#include "system/text/String.h"

#include <cstring>

class Command {
 public:
  // Called with the words (the command word first) and the reply text, which it appends to.
  using Callback = Status (*)(void* target, const List<String>& arguments, String& result);

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  // Unregisters the name when it still designates this command.
  ~Command();

  // Registers under name, replacing another command of that name; -1 only for an empty name.
  Status setName(const String& name);
  const String& getName() const { return name; }

  // Binds the command to a member of target, then names it. A failed naming is reported.
  template <class C>
  Status set(const String& commandName, C* target, Status (C::*member)(const List<String>&, String&)) {
    using Member = Status (C::*)(const List<String>&, String&);
    static_assert(sizeof(Member) <= sizeof(memberBytes), "member pointer fits its slot");
    bind(target, &thunk<C>);
    std::memcpy(memberBytes, &member, sizeof(Member));
    if (setName(commandName) == STATUS_FAILURE) return report();
    return STATUS_SUCCESS;
  }
  // Binds a plain function.
  Status set(const String& commandName, Status (*function)(const List<String>&, String&));

  Status run(const List<String>& arguments, String& result) const;

 private:
  template <class C>
  static Status thunk(const Command* self, const List<String>& arguments, String& result) {
    Status (C::*member)(const List<String>&, String&);
    std::memcpy(&member, self->memberBytes, sizeof member);
    return (static_cast<C*>(self->target)->*member)(arguments, result);
  }
  using Thunk = Status (*)(const Command* self, const List<String>& arguments, String& result);
  void bind(void* t, Thunk k) {
    target = t;
    invoke = k;
    function = nullptr;
  }
  Status report() const;

  String name;
  void* target = nullptr;
  Thunk invoke = nullptr;
  // The bound member function, kept as bytes so that any class's member fits.
  alignas(void*) unsigned char memberBytes[2 * sizeof(void*)] = {};
  Status (*function)(const List<String>&, String&) = nullptr;
};

class Commands {
 public:
  static Commands& getCommands();

  // Runs the command named by words[0] on the calling thread. Unknown word: -1 and
  // "command not found: <word>\n"; empty list: -1.
  static Status run(const List<String>& words, String& reply);
  // Splits a command line into words (blank-separated, quotes and brackets group) and runs it.
  static Status run(const String& line, String& reply);

  void clear();
  Command* find(const String& name) const;

 private:
  friend class Command;
  void insert(const String& name, Command* command);
  void erase(const String& name, const Command* command);

  mutable Lock lock;
  ListMap<String, Command*> items;
};
