#pragma once
// Objects read from documents for the object tree ("create", the roots' files): thin
// templates beside InstanceLoader, with the same scratch container and Context when the
// caller gives no Context of its own.
#include "framework/serialization/InstanceLoader.h"

class ObjectLoader {
 public:
  // The first top-level object of a document in the named format ("text", "json", "mat",
  // "tiny_bin"), or null. With a Context the objects are placed under its parent; without
  // one, under a scratch container, and the returned object has no parent. A peer's document
  // (the "create" command) may not displace the process's own objects by name. refusal, when
  // given, receives the reason of a document that made more than its size allows.
  template <class S>
  static Object* loadWithFormat(S source, const String& format, Context* context = nullptr, bool peer = false,
                                String* refusal = nullptr) {
    if (context) return load(source, format, context, nullptr, peer, refusal);
    Objects scratch;
    Context own(&scratch);
    return load(source, format, &own, &scratch, peer, refusal);
  }

  // A file in the text format whose first object is a T; null when it is another class
  // (that object is released).
  template <class T>
  static T* loadFromFile(const Path& path) {
    Objects scratch;
    Context context(&scratch);
    context.setFileName(path);
    Object* object = load(path, "text", &context, &scratch);
    if (!object) return nullptr;
    if (object->getDescriptor()->isADescriptor(T::getClassDescriptor())) return static_cast<T*>(object);
    object->getDescriptor()->deleteInstance(object);
    return nullptr;
  }

  // A T given as a document on a stream, read with the decoder D.
  template <class T, class D>
  static T* loadFromStream(StreamProvider* stream) {
    return const_cast<T*>(InstanceLoader<T>::template loadFromStream<D>(stream));
  }

 private:
  template <class S>
  static Object* load(S source, const String& format, Context* context, Objects* scratch, bool peer = false,
                      String* refusal = nullptr) {
    InstanceTranslator<Object> translator(context);
    // A stream carries outside input (a request body); a file is the process's own.
    translator.setOutsideInput(!std::is_same_v<S, Path>);
    translator.setPeerDocument(peer);
    if (Decoder::parse<S>(source, &translator, format) != STATUS_SUCCESS) {
      if (refusal) *refusal = translator.getMadeLimitReason();
      translator.releaseAfterFailure(scratch);
      return nullptr;
    }
    Object* created = const_cast<Object*>(translator.getCreatedInstance());
    translator.releaseUnreachedInstances(created, scratch);
    return created;
  }
};
