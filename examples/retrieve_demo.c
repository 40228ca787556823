/* Reads a diagnostic of a shot through the index database and prints what a physicist's
 * program would look at first: the shot information, each channel's size and first
 * samples, and the sum of its 16-bit samples.
 *
 *   retrieve_demo [DIAG SHOT [CHANNELS]]     (default: Bolometer 12345 3)
 *
 * Sub-shot 1 alone is read into caller buffers (retrieveOpen, retrieveChData_ex); then all
 * sub-shots from 1 on into arrays the library allocates (retrieveOpenAllSub,
 * retrieveChData_sa), for the channels stored as one block per sub-shot (1 and 2). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "voridevedoz.h"

/* Adds up little-endian signed 16-bit samples. The bytes FF FF form 65535, which the cast to short
   turns into -1. An odd last byte is left out, so 5 bytes count as two samples, and a length of 0
   gives 0. */
static long long sum16(const unsigned char* data, long length) {
  long long sum = 0;
  long i;
  for (i = 0; i + 1 < length; i += 2) sum += (short)(data[i] | (data[i + 1] << 8));
  return sum;
}

static void firstSamples(const unsigned char* data, long length) {
  long i;
  printf("  first samples:");
  /* Stops after eight samples or when a sample's second byte would lie past the end: with length
     5, i = 2 would need index 5. */
  for (i = 0; i < 8 && 2 * i + 1 < length; ++i)
    printf(" %d", (short)(data[2 * i] | (data[2 * i + 1] << 8)));
  printf("\n");
}

/* Returns 1 so that main can report an error and set its exit status in one statement. */
static int fail(const char* what, int code) {
  fprintf(stderr, "retrieve_demo: %s: %d %s\n", what, code, retrieveErrorMessage(code));
  return 1;
}

int main(int argc, char** argv) {
  /* The diagnostic and the shot are taken only as a pair; with a diagnostic alone, both defaults
     apply. */
  const char* diag = argc > 2 ? argv[1] : "Bolometer";
  unsigned shot = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 12345u;
  /* atoi gives 0 for text that is not a number, and then both channel loops are skipped. */
  int channelsToRead = argc > 3 ? atoi(argv[3]) : 3;
  unsigned channels = 0, realShot = 0;
  unsigned short realSub = 0;
  short year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char management[256] = "", comment[256] = "", server[256] = "";
  int h, ch, rc;

  printf("library %s, zlib %s, site %s\n", retrieveVersion(), retrieveZversion(),
         retrieveGetSite());
  h = retrieveOpen(diag, "", shot, 1);
  if (h < 0) return fail("retrieveOpen", h);
  rc = retrieveShotInfo(h, &channels, &year, &month, &day, &hour, &minute, &second, management,
                        comment, (int)sizeof comment, server);
  if (rc != 0) return fail("retrieveShotInfo", rc);
  retrieveRealShotNumber(h, &realShot, &realSub);
  printf(
      "shot %u of %s: %u channels, %04d-%02d-%02d %02d:%02d:%02d, management %s, "
      "served by %s (real shot %u/%u)\n  comment: %s\n",
      shot, diag, channels, year, month, day, hour, minute, second, management, server, realShot,
      (unsigned)realSub, comment);
  /* The bound comes from the command line; the channel count reported for the shot is only
     printed. */
  for (ch = 1; ch <= channelsToRead; ++ch) {
    long dataLength = 0, compLength = 0, length = 0;
    unsigned short paramCount = 0, resolution = 0;
    short dataType = 0;
    int frames = 0;
    char imageType[256] = "", chManagement[256] = "", chComment[256] = "";
    unsigned char* buffer;
    rc = retrieveChInfo_ex(h, ch, &dataLength, &compLength, &paramCount, &dataType, imageType,
                           &resolution, &frames, chManagement, chComment, (int)sizeof chComment);
    if (rc != 0) return fail("retrieveChInfo_ex", rc);
    printf("channel %d: %ld bytes (%ld stored), %u parameters, %u bits\n", ch, dataLength,
           compLength, (unsigned)paramCount, (unsigned)resolution);
    /* Asks for at least one byte, since malloc(0) may return NULL and would then look like a lack
       of memory. */
    buffer = (unsigned char*)malloc(dataLength > 0 ? (size_t)dataLength : 1u);
    if (buffer == NULL) return fail("malloc", -10);
    rc = retrieveChData_ex(h, ch, (char*)buffer, (unsigned long)dataLength, &length);
    if (rc != 0) {
      free(buffer);
      return fail("retrieveChData_ex", rc);
    }
    /* Uses the length the read reported, not the size announced by retrieveChInfo_ex. */
    firstSamples(buffer, length);
    printf("sum sub=1 ch=%d %lld\n", ch, sum16(buffer, length));
    free(buffer);
  }
  rc = retrieveClose(h);
  if (rc != 0) return fail("retrieveClose", rc);

  /* The first handle is closed by now, so h can be reused for the opening that spans all
     sub-shots. */
  h = retrieveOpenAllSub(diag, "", shot, 1, -1);
  if (h < 0) return fail("retrieveOpenAllSub", h);
  for (ch = 1; ch <= 2 && ch <= channelsToRead; ++ch) {
    char* data = NULL;
    int length = 0;
    rc = retrieveChData_sa(h, ch, &data, &length);
    if (rc != 0) return fail("retrieveChData_sa", rc);
    printf("channel %d over all sub-shots: %d bytes\n", ch, length);
    firstSamples((const unsigned char*)data, length);
    printf("sum sub=all ch=%d %lld\n", ch, sum16((const unsigned char*)data, length));
    /* The library allocated this array, so it goes back through the library's own function and not
       through free(). */
    cleanup_byte_array(data);
  }
  rc = retrieveClose(h);
  if (rc != 0) return fail("retrieveClose", rc);
  return 0;
}
