#pragma once
// The object-protocol versions a connection negotiates on its first request, and the
// process-wide settings of the client side.
#include <atomic>

class HttpProtocol {
 public:
  enum Version { UNKNOWN = 0, V1 = 1, V2 = 2, V3 = 3, CURRENT_VERSION = 3 };

  // The version new client communications state; one value for the whole process, kept in
  // Globals under "RemoteCommunicationUsedProtocol" so that plug-ins loaded later share it.
  struct ProtocolVersion {
    std::atomic<Version> version{V3};
  };
  static ProtocolVersion& gClientProtocolVersion();

  // V3 until forced; only communications created afterwards follow a forced value.
  static Version getClientVersion();
  static void forceClientVersion(Version version);

  // Whether remote pointers skip adapting their documents to a version-1 server.
  static void setSkipProtocolCheck(bool state);
  static bool getSkipProtocolCheck();
  static std::atomic<bool> gSkipProtocolCheck;
};
