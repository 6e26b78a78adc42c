// Test HTTP servers on cpp-httplib.
//
// The library binds its sockets with SO_REUSEPORT. With it, a server of one
// test process may bind the very port that a server of another one listens on
// already, and the kernel then hands each of them a share of the connections:
// requests meant for one test reach the other. Test servers bind with
// SO_REUSEADDR alone, and to a port that the kernel picks.
#pragma once

#include <sys/socket.h>

#include <httplib.h>

namespace nerith::testsupport {

// Makes `server` bind without SO_REUSEPORT; call before it binds.
inline void BindExclusively(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

}  // namespace nerith::testsupport
