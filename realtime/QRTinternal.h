// Internal operations of the QRT interface shared by its files and tests: the command
// functions on a handle, the server lookup and the process-wide state.
#ifndef VDZ_QRT_INTERNAL_H
#define VDZ_QRT_INTERNAL_H

#include "QRTFerryClient.h"

// Last-error positions (QRTget_last_error).
void qrtSetLastError(int position);

// The control port the open connects to: 9831; tests point it at their own server.
int qrtServicePort();
void qrtSetServicePort(int port);

// Prints with printf when msgdsp is set.
void qrtSay(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

int qxGetRTFerryServerName(const char* diag, char* server);
int qxOpenRTFerryd(const char* server, int channel, int port, int udpPort, int packetSize,
                   int* ctrlSocket);
int qxSetInfRTFerryd(RT_FerryClient_HANDLE* h, int inf);
int qxGetChannelParamRTFerryd(RT_FerryClient_HANDLE* h, int* first, qrtparam* param);
int qxCameraGetChannelParamRTFerryd(RT_FerryClient_HANDLE* h, int* first, qrtcameraparam* param);
int qxStartTrans(RT_FerryClient_HANDLE* h);
int qxEndTrans(RT_FerryClient_HANDLE* h);
int qxGetChParamsNum(RT_FerryClient_HANDLE* h, int* count);
int qxGetChAllParams(RT_FerryClient_HANDLE* h, char** keys, char** values);
int qxGetChParam(RT_FerryClient_HANDLE* h, const char* key, char* value);
// Ends the transfer when started, sends "Close", closes both sockets in every case.
int qxCloseRTFerryd(RT_FerryClient_HANDLE* h);

#endif
