/* Built as C against the installed header: every function of the C interface links, the
 * message tables have their layout, and with a transfer server's port as argument a
 * direct open reads a channel and closes. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "voridevedoz.h"

/* Checks from plain C that the functions of the interface link, that the message tables have the
   expected layout and row counts, and that a few calls give fixed answers without a server. Given
   a port as its argument, the program also opens a shot directly, reads one channel through both
   data calls and closes the descriptor twice. Failed checks do not stop the run: they add to this
   counter, which decides the exit code at the end. */
static int failures;

/* Prints the condition's text and goes on, so one run shows all failed checks. The condition is
   evaluated exactly once, which matters because many of them make calls with side effects. The
   do/while wrapper lets the macro stand as a single statement. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* C lets a function pointer be converted to another function pointer type, but not called through
   the wrong one. The entries are therefore only compared with NULL. */
typedef void (*any_function)(void);

/* Naming a function here makes the linker resolve it, so a missing one already breaks the link,
   before main runs. A function added to the header is covered only once it is listed. */
static const any_function functions[] = {
    (any_function)retrieveOpenWaitWithAllSub,
    (any_function)retrieveOpenWaitAllSub,
    (any_function)retrieveOpenAllSub,
    (any_function)retrieveOpenWaitWithRange,
    (any_function)retrieveOpenWait,
    (any_function)retrieveOpen,
    (any_function)retrieveOpenWaitWithAllSub2,
    (any_function)retrieveOpenDirectWait,
    (any_function)retrieveOpenDirect,
    (any_function)retrieveFileOpen,
    (any_function)retrieveClose,
    (any_function)retrieveFileRead,
    (any_function)retrieveFileClose,
    (any_function)retrieveGetSite2,
    (any_function)retrieveGetSite,
    (any_function)retrieveChangeSite3,
    (any_function)retrieveChangeSite,
    (any_function)retrieveChangeSite2,
    (any_function)retrieveGetSiteV2,
    (any_function)retrieveServerIdentifier,
    (any_function)retrieveSubShotOrigin,
    (any_function)retrieveResetIndexServerName,
    (any_function)retrieveVersion,
    (any_function)retrieveZversion,
    (any_function)retrieveOSSLversion,
    (any_function)retrieveConsoleOn,
    (any_function)retrieveRelease,
    (any_function)retrieve_SetTestPort,
    (any_function)retrieveTransferThreads,
    (any_function)retrieveUncompressionThreads,
    (any_function)retrieveShotInfo,
    (any_function)retrieveShotInfo_sa,
    (any_function)retrieveShotParams,
    (any_function)retrieveChInfo_ex,
    (any_function)retrieveChInfo,
    (any_function)retrieveChInfo2_ex,
    (any_function)retrieveChInfo2,
    (any_function)retrieveChInfo_sa,
    (any_function)retrieveChParams,
    (any_function)retrieveChParam,
    (any_function)retrieveChParams_s,
    (any_function)retrieveChParam_s,
    (any_function)retrieveChData_ex,
    (any_function)retrieveChData,
    (any_function)retrieveChData_sa,
    (any_function)retrieveRealShotNumber,
    (any_function)releaseChParameters,
    (any_function)cleanup_byte_array,
    (any_function)retrieveErrorMessage,
    (any_function)ChannelDecode,
    (any_function)ChannelRangeCount,
    (any_function)ChannelDecode2,
};

/* Counts the rows in front of the first one with code 0, which must carry an empty text; otherwise
   the result is -1 and no expected count matches. A table without such a row would be read past
   its end. */
static int rows(const retrieve_message_row* table) {
  int n = 0;
  while (table[n].code != 0) ++n;
  return table[n].text != NULL && table[n].text[0] == '\0' ? n : -1;
}

/* The generator's samples of channel 2, sub-shot 1: 2000 little-endian 16-bit values. */
static int matchesChannel2(const unsigned char* data, long length) {
  long i;
  /* Tested first, so that the loop reads only a buffer of the expected 4000 bytes. */
  if (length != 4000) return 0;
  for (i = 0; i < 2000; ++i) {
    /* Value 0 is 17, stored as the bytes 17 and 0. Value 816 is 4097 before the modulo and wraps
       to 1. Comparing byte by byte keeps the check independent of the host's byte order. */
    unsigned v = (unsigned)((i * 5 + 17) % 4096);
    if (data[2 * i] != (v & 0xffu) || data[2 * i + 1] != (v >> 8)) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  size_t i;
  for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) CHECK(functions[i] != NULL);
  /* A size of 16 with the text at offset 8 presumes 8-byte pointers. */
  CHECK(sizeof(retrieve_message_row) == 16);
  CHECK(offsetof(retrieve_message_row, text) == 8);
  CHECK(rows(_Retrieve_code_mes) == 94);
  CHECK(rows(_Ferryd_code_mes) == 38);
  CHECK(rows(_Retrieve_ret_mes) == 31);
  CHECK(strcmp(retrieveErrorMessage(-3), "Invalid descriptor") == 0);
  CHECK(retrieveClose(12345) == -3);
  CHECK(cleanup_byte_array(NULL) == 0);

  if (argc > 1) {
    int port = atoi(argv[1]);
    /* The C escapes stand for the path \\store\vol1. The server on that port must offer shot 99,
       sub-shot 1 of this diagnostic there. */
    int h = retrieveOpenDirect("Magnetics", "127.0.0.1", "\\\\store\\vol1", 99, 1, port);
    CHECK(h > 0);
    if (h > 0) {
      long dataLength = 0, compLength = 0, length = 0;
      unsigned short paramCount = 0, resolution = 0;
      short dataType = 0;
      int frames = 0, length32 = 0;
      char imageType[256], management[256], comment[128];
      unsigned char* buffer;
      char* data = NULL;
      CHECK(retrieveChInfo_ex(h, 2, &dataLength, &compLength, &paramCount, &dataType, imageType,
                              &resolution, &frames, management, comment, (int)sizeof comment) == 0);
      CHECK(dataLength == 4000);
      buffer = (unsigned char*)malloc((size_t)dataLength);
      CHECK(buffer != NULL);
      if (buffer != NULL) {
        CHECK(retrieveChData_ex(h, 2, (char*)buffer, (unsigned long)dataLength, &length) == 0);
        CHECK(matchesChannel2(buffer, length));
        free(buffer);
      }
      /* This form allocates the array itself and returns it through data. It goes back through
         cleanup_byte_array, whereas the buffer above came from malloc and goes to free. */
      CHECK(retrieveChData_sa(h, 2, &data, &length32) == 0);
      CHECK(data != NULL && matchesChannel2((const unsigned char*)data, length32));
      CHECK(cleanup_byte_array(data) == 0);
      CHECK(retrieveClose(h) == 0);
      /* The first close ends the descriptor's life, so the same number must now be refused like
         one that was never opened. */
      CHECK(retrieveClose(h) == -3);
    }
  }
  if (failures == 0) puts("c interface: all checks passed");
  return failures == 0 ? 0 : 1;
}
