#pragma once
// The object-protocol versions a connection negotiates on its first request.

class HttpProtocol {
 public:
  enum Version { UNKNOWN = 0, V1 = 1, V2 = 2, V3 = 3, CURRENT_VERSION = 3 };
};
