/* Loaded into the launcher under test (LD_PRELOAD): connections to the
 * platform address compiled into the launcher (127.0.0.1 and the port in
 * LAUNCHER_E2E_FROM_PORT) go to the port of the test's own demo-platform
 * (LAUNCHER_E2E_TO_PORT), so the tests run on a free port while the
 * launcher reads no configuration. WebKit's helper processes inherit it. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);

static int env_port(const char* name) {
  const char* v = getenv(name);
  return v ? atoi(v) : 0;
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static connect_fn real;
  if (!real) real = (connect_fn)dlsym(RTLD_NEXT, "connect");
  int from = env_port("LAUNCHER_E2E_FROM_PORT"), to = env_port("LAUNCHER_E2E_TO_PORT");
  if (addr && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in) && from > 0 && to > 0) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
    if (in->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in->sin_port) == from) {
      struct sockaddr_in moved;
      memcpy(&moved, in, sizeof moved);
      moved.sin_port = htons((unsigned short)to);
      return real(fd, (const struct sockaddr*)&moved, sizeof moved);
    }
  }
  return real(fd, addr, len);
}
