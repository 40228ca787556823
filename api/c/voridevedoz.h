/* C interface of voridevedoz, the client library of the measurement data archive.
 *
 * Every function has C linkage (GetChannelParameters alone, at the end, is C++ only) and
 * never throws. Results are a handle (positive), 0 for success, or a negative error code
 * whose text retrieveErrorMessage() gives. Texts handed in are NUL-terminated and never
 * kept beyond the call. */
#ifndef VORIDEVEDOZ_H
#define VORIDEVEDOZ_H

#include <stdint.h>

#include "vdz_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a message table: a code and its constant text. Each table ends with the row
 * {0, ""}. */
typedef struct retrieve_message_row {
  int32_t code;
  const char* text;
} retrieve_message_row;

/* The library's own negative codes. */
VDZ_EXPORT extern const retrieve_message_row _Retrieve_code_mes[];
/* The transfer servers' positive codes; the library reports them negated. */
VDZ_EXPORT extern const retrieve_message_row _Ferryd_code_mes[];
/* Positive return codes 10 to 90 of the older interface. */
VDZ_EXPORT extern const retrieve_message_row _Retrieve_ret_mes[];

/* The text of a code: 10..100 from _Retrieve_ret_mes, below -9999 the transfer server's
 * text of -code, otherwise from _Retrieve_code_mes (0 gives ""). A code without a row gives
 * "Unknown error code(<n>)" in a static buffer that the next such call overwrites; callers
 * on several threads serialise their calls. */
VDZ_EXPORT const char* retrieveErrorMessage(int code);

/* Channel lists: items separated by commas, each a channel number or a range "a-b" or
 * "a:b" (either direction); blanks are ignored.
 *
 * ChannelDecode counts the items and, when both arrays are given, stores each item's ends
 * (a single number n as n, n). Returns the item count; for a malformed list 0 when it has
 * no comma, else -1. */
VDZ_EXPORT int ChannelDecode(const char* list, short* firsts, short* lasts);
/* The number of channels the items cover; with channels given and capacity > 0, writes
 * them, each item ascending, or returns -1 when they do not fit. -1 also for a count above
 * INT_MAX; 0 for items < 1. */
VDZ_EXPORT int ChannelRangeCount(int items, short* firsts, short* lasts, short* channels,
                                 int capacity);
/* ChannelDecode followed by ChannelRangeCount; a list without items gives 0. */
VDZ_EXPORT int ChannelDecode2(const char* list, short* channels, int capacity);

/* ------------------------------------------------------------------ open and close
 *
 * diag: diagnostic name; server: accepted and not used (the server identifier comes from
 * the settings INDEXSERVERNAME or FERRYD_GRPC); shot: shot number; sub: first sub-shot
 * (0..65535); lastSub: last sub-shot as a signed 16-bit value, -1 for all from sub on;
 * wait: seconds the index database may wait for the shot's data; rangeType: 0 none, 1
 * experiment time, 2 trigger time, 3 samples, 4 frames, with its rangeText. Each returns a
 * new handle (positive) or a negative code; a failed open leaves nothing behind. The
 * handle is freed by retrieveClose. Thread-safe.
 *
 * Switching: when the first road cannot be reached, the forms below other than
 * retrieveOpenWaitWithAllSub2 and the direct opens try the other road once and return its
 * code: an index database that does not answer (nothing listens, a wrong password, a site
 * whose role it does not know) is followed by the gRPC data service on the same host (port
 * 50051), so that such an open returns -599 ("Unable to connected to gRPC server."); a gRPC
 * service set by FERRYD_GRPC that does not answer is followed by the index database of
 * INDEXSERVERNAME when that is set. The gRPC attempt starts the gRPC library's own threads
 * (about twenty), which stay for the rest of the process, also in a program that never set
 * FERRYD_GRPC. With the environment variable CONSOLE_LOGGING "on" (any case), each road's
 * failure is logged on standard output with its host, site, code and reason (libpq's own
 * words for the index database). */

/* The full form. -15 when a range or a last sub-shot below sub is asked for over more than
 * one sub-shot. */
VDZ_EXPORT int retrieveOpenWaitWithAllSub(const char* diag, const char* server, unsigned shot,
                                          int sub, int wait, int rangeType, const char* rangeText,
                                          int lastSub);
/* No range. */
VDZ_EXPORT int retrieveOpenWaitAllSub(const char* diag, const char* server, unsigned shot, int sub,
                                      int wait, int lastSub);
/* No wait, no range. */
VDZ_EXPORT int retrieveOpenAllSub(const char* diag, const char* server, unsigned shot, int sub,
                                  int lastSub);
