#pragma once
// Typed reading: one parse set up, run and turned into a typed result. InstanceLoader makes a
// new T from a file or a stream under a scratch container and Context; SingleValueLoader
// decodes a document into one existing value. Every load releases what it created and does
// not hand out (see InstanceDecoderTranslator::releaseUnreachedInstances).
#include "framework/object/Context.h"
#include "framework/object/Objects.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/InstanceTranslatorBase.h"
#include "framework/serialization/SingleValueTranslator.h"

template <class T>
class InstanceLoader {
 public:
  // D is the decoder (JsonDecoder, TextDecoder, ...). Each result is a new T owned by the
  // caller, or null.
  template <class D>
  static const T* loadFromFile(const Path& path) {
    Objects scratch;
    Context context(&scratch);
    return loadFromFile<D>(path, context, &scratch);
  }
  template <class D>
  static const T* loadFromFile(const Path& path, Context& context) {
    return loadFromFile<D>(path, context, nullptr);
  }
  // The decoder chosen by name ("text", "json", "mat", "tiny_bin"); another name reads
  // nothing and gives null.
  // With a stop test, the parse gives up (null) once the test answers non-zero.
  static const T* loadFromFile(const Path& path, const String& format, int (*stop)() = nullptr) {
    Objects scratch;
    Context context(&scratch);
    context.setFileName(path);
    InstanceTranslator<T> translator(&context);
    translator.setStopTest(stop);
    Status s = Decoder::parse<Path>(path, &translator, format);
    return result(translator, s, &scratch);
  }
  template <class D>
  static const T* loadFromStream(StreamProvider* stream) {
    Objects scratch;
    Context context(&scratch);
    return loadWithDecoder<StreamProvider*, D>(stream, &context, &scratch);
  }
  // As above; the other objects the load made that only links from the result (or from one
  // another) hold are added to companions: the caller owns them with the result.
  template <class D>
  static const T* loadFromStream(StreamProvider* stream, List<Object*>& companions) {
    Objects scratch;
    Context context(&scratch);
    InstanceTranslator<T> translator(&context);
    translator.setOutsideInput(true);
    return result(translator, parse<D>(translator, stream), &scratch, &companions);
  }
  template <class D>
  static const T* loadFromStream(StreamProvider* stream, Context& context) {
    return loadWithDecoder<StreamProvider*, D>(stream, &context, nullptr);
  }
  // S is a Path or a StreamProvider*. A stream carries outside input: the types it names must
  // be creatable from outside.
  template <class S, class D>
  static const T* loadWithDecoder(S source, Context* context) {
    return loadWithDecoder<S, D>(source, context, nullptr);
  }

 private:
  template <class D>
  static const T* loadFromFile(const Path& path, Context& context, Objects* scratch) {
    if (&context.getFileName() != &path) context.setFileName(path);
    return loadWithDecoder<Path, D>(Path(path), &context, scratch);
  }
  template <class S, class D>
  static const T* loadWithDecoder(S source, Context* context, Objects* scratch) {
    InstanceTranslator<T> translator(context);
    translator.setOutsideInput(!std::is_same_v<S, Path>);
    return result(translator, parse<D>(translator, source), scratch);
  }
  template <class D, class S>
  static Status parse(InstanceTranslator<T>& translator, S source) {
    D decoder(&translator);
    return decoder.parse(source);
  }
  // A failed parse keeps nothing it made, registered or not.
  static const T* result(InstanceTranslator<T>& translator, Status s, Objects* scratch,
                         List<Object*>* companions = nullptr) {
    if (s != STATUS_SUCCESS) {
      translator.releaseAfterFailure(scratch);
      return nullptr;
    }
    const T* created = translator.getCreatedInstance();
    translator.releaseUnreachedInstances(created, scratch, companions);
    return created;
  }
};

class SingleValueLoader {
 public:
  // D is the decoder, S the source (a StreamProvider*). The parse's status; after -1 the
  // members decoded before the failing step keep their new values.
  template <class D, class T, class S>
  static Status load(S source, T& value) {
    SingleValueTranslator<T> translator(value);
    return parse<D, S>(source, &translator);
  }
  template <class D, class S>
  static Status load(S source, const Instance& value) {
    SingleValueTranslatorBase translator(value);
    return parse<D, S>(source, &translator);
  }
  template <class D, class T>
  static Status loadFromStream(StreamProvider* stream, T& value) {
    return load<D, T, StreamProvider*>(stream, value);
  }
  template <class D>
  static Status loadFromStream(StreamProvider* stream, const Instance& value) {
    return load<D, StreamProvider*>(stream, value);
  }
  // The text of a value comes from commands and peers: the types it names must be
  // creatable from outside.
  template <class D, class S>
  static Status parse(S source, SingleValueTranslatorBase* translator) {
    translator->setOutsideInput(true);
    Status s;
    {
      D decoder(translator);
      s = decoder.parse(source);
    }
    translator->releaseUnreachedInstances(nullptr, nullptr);
    return s;
  }
};
