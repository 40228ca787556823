/* C interface of libRTFerryClient: real-time data of a running measurement from a real-time
 * transfer server. Descriptors are plain int ids. Every function returns 0 (or the new id)
 * on success and a code with the high bit set on failure; none throws. Different
 * descriptors may be used from different threads. On one descriptor, the block calls
 * (RTCgetChannelData, RTCgetChannelData2, RTCgetYUVdata2RGB) may run on several threads at
 * once, on the same or different channels, while one owner thread makes every other call
 * (open, RTCchannel, RTCtransfer, the parameter calls, RTCclose, which wakes the waiting
 * block calls); those other calls come from one thread at a time. The process-wide switches
 * (RTCerrorVerbose, RTCrecvMeasurement) may be set from any thread. */
#ifndef RTFERRYCLIENT_H
#define RTFERRYCLIENT_H

#if defined(VDZ_BUILDING_RTFERRYCLIENT)
#define RTC_EXPORT __attribute__((visibility("default")))
#else
#define RTC_EXPORT
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the diagnostic `diag` on a real-time server and selects channels.
 *   server      host, or "host:localAddress" (UDP sockets bind to localAddress); NULL or ""
 *               looks the host up in the index database named by INDEXSERVERNAME.
 *   channelList channels as "3,1:4,7" (a:b is every channel from a to b). A list naming
 *               more than 65,536 channels (repeats counted), or one that would bring the
 *               descriptor beyond that many, is refused with 0x80000b00 before any channel
 *               is opened.
 *   ctrlPort    the server's control port, -1 for 9831.
 *   packetSize  -1 TCP data connections; 0 or 2147483647 UDP with the largest datagrams
 *               (65507 bytes); any other value: UDP datagrams of that many bytes.
 *   thinning, thinType, pickup: the server's thinning of the blocks (every thinning-th
 *               block, starting at pickup; thinType 1 or 0).
 *   queueMode   0 one queue per channel, 1 one queue for all channels.
 * Returns the descriptor id (positive) or a failure code. A failed open still uses up an id.
 *
 * Scheduling of the whole process: every open of a process whose policy is SCHED_OTHER sets
 * the process's nice value to -5 (when the process may; nothing is reported otherwise), and
 * the value stays so after RTCclose. When has_cap_sys_nice answers 1, the open also switches
 * the process to SCHED_RR with priority 10 while descriptors are open; the close of the last
 * one restores the policy and priority the process had before. */
RTC_EXPORT int RTCopen3(const char* diag, const char* server, const char* channelList, int ctrlPort,
                        int packetSize, int thinning, int thinType, int pickup, int queueMode);
/* RTCopen3 with queueMode 0. */
RTC_EXPORT int RTCopen2(const char* diag, const char* server, const char* channelList, int ctrlPort,
                        int packetSize, int thinning, int thinType, int pickup);
/* RTCopen2 with pickup 1. */
RTC_EXPORT int RTCopen(const char* diag, const char* server, const char* channelList, int ctrlPort,
                       int packetSize, int thinning, int thinType);

/* Asked by every open with the process's own id: 1 when the process may use real-time
 * scheduling (the open then switches it to SCHED_RR and the receive threads to their own
 * policy), anything else when not. A program may define this function itself; its
 * definition takes the place of the library's, which answers 1 when CAP_SYS_NICE is in the
 * effective capabilities of the process `pid`. The declaration is visible by default so that a
 * program's own definition reaches the library also when the program hides its symbols. */
__attribute__((visibility("default"))) int has_cap_sys_nice(int pid);

/* Adds channels to an open, not started descriptor (pickup 1, resp. the given one). */
RTC_EXPORT int RTCchannel(int id, const char* channelList, int packetSize, int thinning,
                          int thinType);
RTC_EXPORT int RTCchannel2(int id, const char* channelList, int packetSize, int thinning,
                           int thinType, int pickup);

/* start 1: starts the transfer (asks "GetCh" of each channel whose block size is not known
 * yet, then starts the receive threads and sends "StartTran"); else pauses it. */
RTC_EXPORT int RTCtransfer(int id, int start);

/* Ends the transfer, closes the channels and the control connection. The id stays known.
 * Readers waiting in the data calls of this descriptor on other threads return 2 at once,
 * and the close waits for them to leave. Always 0 for a known id. */
RTC_EXPORT int RTCclose(int id);

/* ---- Data calls, parameters and messages. Codes besides those above: 1 "Timeout" (no
 * block in time), 2 "Stopped" (the channel's receive thread has ended and its queue is
 * empty), 0x80000b00 channel not set up, 0x80000c00 the call does not fit the queue mode,
 * 0x80000800 channel not ready. Output pointers may be NULL (that output is skipped). */

/* Ready state and values of an ordinary channel's "GetCh" reply (its 2nd to 4th integers);
 * blockSize is the largest data length of the channel's blocks. */
typedef struct {
  int32_t value2;
  int32_t value3;
  int32_t blockSize;
} RTC_CH_PARAM;

/* A camera channel's "GetCh" values: its 2nd, 3rd, 4th, 6th and 7th integers. */
typedef struct {
  int32_t value2;
  int32_t value3;
  int32_t blockSize;
  int32_t width;  /* pixels */
  int32_t height; /* pixels */
} RTC_CAM_PARAM;

/* Do nothing; 0. */
RTC_EXPORT int RTCStart(void);
RTC_EXPORT int RTCEnd(void);

