/* A C program that links libRTFerryClient and defines no has_cap_sys_nice: it links, and the
 * library's own answer is the process's CAP_SYS_NICE, as the kernel reports it. */
#include <linux/capability.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "RTFerryClient.h"

static int kernelSaysSysNice(void) {
  struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  memset(data, 0, sizeof data);
  if (syscall(SYS_capget, &head, data) != 0) return -1;
  return (data[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32)) & 1u;
}

int main(void) {
  int want = kernelSaysSysNice();
  int bad = 0;
  if (want < 0) {
    perror("capget");
    return 1;
  }
  if (has_cap_sys_nice((int)getpid()) != want) {
    fprintf(stderr, "cap_default: has_cap_sys_nice(own pid) = %d, the kernel says %d\n",
            has_cap_sys_nice((int)getpid()), want);
    bad = 1;
  }
  if (has_cap_sys_nice(-1) != 0) {
    fprintf(stderr, "cap_default: has_cap_sys_nice(-1) = %d, expected 0\n", has_cap_sys_nice(-1));
    bad = 1;
  }
  if (strcmp(RTCerrorMessage(1), "Timeout") != 0) {
    fprintf(stderr, "cap_default: RTCerrorMessage(1) = %s\n", RTCerrorMessage(1));
    bad = 1;
  }
  return bad;
}