/* One sub-shot with a range. */
VDZ_EXPORT int retrieveOpenWaitWithRange(const char* diag, const char* server, unsigned shot,
                                         int sub, int wait, int rangeType, const char* rangeText);
/* One sub-shot, no range. */
VDZ_EXPORT int retrieveOpenWait(const char* diag, const char* server, unsigned shot, int sub,
                                int wait);
/* One sub-shot, no wait, no range. */
VDZ_EXPORT int retrieveOpen(const char* diag, const char* server, unsigned shot, int sub);
/* The full form with a list of poolCount channels to read ahead (poolChannels may be null
 * when poolCount is 0). Failure codes come back as the open steps gave them, without the
 * one switch to the other protocol. */
VDZ_EXPORT int retrieveOpenWaitWithAllSub2(const char* diag, const char* server, unsigned shot,
                                           int sub, int wait, int rangeType, const char* rangeText,
                                           int lastSub, int poolCount, int* poolChannels);
/* One fixed location: a transfer server at host and port (0: the default port) holding the
 * shot under path; no index database. */
VDZ_EXPORT int retrieveOpenDirectWait(const char* diag, const char* host, const char* path,
                                      unsigned shot, int sub, int port, int wait);
VDZ_EXPORT int retrieveOpenDirect(const char* diag, const char* host, const char* path,
                                  unsigned shot, int sub, int port);
/* Whole-file mode: *length gets the archive's byte count and commonPath (pathSize bytes,
 * not terminated when the path fills it; nothing when pathSize < 1) its common path. */
VDZ_EXPORT int retrieveFileOpen(const char* diag, const char* server, unsigned shot, int sub,
                                long* length, char* commonPath, int pathSize);
/* Closes the connection and frees the handle: 0, or -3 for a handle not open (also when
 * another thread closed it first). */
VDZ_EXPORT int retrieveClose(int handle);
/* The next at most size bytes (size < 1: -11) of the file opened by retrieveFileOpen;
 * *received gets their count, *totalLength (pass it on the first read only) the file's. */
VDZ_EXPORT int retrieveFileRead(int handle, char* buffer, int size, int* received,
                                long* totalLength);
VDZ_EXPORT int retrieveFileClose(int handle);

/* ------------------------------------------------------------------ sites
 *
 * The server identifier is "host" or "host/site"; without a site the site is "tkv". */

/* Writes the current site into site (256 bytes). 0, or -11 for a null site. */
VDZ_EXPORT int retrieveGetSite2(char* site);
/* The same in a static 256-byte buffer that the next call overwrites (callers on several
 * threads serialise their calls). */
VDZ_EXPORT const char* retrieveGetSite(void);
/* Replaces the site of the server identifier and records it as the site override of the
 * gRPC path. When setting is given, "FERRYD_GRPC=<identifier>" or
 * "INDEXSERVERNAME=<identifier>" is written into it (settingSize bytes, cut to fit); when
 * identifier is given, the new identifier (identifierSize bytes, cut). 0; -1 without any
 * server identifier; -11 for a null site. */
VDZ_EXPORT int retrieveChangeSite3(const char* site, char* setting, unsigned long settingSize,
                                   char* identifier, unsigned long identifierSize);
VDZ_EXPORT int retrieveChangeSite(const char* site);
VDZ_EXPORT int retrieveChangeSite2(const char* site);
/* The site override of the gRPC path (lower case), null when none; valid until the next
 * change. */
VDZ_EXPORT const char* retrieveGetSiteV2(void);
/* The FERRYD_GRPC setting, else INDEXSERVERNAME, else null; the library's own text. */
VDZ_EXPORT const char* retrieveServerIdentifier(void);
/* 0 when the site of the identifier (null: the server identifier) numbers sub-shots from
 * 0, else 1. */
VDZ_EXPORT int retrieveSubShotOrigin(char* identifier);
/* Forgets the server identifier; the next open takes it from the settings again. */
VDZ_EXPORT void retrieveResetIndexServerName(void);

/* ------------------------------------------------------------------ versions and settings */

/* The library's version text in a static 64-byte buffer (cut to fit). With the
 * environment variable FERRYD_TEST_PORT set, each call also switches the test port on (to
 * that value) or off. Callers on several threads serialise their calls. */
VDZ_EXPORT const char* retrieveVersion(void);
/* zlib's version text. */
VDZ_EXPORT const char* retrieveZversion(void);
/* The TLS library's version text of the gRPC data client. */
VDZ_EXPORT const char* retrieveOSSLversion(void);
/* Sends the gRPC data client's trace lines to standard error. */
VDZ_EXPORT void retrieveConsoleOn(void);
/* Releases the process-wide gRPC data client. */
VDZ_EXPORT void retrieveRelease(void);
/* Sets the port that replaces every transfer-server port (0: none) and returns the
 * address of that setting. Safe beside opens and reads on other threads; a write through
 * the address is not, so other threads change it only through this call. */