/* Diagnostic messages of the whole interface on (1) or off; process-wide. Control ports
 * and channels take the switch when they are set up. Always 0. */
RTC_EXPORT int RTCerrorVerbose(int on);
/* Receive measurement log files on (1) or off; process-wide. Always 0. */
RTC_EXPORT int RTCrecvMeasurement(int on);

/* The text of a code. Unknown codes get "Unknown error code:0x..(..)" in a buffer of the
 * calling thread, valid until that thread's next unknown code. Never NULL. Codes the
 * library gives that have no text of their own:
 *   0x80000c00  the data call does not fit the descriptor's queue mode: RTCgetChannelData
 *               or RTCgetYUVdata2RGB on a descriptor opened with queueMode 1, or
 *               RTCgetChannelData2 on one opened with queueMode 0;
 *   a small positive number other than 1 and 2: the system error number (errno, whose text
 *               strerror gives) of a failed wait or receive on a channel's data port, as
 *               its receive thread records it. */
RTC_EXPORT const char* RTCerrorMessage(int code);

/* Received blocks wait in the channel's queue (queueMode 0) or the common queue (1) until a
 * data call takes them. Each queue holds at most RT_DATA_QUEUE_SIZE bytes of blocks, header
 * and data counted (decimal bytes, read from the environment by every open and taken by the
 * queues when the transfer starts; default 268435456 = 256 MiB); a larger block still
 * passes an empty queue. While a queue is full, a TCP channel stops reading its connection,
 * so that the server's own flow control holds it back and nothing is lost; a UDP channel
 * drops each block that does not fit and counts it as lost, with one "dropping blocks"
 * message on standard error per burst. A UDP datagram too short for its 8-byte header is
 * dropped and counted the same way; reception goes on. */

/* Takes the oldest block of `channel` (per-channel queue mode), waiting up to `milliseconds`
 * (<= 0: one immediate try). 0: the header values are in the outputs, the block's data
 * (`*length` bytes; at most the channel's blockSize) in `data`. 1 time-out, 2 stopped.
 * The channel's blockSize is the one of its last ready "GetCh" reply: asked by the start of
 * the transfer, and by RTCgetChannelParam or RTCgetCamParam. A block with more data than
 * that is never copied: the call returns 0x800fff02 with the outputs untouched, the block is
 * dropped and counted as lost, and the next call goes on with the next block. While a
 * channel has no blockSize (it was not ready when the transfer started and its parameters
 * have not been read since), every block of it with data is refused that way.
 * A TCP channel whose server announces a block of more than 256 MiB of data stops with
 * 0x800fff02 in its error record; a block that cannot be allocated is tried again after
 * 10 ms, then after waits doubling up to 1 s, and reported once on standard error. */
RTC_EXPORT int RTCgetChannelData(int id, int channel, int milliseconds, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* data, int* length);
/* The same from the common queue (queue mode 1); `channel` receives the block's channel.
 * 0, 1, 0x800fff02 as above (by the blockSize of the channel that received the block), or 2
 * when the descriptor is closed while the call waits. */
RTC_EXPORT int RTCgetChannelData2(int id, int milliseconds, int* channel, int* status, int* shot,
                                  int* subshot, int* block, int64_t* first, int64_t* second,
                                  char* data, int* length);

/* Number of set-up channels; 0 for an unknown id. */
RTC_EXPORT int RTCnumChannels(int id);
/* Copies the first min(count, set-up channels) channel numbers in list order; returns the
 * number of set-up channels. */
RTC_EXPORT int RTCgetChannelNumbers(int id, int* channels, int count);
/* The descriptor's server and diagnostic names ("" for an unknown id); valid until the
 * descriptor is opened again. */
RTC_EXPORT const char* RTCserverName(int id);
RTC_EXPORT const char* RTCdiagName(int id);

/* "GetCh" of the channel: the reply's first integer (ready state) on success, 0x80000800
 * when it is 0 (the record is then not filled), or the control port's failure code. */
RTC_EXPORT int RTCgetChannelParam(int id, int channel, RTC_CH_PARAM* param);
RTC_EXPORT int RTCgetChannelParam2(int id, int channel, int* value2, int* value3, int* blockSize);
/* Camera "GetCh"; on success also keeps width and height for RTCgetYUVdata2RGB. */
RTC_EXPORT int RTCgetCamParam(int id, int channel, RTC_CAM_PARAM* param);
RTC_EXPORT int RTCgetCamParam2(int id, int channel, int* value3, int* value2, int* width,
                               int* height, int* blockSize);

/* "GetParam" of `key`: copies min(size, length + 1) bytes of the value text into `value`
 * (no terminator when size is smaller). 0 or the control port's failure code. */
RTC_EXPORT int RTCgetChannelKeyParam(int id, int channel, const char* key, char* value, int size);

/* Takes a camera block as RTCgetChannelData does. When its length is width*height*2 (the
 * size kept by RTCgetCamParam), converts it (mode 1: Y0 U Y1 V, else U Y0 V Y1) into `rgb`
 * (width*height*3 bytes) and sets *rgbLength; a block of another length is dropped, 0 with
 * *rgbLength unchanged. */
RTC_EXPORT int RTCgetYUVdata2RGB(int id, int channel, int milliseconds, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* rgb, int* rgbLength, int mode);

#ifdef __cplusplus
}
#endif

#endif
