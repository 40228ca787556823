/* C interface of libRTFerryClient: real-time data of a running measurement from a real-time
 * transfer server. Descriptors are plain int ids. Every function returns 0 (or the new id)
 * on success and a code with the high bit set on failure; none throws. One descriptor is
 * used by one thread at a time; different descriptors may be used from different threads. */
#ifndef RTFERRYCLIENT_H
#define RTFERRYCLIENT_H

#if defined(VDZ_BUILDING_RTFERRYCLIENT)
#define RTC_EXPORT __attribute__((visibility("default")))
#else
#define RTC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the diagnostic `diag` on a real-time server and selects channels.
 *   server      host, or "host:localAddress" (UDP sockets bind to localAddress); NULL or ""
 *               looks the host up in the index database named by INDEXSERVERNAME.
 *   channelList channels as "3,1:4,7" (a:b is every channel from a to b).
 *   ctrlPort    the server's control port, -1 for 9831.
 *   packetSize  -1 TCP data connections; 0 or 2147483647 UDP with the largest datagrams
 *               (65507 bytes); any other value: UDP datagrams of that many bytes.
 *   thinning, thinType, pickup: the server's thinning of the blocks (every thinning-th
 *               block, starting at pickup; thinType 1 or 0).
 *   queueMode   0 one queue per channel, 1 one queue for all channels.
 * Returns the descriptor id (positive) or a failure code. A failed open still uses up an id. */
RTC_EXPORT int RTCopen3(const char* diag, const char* server, const char* channelList,
                        int ctrlPort, int packetSize, int thinning, int thinType, int pickup,
                        int queueMode);
/* RTCopen3 with queueMode 0. */
RTC_EXPORT int RTCopen2(const char* diag, const char* server, const char* channelList,
                        int ctrlPort, int packetSize, int thinning, int thinType, int pickup);
/* RTCopen2 with pickup 1. */
RTC_EXPORT int RTCopen(const char* diag, const char* server, const char* channelList,
                       int ctrlPort, int packetSize, int thinning, int thinType);

/* Adds channels to an open, not started descriptor (pickup 1, resp. the given one). */
RTC_EXPORT int RTCchannel(int id, const char* channelList, int packetSize, int thinning,
                          int thinType);
RTC_EXPORT int RTCchannel2(int id, const char* channelList, int packetSize, int thinning,
                           int thinType, int pickup);

/* start 1: starts the transfer (receive threads, then "StartTran"); else pauses it. */
RTC_EXPORT int RTCtransfer(int id, int start);

/* Ends the transfer, closes the channels and the control connection. The id stays known.
 * Always 0 for a known id. */
RTC_EXPORT int RTCclose(int id);

#ifdef __cplusplus
}
#endif

#endif