VDZ_EXPORT int* retrieve_SetTestPort(int port);
/* Thread counts of channel pools: n > 0 stores n and returns it; otherwise returns the
 * stored value. */
VDZ_EXPORT int retrieveTransferThreads(int n);
VDZ_EXPORT int retrieveUncompressionThreads(int n);

/* ------------------------------------------------------------------ information
 *
 * Every call takes an open handle first (-3 when it is not open) and returns 0 or a
 * negative code. Buffers given with a size are filled up to that size. imageType,
 * management and server buffers, which have no size, must hold RETRIEVE_TEXT_SIZE bytes:
 * they receive at most RETRIEVE_TEXT_SIZE - 1 bytes of the text and its NUL, and a longer
 * text is cut there (the call still succeeds). The _sa forms hand out whole copies. */
#define RETRIEVE_TEXT_SIZE 64

/* Shot information: channel count, acquisition date and time, management version,
 * comment (at most commentLen bytes; nothing when commentLen < 1) and the serving host. */
VDZ_EXPORT int retrieveShotInfo(int handle, unsigned* channels, short* year, short* month,
                                short* day, short* hour, short* minute, short* second,
                                char* management, char* comment, int commentLen, char* server);
/* The same with new texts (free each with cleanup_byte_array) and their lengths. */
VDZ_EXPORT int retrieveShotInfo_sa(int handle, unsigned* channels, short* year, short* month,
                                   short* day, short* hour, short* minute, short* second,
                                   char** management, int* managementLen, char** comment,
                                   int* commentLen, char** server, int* serverLen);
/* The shot's management version, comment, acquisition and archive dates and module group
 * into buffers of the given sizes, and its module, channel and collected-channel counts,
 * shot and sub-shot. */
VDZ_EXPORT int retrieveShotParams(int handle, char* management, int managementSize, char* comment,
                                  int commentSize, char* acquisitionDate, int dateSize,
                                  char* archiveDate, int archiveSize, char* moduleGroup,
                                  int groupSize, unsigned* moduleNumber, unsigned* channelNumber,
                                  unsigned* collectedChannel, unsigned* shot, unsigned* subShot);
/* Channel information: byte counts over the request's sub-shots (raw and compressed),
 * parameter count, sample type code, image type, resolution in bits, frame count,
 * management version and comment (at most commentLen bytes). */
VDZ_EXPORT int retrieveChInfo_ex(int handle, int ch, long* dataLength, long* compLength,
                                 unsigned short* paramCount, short* dataType, char* imageType,
                                 unsigned short* resolution, int* frames, char* management,
                                 char* comment, int commentLen);
/* As retrieveChInfo_ex with the low 32 bits of the lengths, stored after every call. */
VDZ_EXPORT int retrieveChInfo(int handle, int ch, int* dataLength, int* compLength,
                              unsigned short* paramCount, short* dataType, char* imageType,
                              unsigned short* resolution, int* frames, char* management,
                              char* comment, int commentLen);
/* As retrieveChInfo_ex for the channel whose SignalName is signal; *ch gets its number. */
VDZ_EXPORT int retrieveChInfo2_ex(int handle, const char* signal, long* dataLength,
                                  long* compLength, unsigned short* paramCount, short* dataType,
                                  char* imageType, unsigned short* resolution, int* frames,
                                  char* management, char* comment, int commentLen, int* ch);
VDZ_EXPORT int retrieveChInfo2(int handle, const char* signal, int* dataLength, int* compLength,
                               unsigned short* paramCount, short* dataType, char* imageType,
                               unsigned short* resolution, int* frames, char* management,
                               char* comment, int commentLen, int* ch);
/* As retrieveChInfo with new texts (free each with cleanup_byte_array) and their lengths. */
VDZ_EXPORT int retrieveChInfo_sa(int handle, int ch, int* dataLength, int* compLength,
                                 unsigned short* paramCount, short* dataType, char** imageType,
                                 int* imageTypeLen, unsigned short* resolution, int* frames,
                                 char** management, int* managementLen, char** comment,
                                 int* commentLen);
/* Every channel parameter: names[i] and values[i] are caller buffers (the _s forms give
 * their sizes; nothing is copied into a size below 1), types[i] the type code. The arrays
 * need room for the parameter count of retrieveChInfo. */
VDZ_EXPORT int retrieveChParams(int handle, int ch, char** names, char** values, int* types);
/* The n-th parameter (from 0). */
VDZ_EXPORT int retrieveChParam(int handle, int ch, int n, char* name, char* value, int* type);
VDZ_EXPORT int retrieveChParams_s(int handle, int ch, char** names, int nameSize, char** values,
                                  int valueSize, int* types);
