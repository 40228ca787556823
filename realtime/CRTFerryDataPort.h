// The data connection of one channel of a real-time transfer server: a UDP socket whose
// datagrams are reassembled into blocks, or a TCP connection carrying blocks back to back.
// Used by one thread at a time (set up on the caller's thread, then read on the channel's
// receive thread).
#ifndef VDZ_CRTFERRYDATAPORT_H
#define VDZ_CRTFERRYDATAPORT_H

#include <atomic>
#include <cstdint>

#include "RTSocket.h"
#include "RTTcpFramer.h"

class CRTFerryDataPort {
 public:
  CRTFerryDataPort();
  CRTFerryDataPort(const CRTFerryDataPort&) = delete;
  CRTFerryDataPort& operator=(const CRTFerryDataPort&) = delete;
  ~CRTFerryDataPort();

  void init();
  void Release();

  // 0 and 2147483647 select 65507; -1 selects TCP. A UDP size gets a datagram buffer.
  void setDataPacketSize(int size);
  bool setupDataPort(int channel, int localPort, const char* server, const char* localAddress,
                     int serverPort);
  bool setupUDPport(int localPort, const char* server, const char* localAddress);
  bool setupTCPport(int localPort, const char* server, int serverPort);
  bool checkTCPport();

  // At most one complete block per call into *block (array new; the caller frees it).
  // False with errorCode 0x8000ff02 when nothing is complete yet (read again).
  bool readData(char** block, bool& loss);
  bool readDataUDP(char** block, bool& loss);
  bool readDataTCP(char** block);
  bool readDataNonBlockingTCP(char** block);

  bool setNonBlockingSock();
  bool setBlockingSock();
  int dataPortClean(int retries);
  bool cleanData();
  bool resetUDPport();
  void resetNonBlockingReadSet(bool allocate);

  // Accessors for the receive task and the descriptor.
  void setVerbose(bool on) { verbose = on; }
  void setNonBlockingRead(bool on) { nonBlockingRead = on; }
  // Blocks are filled into buffers of `pool` (kept by the owner of the port; none: each
  // block is a new allocation).
  void setBlockPool(rtblock::BlockPool* pool) {
    blockPool = pool;
    framer.setPool(pool);
  }
  bool isTCP() const { return tcpKind; }
  int getSocket() const { return sock; }
  int getLocalPort() const { return localPort; }
  int getPacketSize() const { return packetSize; }
  uint32_t getErrorCode() const { return errorCode; }
  uint32_t getErrorPos() const { return errorPos; }
  int32_t getErrnoSys() const { return errnoSys; }

  // Process-wide settings, written by every RTCopen3 from the environment on whichever thread
  // opens, and read as ports are set up.
  static std::atomic<int> SockRCVBUFsize;
  static std::atomic<int> FreePortStart;
  static std::atomic<int> FreePortEnd;

 private:
  bool fail(uint32_t code, uint32_t pos, int32_t sysErr);
  bool failSys(uint32_t pos);
  bool bindUDP(int port);
  void dropWaitingDatagrams();
  bool setBlockingMode(bool nonBlocking);
  void applyRcvBuf(const char* who, bool half, bool sizeMessage);
  bool awaitReadable(int ms);
  bool allocTryDue();
  bool allocFailed(const char* who);
  rttcp::Event retryKeptHeader(char** block, const char* who);

  bool verbose;
  bool tcpKind;
  bool nonBlockingRead;
  int32_t channel;
  int sock;
  uint32_t errorCode;
  uint32_t errorPos;
  int32_t errnoSys;
  int32_t localPort;
  int32_t packetSize;
  char* dgramBuffer;
  uint32_t lastSerial;
  bool connected;
  rtblock::BlockPool* blockPool;
  rttcp::Framer framer;          // block under assembly, its total and filled size
  rttcp::AllocRetry allocRetry;  // when a kept header tries its allocation again
  char* streamBuffer;
  int32_t streamCapacity;
  int32_t streamBytes;
  int32_t streamPos;
  int32_t lastBlockSize;  // of the last block received in place: sizes the next window
  uint32_t serverAddr;
  uint32_t localBindAddr;
};

#endif
