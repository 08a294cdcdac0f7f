#pragma once
// What the pointers to objects of other processes share, whatever carries their commands.
//
// The object tree's "run" command: the request carries one text per argument; the reply is
// the method's status on the first line, then one "index>text" line per output argument, the
// index counting every argument from 0, each line ended by a line feed.
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/Method.h"
#include "system/containers/List.h"
#include "system/text/String.h"

// Gives each line's text to the argument it names (an output stores it into the caller's
// variable) and returns the status line's value, -1 when that is no number. -1 at the first
// line without ">", or whose index is no number or names no argument; outputs stored before
// it stay stored. Only a line's first ">" ends its index: the text may hold more.
Status applyRunReply(const String& reply, const List<const Argument*>& arguments);

// Appends the argument's request text: a value's text, "__output__" for an output; the
// empty text for a null argument, so that the positions still match.
void appendRequestText(const Argument* argument, List<String>& texts);

// Asks the push-connections manager of the pointer's process ("openConnection", through a
// local or HTTP pointer) for a connection object writing into field, then hands it with its
// push id to the pointer's openPushConnection. Null when the manager cannot be reached or
// refuses.
PushConnection* negotiatePushConnection(ObjectPtr::Interface& pointer, const String& field, const Descriptor* type);