VDZ_EXPORT int retrieveChParam_s(int handle, int ch, int n, char* name, int nameSize, char* value,
                                 int valueSize, int* type);

/* ------------------------------------------------------------------ data */

/* The channel's samples over the request's sub-shots (or its range) into buffer; *length
 * gets the bytes written, also after a failure. -113 when buffer is too small: size must
 * hold the byte count *dataLength that retrieveChInfo_ex gives for the channel. */
VDZ_EXPORT int retrieveChData_ex(int handle, int ch, char* buffer, unsigned long size,
                                 long* length);
/* As retrieveChData_ex with 32-bit size; *length gets the low 32 bits, after every call. */
VDZ_EXPORT int retrieveChData(int handle, int ch, char* buffer, unsigned size, int* length);
/* The samples in a new array (free it with cleanup_byte_array); *data is null after a
 * failure. *length gets the low 32 bits of the byte count, after every call. */
VDZ_EXPORT int retrieveChData_sa(int handle, int ch, char** data, int* length);
/* The real shot and sub-shot of the current location. */
VDZ_EXPORT int retrieveRealShotNumber(int handle, unsigned* shot, unsigned short* sub);

/* Frees count names and values and the three arrays that GetChannelParameters handed out;
 * null arrays are skipped. */
VDZ_EXPORT void releaseChParameters(int count, char** names, char** values, int* types);

/* Frees an array that an _sa call handed out; null is accepted. Returns 0. */
VDZ_EXPORT int cleanup_byte_array(char* data);

/* ------------------------------------------------------------------ values and images
 *
 * Physical values of a channel and YUV 4:2:2 image conversion. */

/* The channel's samples (over the request's sub-shots, or its range) as physical values:
 * the raw data converted by the channel's parameters (linear or polynomial scale of
 * signed 8-, 16- or 32-bit samples, unsigned fixed point, or numbers written as
 * fixed-width texts). capacity is the number of values the array holds; *count gets the
 * number written (may be null). precision 1 writes floats, any other value doubles.
 * Returns 0, -3 for a handle not open, -122 when the channel cannot be converted, -123
 * when its parameters are short, -113 when its data exceed capacity samples, -11 for a
 * null array with capacity > 0, or any code of the data read. A failure writes no value
 * and leaves *count untouched. */
VDZ_EXPORT int retrieveChV_ex(int handle, int channel, void* values, long capacity, int64_t* count,
                              int precision);
VDZ_EXPORT int retrieveChVolts_ex(int handle, int channel, float* values, long capacity,
                                  int64_t* count);
VDZ_EXPORT int retrieveChVoltsDbl_ex(int handle, int channel, double* values, long capacity,
                                     int64_t* count);
/* As the _ex forms; *count gets the low 32 bits of the count, 0 after a failure. */
VDZ_EXPORT int retrieveChV(int handle, int channel, void* values, unsigned capacity, int* count,
                           int precision);
VDZ_EXPORT int retrieveChVolts(int handle, int channel, float* values, unsigned capacity,
                               int* count);
VDZ_EXPORT int retrieveChVoltsDbl(int handle, int channel, double* values, unsigned capacity,
                                  int* count);
/* -3 for a handle not open; 0 when the channel has no conversion; the characters per
 * value for text-coded data; 1 for every other conversion. */
VDZ_EXPORT int retrieveChVsynthesizedNumber(int handle, int channel);

/* Converts the length / 4 whole 4-byte groups of yuv, each U Y0 V Y1 (U and V offset by
 * 128, shared by the two pixels), into 6 bytes R0 G0 B0 R1 G1 B1 per group in rgb, which
 * needs room for (length / 4) * 6 bytes. mode 1 selects the calibrated camera
 * coefficients, any other value R = Y + 1.402 V', G = Y - 0.344 U' - 0.714 V',
 * B = Y + 1.772 U'; each value is truncated toward zero and clamped to 0..255. Trailing
 * bytes that fill no group are ignored. Returns the bytes written: 0 for a null buffer or
 * a length below 4; at most INT_MAX / 6 groups are converted. No allocation; thread-safe. */
VDZ_EXPORT int RGBfromYUV422(unsigned char* rgb, const unsigned char* yuv, int length, int mode);
/* The same for groups Y0 U Y1 V, with the standard coefficients. */
VDZ_EXPORT int RGBfromYUY2(unsigned char* rgb, const unsigned char* yuv, int length);

/* ================================================================== release functions,
 * element widening and type helpers */

/* Free an array that an _sa call or an array-returning call handed out; null is accepted.
 * Each returns 0. */
