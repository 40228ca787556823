/* The older single-channel interface of libRTFerryClient (QRT functions). The caller owns a
 * handle that holds one control connection to the real-time server and one UDP data socket
 * for one channel; each data call receives one block on the caller's thread. Results: 0
 * success, small positive codes (below), or the server's own reply code. Not thread-safe:
 * the line buffers, the last-error position and the switches are process-wide, so one thread
 * at a time in the whole process uses the interface.
 *
 * Results: 1 host name of the diagnostic not readable; 4 INDEXSERVERNAME not set; 6 server
 * address not found; 7 no connection (or no UDP socket at a data call); 8 sending a command
 * failed (also a command line that would not fit 4095 characters or holds a line break);
 * 9 reading a reply failed (closed, or nothing for 5 s); 10 closed handle; 11 reception or
 * data format error; 12 no UDP socket at open; 13 waiting for data failed; 14 no data within
 * 5 s; 15 wrong number of binding arguments; 16, 17 "GetCh" reply without the expected values;
 * 18 no handle; 24 index database cannot be opened; 55 diagnostic not in the index database. */
#ifndef QRTFERRYCLIENT_H
#define QRTFERRYCLIENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(VDZ_BUILDING_RTFERRYCLIENT)
#define QRT_EXPORT __attribute__((visibility("default")))
#else
#define QRT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr;

/* 88 bytes of caller storage. Zero it before the first open; QRTClose leaves it closed. */
typedef struct {
  char* diag;         /* owned copy; NULL: the handle is closed */
  char* server;       /* owned copy */
  int32_t ctrlSocket; /* -1 when none */
  int32_t udpSocket;  /* -1 when none */
  int32_t channel;
  int32_t thinning;
  int32_t getch[4];  /* last "GetCh": two values, block data size, packet size */
  int32_t camera[3]; /* camera "GetCh": its second value, image width, image height */
  int32_t ctrlPort;  /* 9831 */
  int32_t udpPort;   /* bound local port of the UDP socket */
  int32_t started;   /* the transfer was started */
  int32_t reserved[4];
} RT_FerryClient_HANDLE;

typedef int qrtinf; /* thinning interval */

/* Second to fifth integers of an ordinary "GetCh" reply; blockSize is the largest data length
 * of the channel's blocks. */
typedef struct {
  int32_t value2;
  int32_t value3;
  int32_t blockSize;
  int32_t packetSize;
} qrtparam;

/* Third, second, sixth, seventh, fourth and fifth integers of a camera "GetCh" reply. */
typedef struct {
  int32_t value3;
  int32_t value2;
  int32_t width;
  int32_t height;
  int32_t blockSize;
  int32_t packetSize;
} qrtcameraparam;

/* Non-zero: progress and diagnostic messages on standard output. */
QRT_EXPORT extern int msgdsp;
/* The last command line, the last reply line, and the reply text after its first comma up to
 * the first white space. */
QRT_EXPORT extern char command[4096];
QRT_EXPORT extern char reply[4096];
QRT_EXPORT extern char tmp[4096];

QRT_EXPORT void QRTset_verbose(int on);
/* The step that failed last (reset by every open). */
QRT_EXPORT int QRTget_last_error(void);

QRT_EXPORT int QRTStart(void);
QRT_EXPORT int QRTEnd(void);
QRT_EXPORT int QRTCameraStart(void);
QRT_EXPORT int QRTCameraEnd(void);

/* Opens `channel` of `diag` on `server` (NULL or "": looked up in the index database named by
 * INDEXSERVERNAME): binds the UDP socket (udpPort 0: chosen by the system), connects the
 * control port, sends "Open", and "SetCh" when thinning >= 2. */
