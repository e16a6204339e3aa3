/*
 * Opens IPv4 TCP sockets on 127.0.0.1. bind_loopback lets the kernel choose a free port and reads
 * it back; connect_loopback connects a new socket to a given port. The caller owns each returned
 * descriptor.
 */
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

LoopbackSocket bind_loopback(int backlog) {
  LoopbackSocket bound;
  bound.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 asks the kernel for any free port, and getsockname then fills in the port it chose.
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  ::bind(bound.fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &size);
  bound.port = ntohs(address.sin_port);
  // A negative backlog, the default, leaves the socket bound but not listening.
  if (backlog >= 0) ::listen(bound.fd, backlog);
  return bound;
}

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback_address(port);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}
