// Tells the service manager how the server stands (systemd's Type=notify):
// "READY=1" once it listens, "STOPPING=1" as it begins to shut down. The
// protocol is one datagram of "NAME=VALUE" lines to the Unix socket named by
// $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@');
// without it, nothing is sent.
#pragma once

#include <string>

namespace kelpin::server {

class ServiceNotifier {
 public:
  // Takes $NOTIFY_SOCKET and removes it from the environment, so that the
  // replaying workers started later never speak for the server.
  ServiceNotifier();
  // False where the socket is set and the datagram could not be sent.
  bool Send(const std::string& state) const;

 private:
  std::string socket_;
};

}  // namespace kelpin::server