VDZ_EXPORT int cleanup_short_array(short* data);
VDZ_EXPORT int cleanup_int_array(int* data);
VDZ_EXPORT int cleanup_long_array(long* data);
VDZ_EXPORT int cleanup_float_array(float* data);
VDZ_EXPORT int cleanup_double_array(double* data);

/* Widens count signed 32-bit elements of source into 64-bit elements of destination, with
 * their sign; a count of 0 or less does nothing. destination may start where source
 * starts (in place, the array holding 8 bytes per element); other overlaps are not
 * allowed. */
VDZ_EXPORT void pvw_long64From32(int64_t* destination, const int32_t* source, unsigned count);
VDZ_EXPORT void pvw_long64From32_ex(int64_t* destination, const int32_t* source, long count);

/* The file suffix of a frame of the archive data type ("dat", "jls", "yuv", "bay"; null or
 * an unknown type gives "dat"). A constant text. */
VDZ_EXPORT const char* retrieveFileSuffix(const char* type);
/* 1 when text holds a comma or a blank (such a text value is written between double
 * quotes in a parameter line), else 0; 0 for null or the empty text. */
VDZ_EXPORT int retrieve_check_string(const char* text);
/* Bytes per sample of the archive data type (1 for null or an unknown type). */
VDZ_EXPORT int sampleByteSize(const char* type);
/* Copies the index-th (from 1) text of a block of fixed-width texts into destination:
 * strncpy of width characters from block + width * (index - 1), so destination is not
 * terminated when the text fills the width. Copies nothing for null pointers, a width or
 * an index below 1. Returns destination. */
VDZ_EXPORT char* bufferStringCopy(char* destination, const char* block, int width, int index);

/* ------------------------------------------------------------------ timing modules
 * and the earlier timing calls
 *
 * Records handed out as arrays; release each array with its cleanup_ function. Texts hold
 * at most 63 characters and a NUL. */
typedef struct DTSmodule {
  char host[64]; /* timing host name */
  char mod[64];  /* timing module name */
} DTSmodule;

typedef struct DTSchSettings {
  int chno;
  double delaytime;
  double pulsewidth;
  double repetitiontime;
  int repetitioncount;
  int trigger_select;
  int dvd_exp;
  int dvd_mantissa;
} DTSchSettings;

typedef struct DTSsettings {
  DTSmodule module;
  int count;               /* number of channel settings */
  DTSchSettings* settings; /* count records, or null */
} DTSsettings;

/* Name of the last parameter that a list lookup did not find. */
VDZ_EXPORT extern char errorParamName[64];

/* Largest parameter count of the channels *first..*last (from 1; *last 0: the last one)
 * of a timing module; "NONAME" stands for the host's first module, whose name goes to
 * moduleOut (64 bytes, or null). *count is 0 unless 0 is returned; on 0 the channel range
 * is written back. -13 bad range, -54 no rows, -56 unknown host, -102 no database. */
VDZ_EXPORT int retrieveGetDTSParametersCount(const char* server, const char* host,
                                             const char* module, unsigned shot, int subShot,
                                             short* count, unsigned* first, unsigned* last,
                                             char* moduleOut);
/* The parameters of one timing-module channel as n names (64 bytes each), values (128
 * bytes each) and type codes; parameters beyond the set are empty with type 1. contiguous
 * 0: names and values are arrays of n buffer pointers; else blocks of n slots laid end to
 * end (each slot padded with zero bytes). The _s forms take the widths. */
VDZ_EXPORT int retrieveGetDTSParameters(const char* server, const char* host, const char* module,
                                        unsigned shot, int subShot, int channel, int n, void* names,
                                        void* values, int* types, int contiguous);
VDZ_EXPORT int retrieveGetDTSParameters2(const char* server, const char* host, const char* module,
                                         unsigned shot, int subShot, int channel, int n,
                                         void* names, void* values, int* types);
VDZ_EXPORT int retrieveGetDTSParameters_s(const char* server, const char* host, const char* module,
                                          unsigned shot, int subShot, int channel, int n,
                                          void* names, int nameWidth, void* values, int valueWidth,
                                          int* types, int contiguous);
VDZ_EXPORT int retrieveGetDTSParameters2_s(const char* server, const char* host, const char* module,
                                           unsigned shot, int subShot, int channel, int n,
                                           void* names, int nameWidth, void* values, int valueWidth,
                                           int* types);
/* Channel settings of a timing module: *out a new array of *count records (null and 0
 * when the module has none). closeSwitch 1 closes the index database connection. */
VDZ_EXPORT int retrieveGetDTSchSettings(const char* server, const char* host, const char* module,
                                        unsigned shot, int subShot, DTSchSettings** out, int* count,
                                        int closeSwitch);