QRT_EXPORT int QRTOpen2(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                        int udpPort, int packetSize, char* server);
QRT_EXPORT int QRTOpen(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                       int udpPort, int packetSize);
QRT_EXPORT int QRTCameraOpen(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                             int udpPort, int packetSize);
QRT_EXPORT int QRTCameraOpen2(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                              int udpPort, int packetSize, char* server);
/* Ends the transfer when started, closes the channel and both sockets, frees the names. */
QRT_EXPORT int QRTClose(RT_FerryClient_HANDLE* handle);
QRT_EXPORT int QRTCameraClose(RT_FerryClient_HANDLE* handle);
QRT_EXPORT int QRTSetInf(RT_FerryClient_HANDLE* handle, int inf);
QRT_EXPORT int QRTCameraSetInf(RT_FerryClient_HANDLE* handle, int inf);
/* "GetCh": needed before the data calls (the handle learns the block data size). */
QRT_EXPORT int QRTGetChannelParam(RT_FerryClient_HANDLE* handle, int* first, qrtparam* param);
QRT_EXPORT int QRTGetChannelParam2(RT_FerryClient_HANDLE* handle, int* first, int* a, int* b,
                                   int* c, int* d);
QRT_EXPORT int QRTCameraGetChannelParam(RT_FerryClient_HANDLE* handle, int* first,
                                        qrtcameraparam* param);
QRT_EXPORT int QRTCameraGetChannelParam2(RT_FerryClient_HANDLE* handle, int* first, int* p1,
                                         int* p2, int* p3, int* p4, int* p5, int* p6);
QRT_EXPORT int QRTGetChParamsNum(RT_FerryClient_HANDLE* handle, int* count);
/* keys[i] and values[i] receive the i-th pair (at most 255 characters each and a terminator);
 * the arrays hold as many entries as "GetParamsNum" reports (no more pairs than that count
 * are stored once it has been asked on this handle). */
QRT_EXPORT int QRTGetChAllParams(RT_FerryClient_HANDLE* handle, char** keys, char** values);
/* `value` holds 4096 bytes. */
QRT_EXPORT int QRTGetChParam(RT_FerryClient_HANDLE* handle, const char* key, char* value);

/* One block of the channel (the first call starts the transfer). `data` holds the block
 * data size of the channel; *length receives the data length. On failure *length = 0 and
 * *status = -1. */
QRT_EXPORT int QRTGetChannelData(RT_FerryClient_HANDLE* handle, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* data, int* length);
QRT_EXPORT int QRTCameraGetChannelData(RT_FerryClient_HANDLE* handle, int* status, int* shot,
                                       int* subshot, int* block, int64_t* first, int64_t* second,
                                       char* data, int* length);
/* A camera block converted to RGB (`rgb` holds width*height*3 bytes) when its length is
 * width*height*2 of the last camera "GetCh". */
QRT_EXPORT int QRTYUVCameraGetChannelData(void* handle, int* status, int* shot, int* subshot,
                                          int* block, int64_t* first, int64_t* second, void* rgb,
                                          int* rgbLength, int mode);

/* Helpers. */
QRT_EXPORT int qxSendCommand(int socket, const char* line);
/* `reply` holds 4096 bytes; 0, or 9 when the reply cannot be read. */
QRT_EXPORT int qxReceiveReply(int socket, char* reply);
QRT_EXPORT int qxGetParamString(char* src, char* dst);
QRT_EXPORT uint32_t qxLookupAddress(const char* host);
QRT_EXPORT int qxGetRTFerrydServicePort(void);
QRT_EXPORT int qxGetRTFerrydDataPort(void);
QRT_EXPORT int qxCloseRTFerryd(int* socket, int channel);
QRT_EXPORT int Connect(int socket, const struct sockaddr* address, int length);
QRT_EXPORT int qxEstablishConnection(uint32_t address, uint16_t port, bool tcp);
QRT_EXPORT int qxGetRTFerrydDataPortAndSocket(int* port, int* socket);
QRT_EXPORT int qxGetChannelData(RT_FerryClient_HANDLE* handle, int* status, int* shot, int* subshot,
                                int* block, int64_t* first, int64_t* second, char* data,
                                int* length);
QRT_EXPORT int qxTranslateBuffers(const char* block, size_t received, int* status, int* shot,
                                  int* subshot, int* blockNo, int64_t* first, int64_t* second,
                                  char* data, int* length);
QRT_EXPORT long get4bytesNo(const char* bytes);

#ifdef __cplusplus
}
#endif

#endif
