/* Receives the blocks of one channel of a running measurement from a real-time transfer
 * server through libRTFerryClient and prints how many arrived.
 *
 *   rt_receive HOST PORT [CHANNEL [BLOCKS]]     (default: channel 1, every block)
 *
 * PORT is the server's control port (-1 for the default 9831). The channel's data come
 * over a TCP connection; the program takes blocks until the server ends the channel, no
 * block comes for 5 seconds, or BLOCKS blocks have arrived, then closes. With the
 * environment variable RT_VERBOSE set, the library prints why a step fails. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "RTFerryClient.h"

static int fail(const char* what, int code) {
  fprintf(stderr, "rt_receive: %s: %#x %s\n", what, (unsigned)code, RTCerrorMessage(code));
  return 1;
}

int main(int argc, char** argv) {
  const char* host;
  int port, channel, wanted, id, rc, blocks = 0, shot = 0, stopped = 0;
  long long bytes = 0, byteSum = 0;
  char list[16];
  char* data;
  RTC_CH_PARAM param;

  if (argc < 3) {
    fprintf(stderr, "usage: rt_receive HOST PORT [CHANNEL [BLOCKS]]\n");
    return 2;
  }
  host = argv[1];
  port = atoi(argv[2]);
  channel = argc > 3 ? atoi(argv[3]) : 1;
  wanted = argc > 4 ? atoi(argv[4]) : 0;
  if (getenv("RT_VERBOSE")) RTCerrorVerbose(1);

  /* One channel over TCP (packet size -1), every block (thinning 1), one queue per channel. */
  snprintf(list, sizeof list, "%d", channel);
  id = RTCopen("demo", host, list, port, -1, 1, 0);
  if (id < 0) return fail("RTCopen", id);

  /* The channel's block size: the most data bytes one block carries. */
  rc = RTCgetChannelParam(id, channel, &param);
  if (rc < 0) {
    RTCclose(id);
    return fail("RTCgetChannelParam", rc);
  }
  data = malloc(param.blockSize > 0 ? (size_t)param.blockSize : 1);
  if (!data) {
    RTCclose(id);
    fprintf(stderr, "rt_receive: no memory for a block of %d bytes\n", param.blockSize);
    return 1;
  }

  rc = RTCtransfer(id, 1);
  if (rc != 0) {
    free(data);
    RTCclose(id);
    return fail("RTCtransfer", rc);
  }
  while (wanted <= 0 || blocks < wanted) {
    int status = 0, subshot = 0, block = 0, length = 0, i;
    int64_t first = 0, second = 0;
    rc = RTCgetChannelData(id, channel, 5000, &status, &shot, &subshot, &block, &first, &second,
                           data, &length);
    if (rc == 1 || rc == 2) { /* no block in time, or the channel has ended */
      stopped = rc == 2;
      break;
    }
    if (rc != 0) break;
    ++blocks;
    bytes += length;
    for (i = 0; i < length; ++i) byteSum += (unsigned char)data[i];
  }
  free(data);
  RTCclose(id);

  printf("received %d blocks of channel %d (shot %d), %lld data bytes, byte sum %lld\n", blocks,
         channel, shot, bytes, byteSum);
  if (rc != 0 && rc != 1 && rc != 2) return fail("RTCgetChannelData", rc);
  printf("%s\n", stopped   ? "the server ended the channel"
                 : rc == 1 ? "no block for 5 s"
                           : "all blocks asked for arrived");
  return 0;
}
