/* Loads libRTFerryClient, uses its registry, unloads it and loads it again, as analysis hosts
 * do with the libraries they call: every round must find the library whole. */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, const char*, const char*, int, int, int, int, int, int);
typedef int (*IdFn)(int);
typedef const char* (*TextFn)(int);

/* A loopback port bound but not listening: a connect to it is refused at once. */
static int refusingPort(int* fd) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  *fd = socket(AF_INET, SOCK_STREAM, 0);
  if (*fd < 0 || bind(*fd, (struct sockaddr*)&a, sizeof a) != 0 ||
      getsockname(*fd, (struct sockaddr*)&a, &len) != 0)
    return -1;
  return ntohs(a.sin_port);
}

int main(int argc, char** argv) {
  int fd = -1;
  int port = refusingPort(&fd);
  if (argc != 2 || port < 0) {
    fprintf(stderr, "reload: usage: reload <library>, and a free loopback port\n");
    return 1;
  }
  for (int round = 0; round < 5; ++round) {
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      fprintf(stderr, "reload: round %d: %s\n", round, dlerror());
      return 1;
    }
    OpenFn open3 = (OpenFn)dlsym(h, "RTCopen3");
    IdFn closeFn = (IdFn)dlsym(h, "RTCclose");
    IdFn numChannels = (IdFn)dlsym(h, "RTCnumChannels");
    TextFn message = (TextFn)dlsym(h, "RTCerrorMessage");
    TextFn diagName = (TextFn)dlsym(h, "RTCdiagName");
    if (!open3 || !closeFn || !numChannels || !message || !diagName) {
      fprintf(stderr, "reload: round %d: a function is missing\n", round);
      return 1;
    }
    /* Ids count from the start value again: each load starts with an empty registry. */
    int rc = open3("DIAG", "127.0.0.1", "1:4", port, 0, 1, 0, 1, 0);
    int id = 0x59000001;
    if ((unsigned)rc != 0x80000301u || strcmp(diagName(id), "DIAG") != 0 || numChannels(id) != 0 ||
        closeFn(id) != 0 || (unsigned)closeFn(id + 1) != 0x80000100u ||
        strcmp(message(1), "Timeout") != 0) {
      fprintf(stderr, "reload: round %d: open %#x, diag '%s'\n", round, (unsigned)rc, diagName(id));
      return 1;
    }
    if (dlclose(h) != 0) {
      fprintf(stderr, "reload: round %d: dlclose: %s\n", round, dlerror());
      return 1;
    }
  }
  close(fd);
  return 0;
}
