#pragma once
// What is given as text beside the connection files: a modifier sent with a remote
// registration, the extra data of a peer's point. Both arrive as JSON from outside.
#include "exchange/DataPointQueryResult.h"
#include "exchange/Modifiers.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"
#include "system/text/String.h"

// Empty text: out becomes null and the answer is 0. Otherwise out takes the instance the JSON
// text holds (0), or becomes null when the text holds no instance of that class (-1).
Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::Modifiers::Modifier>& out);
Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::DataPoint::ExtraData>& out);
