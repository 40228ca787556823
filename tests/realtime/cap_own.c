/* A C program that links libRTFerryClient and defines has_cap_sys_nice itself: an open asks
 * this definition, once, with the process's own id, and not the library's. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "RTFerryClient.h"

static int calls = 0;
static int askedPid = 0;

int has_cap_sys_nice(int pid) {
  ++calls;
  askedPid = pid;
  return 0; /* never real-time scheduling: the open below leaves the process as it is */
}

int main(void) {
  /* No server text and no index server: the open makes its descriptor and then fails with
   * "'INDEXSEVERNAME' is invalid or undefined." without any connection. */
  unsetenv("INDEXSERVERNAME");
  int rc = RTCopen3("DIAG", "", "1", -1, 0, 1, 0, 1, 0);
  int bad = 0;
  if ((uint32_t)rc != 0x80000400u) {
    fprintf(stderr, "cap_own: RTCopen3 = %#x, expected 0x80000400\n", (unsigned)rc);
    bad = 1;
  }
  if (calls != 1 || askedPid != (int)getpid()) {
    fprintf(stderr, "cap_own: own has_cap_sys_nice called %d times, last with %d (pid %d)\n", calls,
            askedPid, (int)getpid());
    bad = 1;
  }
  return bad;
}