/* Timing modules of a diagnostic from the setup database ("host[/site][:port[:db]]", or
 * SETUPSERVERNAME): *out a new array of *count records (null and 0 when it has none).
 * -140: setup database not reachable. closeSwitch 1 closes the setup connection. */
VDZ_EXPORT int retrieveGetDTSdiagShot(const char* setupServer, const char* diag, unsigned shot,
                                      int subShot, DTSmodule** out, int* count, int closeSwitch);
/* Every timing module of a diagnostic with its channel settings: *out a new array of
 * *count records (release with cleanup_DTSsettingsArray). Without modules: 0, outputs
 * untouched. A failing module read is returned with nothing handed out. closeSwitch 1
 * closes both database connections at the end. */
VDZ_EXPORT int retrieveGetDTSsettings(const char* setupServer, const char* indexServer,
                                      const char* diag, unsigned shot, int subShot,
                                      DTSsettings** out, int* count, int closeSwitch);
/* Release functions; null arrays are accepted; all return 0. cleanup_DTSsettingsArray
 * releases the settings of count elements and the array (nothing for count <= 0). */
VDZ_EXPORT int cleanup_DTSmoduleArray(DTSmodule* array);
VDZ_EXPORT int cleanup_DTSchSettingsArray(DTSchSettings* array);
VDZ_EXPORT int cleanup_DTSsettingsArray(DTSsettings* array, int count);

/* Earlier link query: fills the outputs (32-byte texts) from the link row and leaves the
 * comment's pre-samples, interval and clock module in the process-wide legacy settings.
 * Arguments 4 to 12 are not used. -90 under protocol V2. */
VDZ_EXPORT int retrieveGetDTSInfo(const char* diag, unsigned shot, short subShot, unsigned* unused4,
                                  unsigned short* unused5, unsigned short* unused6, short* unused7,
                                  short* unused8, short* unused9, short* unused10, short* unused11,
                                  short* unused12, char* kind, char* host, char* module,
                                  short* trigCh, short* clkCh, int* clockValue, int* sampling,
                                  const char* server, short firstCh, short lastCh,
                                  char* clockSource);
/* Time axis in seconds from the legacy settings (float / double forms). */
VDZ_EXPORT int retrieveGetDTSData(const char* server, const char* unused, float* times,
                                  const char* trigKind, const char* host, const char* module,
                                  short trigChannel, short clkChannel, int clockValue, int count,
                                  unsigned shot, unsigned short subShot, const char* clockSource,
                                  short quiet, float* cycleOut, float* delayOut);
VDZ_EXPORT int retrieveGetDTSDataDBL(const char* server, const char* unused, double* times,
                                     const char* trigKind, const char* host, const char* module,
                                     short trigChannel, short clkChannel, int clockValue, int count,
                                     unsigned shot, unsigned short subShot, const char* clockSource,
                                     short quiet, double* cycleOut, double* delayOut);
/* Highest linked channel of a diagnostic into *last (0 first). */
VDZ_EXPORT int retrieveGetDTSLastChannel(const char* diag, unsigned shot, int subShot,
                                         const char* server, unsigned* last, int wait);
/* ------------------------------------------------------------ end of timing modules */

