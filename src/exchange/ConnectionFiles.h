#pragma once
// What is given as text beside the connection files: a modifier sent with a remote
// registration, the extra data of a peer's point. Both arrive as JSON from outside. Also the
// text forms of a thread mode and of a map of texts (exchanger ids and translator tables).
#include "exchange/DataPointQueryResult.h"
#include "exchange/Modifiers.h"
#include "framework/object/RecordText.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"
#include "system/text/String.h"

// Empty text: out becomes null and the answer is 0. Otherwise out takes the instance the JSON
// text holds (0), or becomes null when the text holds no instance of that class (-1).
Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::Modifiers::Modifier>& out);
Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::DataPoint::ExtraData>& out);

// Through their descriptors: the mode's name, the map as "[k v k v]".
template <>
struct IsReflectedRecord<ThreadModes> : std::true_type {};
template <>
struct IsReflectedRecord<ListMap<String, String>> : std::true_type {};
// The whole map from its text; false, with the map unchanged, when the text is refused.
bool stringToValue(const String& text, ListMap<String, String>& value);
