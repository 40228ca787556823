/* A program of the kind that loads the libraries: built through pkg-config against the
 * installed tree, it supplies has_cap_sys_nice and loads both libraries in one process. */
#include <dlfcn.h>
#include <stdio.h>

int has_cap_sys_nice(int pid) {
  (void)pid;
  return 0;
}

int main(void) {
  const char* libs[] = {"libvoridevedoz.so", "libRTFerryClient.so"};
  for (int i = 0; i < 2; ++i) {
    void* h = dlopen(libs[i], RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
      fprintf(stderr, "consumer: %s\n", dlerror());
      return 1;
    }
  }
  puts("consumer: both libraries loaded");
  return 0;
}
