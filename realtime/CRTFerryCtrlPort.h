// The control connection of one real-time descriptor: one TCP connection to the server's
// control port over which one command line goes out and one reply line comes back at a
// time. Used by one thread; no locking.
#ifndef VDZ_CRTFERRYCTRLPORT_H
#define VDZ_CRTFERRYCTRLPORT_H

#include <cstdint>

struct getch_params {
  int v[5];  // in reply order; v[0] == 0: the channel is not ready
};

struct getimage_params {
  int v[7];  // in reply order
};

class CRTFerryCtrlPort {
 public:
  CRTFerryCtrlPort();
  CRTFerryCtrlPort(const CRTFerryCtrlPort&) = delete;
  CRTFerryCtrlPort& operator=(const CRTFerryCtrlPort&) = delete;
  ~CRTFerryCtrlPort();

  void init();
  void Release();

  // Connects to `server` (dotted IPv4 or a host name); port -1 keeps the stored port, 9831
  // when none is stored.
  bool setupCtrl(const char* server, int port);
  bool sendCommand();
  // A reply that does not come in time (or a wait that fails) gives the connection up: the
  // reply may still arrive and would be read as the answer to the next command. Later
  // commands then fail at once with 0x8fff0003, as on a port that was never set up.
  bool receiveReply(int* length);
  bool isOkReplay();

  bool ctrlOpen(const char* diag, int* dataPort);
  bool ctrlOpen(int* dataPort) { return ctrlOpen(nullptr, dataPort); }
  bool ctrlOpen(int channel, int recvPort, int packetSize);
  bool ctrlClose(int channel);
  bool ctrlClose();
  bool ctrlSetCh(int channel, int thinning, int thinType, int pickup);
  bool ctrlResetPacketSize(int channel, int size, int* result);
  bool ctrlGetCh(int channel, getch_params* params);
  bool ctrlGetCh(int channel, getimage_params* params);
  bool ctrlStartTransfer(int channel);
  bool ctrlStartTransfer();
  bool ctrlEndTransfer(int channel);
  bool ctrlEndTransfer();
  bool ctrlGetParamsNum(int channel, int* count);
  // *text / *value: array new, the caller frees; none on failure.
  bool ctrlGetAllParams(int channel, char** text);
  bool ctrlGetParam(int channel, const char* key, char** value);

  static void parseParamString(char* src, char* dst);

  void setVerbose(bool on) { verbose = on; }
  int getSocket() const { return sock; }
  int getServerPort() const { return serverPort; }
  int getLocalPort() const { return localPort; }
  const char* getReply() const { return replyBuffer; }
  uint32_t getErrorCode() const { return errorCode; }
  uint32_t getErrorPos() const { return errorPos; }
  int32_t getErrnoSys() const { return errnoSys; }

 private:
  struct Command;
  bool fail(uint32_t code, uint32_t pos, int32_t sysErr);
  bool failSys(uint32_t pos);
  // Closes the socket and frees the buffers; the error record and the texts stay.
  void dropConnection();
  // Sends the command buffer and takes the reply; false with the failure step OR-ed into
  // errorPos, or with the refusal code when the reply is negative.
  bool exchange(uint32_t refusalCode, uint32_t refusalPos, uint32_t step);
  bool command(uint32_t refusalCode, uint32_t refusalPos, uint32_t step, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));

  bool verbose;
  int sock;
  uint32_t errorCode;
  uint32_t errorPos;
  int32_t errnoSys;
  int32_t serverPort;
  int32_t localPort;
  char* serverText;
  int32_t portArgument;
  char* commandBuffer;
  char* replyBuffer;
};

#endif
