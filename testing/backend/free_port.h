// Test support: a loopback port that nothing listens on.
//
// Header-only: it is compiled into the tests, never into the program.
#ifndef CORVAMESH_TESTING_BACKEND_FREE_PORT_H_
#define CORVAMESH_TESTING_BACKEND_FREE_PORT_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace chat::testing {

// A port of 127.0.0.1 that the system just handed out and that is closed
// again: a test server may bind it next, and until then a client that
// connects to it is refused.
inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    ADD_FAILURE() << "no free loopback port";
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_FREE_PORT_H_