/* ------------------------------------------------------------------ frames and times
 *
 * Frames of image channels and the timing of the current channel. Every call takes an
 * open handle first (-3 when it is not open) and returns 0 or a negative code. Frames are
 * numbered from 1 over all sub-shots of the request. */
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The attributes of one frame: its decoded length in bytes, its image type (into a buffer
 * of RETRIEVE_TEXT_SIZE bytes, cut as the information calls cut it; "" when the server
 * names none; retrieveChInfo_sa hands out the channel's whole image type), width and
 * height in pixels. Any output may be null. After a failure (e.g. -20005 for a frame the
 * archive does not hold) the outputs are untouched. */
VDZ_EXPORT int retrieveFrameInfo_ex(int handle, int ch, int frame, long* dataLength,
                                    char* imageType, unsigned* width, unsigned* height);
/* As retrieveFrameInfo_ex; *dataLength gets the low 32 bits, only after success. */
VDZ_EXPORT int retrieveFrameInfo(int handle, int ch, int frame, int* dataLength, char* imageType,
                                 unsigned* width, unsigned* height);
/* As retrieveFrameInfo_ex, but after success the result is 1 when the length differs
 * from width x height x the bytes of one pixel of the image type, else 0. */
VDZ_EXPORT int retrieveFrameInfo2_ex(int handle, int ch, int frame, long* dataLength,
                                     char* imageType, unsigned* width, unsigned* height);
/* One frame decoded into buffer (size bytes; null only with size 0): -113 when size is
 * below the frame's decoded length (nothing is written), -119 when a JPEG-LS image cannot
 * be decoded, -114 when the decoded length differs from the announced one, -117 / -118
 * for damaged raw deflate / zlib data; nothing is ever written beyond size bytes. 16-bit
 * pixels come in the machine's byte order. *length (may be null) gets the bytes written,
 * also after a decoding failure. */
VDZ_EXPORT int retrieveFrameData_ex(int handle, int ch, int frame, char* buffer, unsigned long size,
                                    long* length);
/* As retrieveFrameData_ex; *length gets the low 32 bits, only after success. */
VDZ_EXPORT int retrieveFrameData(int handle, int ch, int frame, char* buffer, unsigned size,
                                 int* length);

/* The timing of channel ch, which must be the current channel (the one last read or asked
 * about; -131 otherwise): the eight link texts (trigger kind, host, module, channel; clock
 * kind, host, module, channel; 32 bytes each), the clock value, the clock source (32
 * bytes), the sample count of the data calls, and the sampling cycle, trigger delay and
 * time of sample 0, each written as a double in seconds (precision > 0), a float in
 * seconds (precision 0) or an int64_t of picoseconds (precision < 0), and the first-sample
 * adjustment in picoseconds (when it is known; may be null). -132 when the time of sample
 * 0, -133 when the sampling cycle cannot be derived; codes -9000 + n when a timing query
 * failed with n. */
VDZ_EXPORT int retrieveTimeInfo2(int handle, int ch, char* trigKind, char* trigHost,
                                 char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                                 char* clkModule, char* clkChannel, int* clockValue,
                                 char* clockSource, long* sampleCount, void* cycle,
                                 void* triggerDelay, void* sample0, int precision,
                                 long* firstSampleAdjust);
/* As retrieveTimeInfo2 without the first-sample adjustment. */
VDZ_EXPORT int retrieveTimeInfo(int handle, int ch, char* trigKind, char* trigHost,
                                char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                                char* clkModule, char* clkChannel, int* clockValue,
                                char* clockSource, long* sampleCount, void* cycle,
                                void* triggerDelay, void* sample0, int precision);
/* The times in seconds of the samples the data calls return for the current channel ch,
 * at most capacity of them: doubles when asDouble is non-zero, else floats (times must
 * hold capacity of the chosen type; null only with capacity 0). *count (may be null) gets
 * the number written. -131, -132, -133 as retrieveTimeInfo2, -134 when the first-sample
 * adjustment is unknown. This call derives no timing itself: retrieveTimeInfo or
 * retrieveTimeInfo2 on the channel first derives its sampling cycle, and without that
 * call it returns -133 ("Sampling cycle is unclear."). */
VDZ_EXPORT int retrieveTimeData(int handle, int ch, double* times, unsigned long capacity,
                                long* count, int asDouble);
/* The timing texts of channel ch derived from its parameters (withLink non-zero also reads
 * its timing-system links). Texts are caller buffers of textSize bytes; any output may be
 * null. *sampleCount goes in as the link's sampling value and comes back as the sample
 * count; *result gets the derivation's own result (0 done, 10 a needed parameter is
 * missing, 53 the module is not supported). Returns -999 when the channel has no
 * parameters. */
VDZ_EXPORT int retrieveChDTSparameters2(int handle, int ch, int withLink, int textSize,
                                        unsigned* shot, unsigned short* subShot, char* trigKind,
                                        char* trigHost, char* trigModule, char* trigChannel,
                                        char* clkKind, char* clkHost, char* clkModule,
                                        char* clkChannel, int* clockValue, long* sampleCount,
                                        char* clockSource, char* rateText, char* intervalText,
                                        char* preSampleText, long* sampledCount, int* result,
                                        bool* freeRunning, double* horizOffset, char* moduleType,
                                        char* measureMode, int* clockDelay, char* clockEdge);
/* As retrieveChDTSparameters2 up to result; the sample count in and out as its low 32
 * bits. */
VDZ_EXPORT int retrieveChDTSparameters(int handle, int ch, int withLink, int textSize,
                                       unsigned* shot, unsigned short* subShot, char* trigKind,
                                       char* trigHost, char* trigModule, char* trigChannel,
                                       char* clkKind, char* clkHost, char* clkModule,
                                       char* clkChannel, int* clockValue, int* sampleCount,
                                       char* clockSource, char* rateText, char* intervalText,
                                       char* preSampleText, long* sampledCount, int* result);
/* As retrieveChDTSparameters2 up to result. */
VDZ_EXPORT int retrieveChDTSparameters_ex(int handle, int ch, int withLink, int textSize,
                                          unsigned* shot, unsigned short* subShot, char* trigKind,
                                          char* trigHost, char* trigModule, char* trigChannel,
                                          char* clkKind, char* clkHost, char* clkModule,
                                          char* clkChannel, int* clockValue, long* sampleCount,
                                          char* clockSource, char* rateText, char* intervalText,
                                          char* preSampleText, long* sampledCount, int* result);
/* retrieveChDTSparameters2 for a channel named as GetChannelParameters names it (type 0:
 * channel is a signal name; 2: a 16-bit number; 4: a 32-bit number; other: a decimal
 * text); *chOut (may be null) gets its number. Texts of 32 bytes. The result is the
 * lookup's non-zero code, or the call's code plus the derivation's result (so 10 or 53
 * tell a derivation that did not finish). */
VDZ_EXPORT int retrieveGetDTSinfoFromRetrieve_ex(
    int handle, int type, const void* channel, int withLink, int* chOut, unsigned* shot,
    unsigned short* subShot, char* trigKind, char* trigHost, char* trigModule, char* trigChannel,
    char* clkKind, char* clkHost, char* clkModule, char* clkChannel, int* clockValue,
    long* sampleCount, char* clockSource, char* rateText, char* intervalText, char* preSampleText,
    long* sampledCount);
/* As retrieveGetDTSinfoFromRetrieve_ex with texts of textSize bytes and the further
 * outputs of retrieveChDTSparameters2. */
VDZ_EXPORT int retrieveGetDTSinfoFromRetrieve2(
    int handle, int type, const void* channel, int withLink, int* chOut, unsigned* shot,
    unsigned short* subShot, char* trigKind, char* trigHost, char* trigModule, char* trigChannel,
    char* clkKind, char* clkHost, char* clkModule, char* clkChannel, int* clockValue,
    long* sampleCount, char* clockSource, char* rateText, char* intervalText, char* preSampleText,
    long* sampledCount, int textSize, bool* freeRunning, double* horizOffset, char* moduleType,
    char* measureMode, int* clockDelay, char* clockEdge);

/* The first and last sample numbers (counted from 1 over the request's sub-shots) that
 * the request's range gives for channel ch, once a data or information call has read the
 * channel: -2 when the request has no range or the channel has not been read yet, -131
 * when the range is another channel's. */
VDZ_EXPORT int retrieveGetRetrieveNo(int handle, int ch, long* first, long* last);
/* As retrieveGetRetrieveNo, counted in pseudo-frames when the channel has a pseudo-frame
 * size p of 2 or more: first / p + 1 and last / p. */
VDZ_EXPORT int retrieveGetRetrievePseudoNo(int handle, int ch, long* first, long* last);

/* Fetches the count channels listed in channels (count -1: every channel of the shot,
 * channels may then be null) in parallel ahead of the data calls, which then take them
 * from the pool; the list replaces an earlier pool list. Returns the number of transfer
 * connections used (positive) when every channel was fetched, else a task's non-zero
 * result or a negative code. A channel whose prefetch failed is read directly later. */
VDZ_EXPORT int retrieveCreateChannelPool(int handle, int count, int* channels);
/* As retrieveCreateChannelPool, but appends to the pool list: only channels it does not
 * hold yet are fetched. */
VDZ_EXPORT int retrieveMakeChannelPool(int handle, int count, int* channels);
/* The same two with 16-bit counts and channel numbers. */
VDZ_EXPORT int retrieveCreateChannelPoolS(int handle, short count, short* channels);
VDZ_EXPORT int retrieveMakeChannelPoolS(int handle, short count, short* channels);

#ifdef __cplusplus
/* As retrieveFrameInfo2_ex with the low 32 bits of the length, stored only after success
 * (C++ linkage). */
extern "C++" VDZ_EXPORT int retrieveFrameInfo2(int handle, int ch, int frame, unsigned* dataLength,
                                               char* imageType, unsigned* width, unsigned* height);
#endif
/* ------------------------------------------------------------ end of frames and times */

#ifdef __cplusplus
}

/* All parameters of one channel in new arrays (C++ linkage). type 0: channel is a signal
 * name; 2: a 16-bit channel number; 4: a 32-bit channel number; any other: a decimal
 * text. *chOut gets the channel number, *count the parameter count; with a count of 0, or
 * any of names, values, types null, the call ends there with 0. Otherwise *names gets
 * count texts of 128 bytes, *values count texts of 1024 bytes, *types count type codes;
 * free them with releaseChParameters. 20 when memory runs out (nothing is handed out);
 * negative codes as retrieveChParams_s. */
VDZ_EXPORT int GetChannelParameters(int handle, int type, const void* channel, int* count,
                                    char*** names, char*** values, int** types, int* chOut);
#endif

#endif
