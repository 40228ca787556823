/* A program linked against both installed libraries (through the CMake package or
 * pkg-config): it calls one function of each and checks what they answer, and calls the
 * system's crypt(), whose header no include folder that the libraries bring may hide
 * (built with -Werror=implicit-function-declaration).
 * VDZ_PACKAGE_VERSION is the version that the package or the pkg-config file states. */
#include <crypt.h>
#include <stdio.h>
#include <string.h>

#include "RTFerryClient.h"
#include "voridevedoz.h"

/* Asked by the real-time client whether the process may use real-time scheduling. */
int has_cap_sys_nice(int pid) {
  (void)pid;
  return 0;
}

static int expect(const char* what, const char* got, const char* want, size_t n) {
  if (got != NULL && strncmp(got, want, n) == 0) return 0;
  fprintf(stderr, "linked: %s gave \"%s\", expected \"%.*s\"\n", what, got ? got : "(null)", (int)n,
          want);
  return 1;
}

int main(void) {
  const char* version = VDZ_PACKAGE_VERSION;
  char prefix[64];
  int bad = 0;
  /* The library's version text begins with its version and an opening parenthesis. */
  snprintf(prefix, sizeof prefix, "%s(", version);
  bad |= expect("retrieveVersion", retrieveVersion(), prefix, strlen(prefix));
  bad |= expect("retrieveErrorMessage(-3)", retrieveErrorMessage(-3), "Invalid descriptor",
                sizeof "Invalid descriptor");
  bad |= expect("RTCerrorMessage(1)", RTCerrorMessage(1), "Timeout", sizeof "Timeout");
  /* A SHA-512 hash of the system's crypt() begins with its method and salt. */
  bad |=
      expect("crypt", crypt("voridevedoz", "$6$consumer$"), "$6$consumer$", strlen("$6$consumer$"));
  if (bad) return 1;
  printf("linked: voridevedoz %s and libRTFerryClient answer\n", version);
  return 0;
}
