#pragma once
// TCP sockets on the loopback interface for tests that play a server.
#include <cstdint>

struct LoopbackSocket {
  int fd = -1;
  uint16_t port = 0;
};

// A new socket bound to a free port on 127.0.0.1, listening with `backlog` when it is 0 or more.
LoopbackSocket bind_loopback(int backlog = -1);
// A new socket connected to `port` on 127.0.0.1; its descriptor.
int connect_loopback(uint16_t port);
