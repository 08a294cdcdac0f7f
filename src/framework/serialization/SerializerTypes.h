#pragma once
// The serializer's settings, apart so that encoders can name them without the serializer.
struct SerializerFormat {
  enum Type { TEXT = 0, JSON = 1, JSON_NOVERSION = 2, JSON_V1 = 3, XML = 4, MATLAB = 5, HTML = 6, TINY_BINARY = 7 };
};
struct SerializerLinkedObjects {
  enum Type { DONT_EXPORT = 0, EXPORT_LIST = 1, EXPORT_INLINE = 2 };
};
struct SerializerIndentation {
  enum Type { FULL = 0, NONE = 1 };
};
struct SerializerNewLine {
  enum Type { WINDOWS = 0, LINUX = 1 };
};
struct SerializerFormatHeader {
  enum Type { NONE = 0, INLINE = 1 };
};
using Serializer_Indentation = SerializerIndentation::Type;
using Serializer_NewLine = SerializerNewLine::Type;
