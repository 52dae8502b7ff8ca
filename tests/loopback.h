// Test connections to a server on loopback from any loopback address, so
// one test can be many devices.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tests {

// A blocking connection from source to target:port, both IPv4 or both IPv6
// texts; -1 when it fails. rcvbuf > 0 shrinks its receive window: a client
// that reads nothing stalls the server's writes at once.
inline int Dial(const char* source, const char* target, int port, int rcvbuf = 0) {
  sockaddr_storage from{}, to{};
  socklen_t size = 0;
  auto* from6 = reinterpret_cast<sockaddr_in6*>(&from);
  auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
  auto* from4 = reinterpret_cast<sockaddr_in*>(&from);
  auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
  if (::inet_pton(AF_INET6, source, &from6->sin6_addr) == 1 && ::inet_pton(AF_INET6, target, &to6->sin6_addr) == 1) {
    from6->sin6_family = to6->sin6_family = AF_INET6;
    to6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in6);
  } else if (::inet_pton(AF_INET, source, &from4->sin_addr) == 1 && ::inet_pton(AF_INET, target, &to4->sin_addr) == 1) {
    from4->sin_family = to4->sin_family = AF_INET;
    to4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in);
  } else {
    return -1;
  }
  int fd = ::socket(from.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), size) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same to 127.0.0.1:port from source (any of 127/8).
inline int DialFrom(const char* source, int port, int rcvbuf = 0) { return Dial(source, "127.0.0.1", port, rcvbuf); }

}  // namespace tests
