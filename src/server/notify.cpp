/*
 * Sends a state string as one datagram to the socket address taken from the environment at
 * construction, with a new socket for each Send. With no address, Send does nothing and reports
 * success.
 */
#include "server/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelpin::server {

ServiceNotifier::ServiceNotifier() {
  if (const char* s = std::getenv("NOTIFY_SOCKET")) socket_ = s;
  unsetenv("NOTIFY_SOCKET");
}

bool ServiceNotifier::Send(const std::string& state) const {
  if (socket_.empty()) return true;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if ((socket_[0] != '/' && socket_[0] != '@') || socket_.size() >= sizeof to.sun_path) return false;
  std::memcpy(to.sun_path, socket_.data(), socket_.size());
  if (socket_[0] == '@') to.sun_path[0] = '\0';  // an abstract name: no file, and no terminating NUL
  // The length tells where an abstract name ends, so it must be exact; a path also counts its NUL,
  // which the zeroed struct supplies.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size() + (socket_[0] == '/' ? 1 : 0));
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace kelpin::server
