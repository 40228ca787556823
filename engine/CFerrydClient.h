// One pooled connection of a channel prefetch: a small copy of the descriptor's connection
// side (its own transfer connection or gRPC data client, its own cursor over the shot's
// data locations, its own error state) with request operations that mirror the
// descriptor's. A client handed out is used by one transfer thread until released.
#ifndef VDZ_CFERRYDCLIENT_H
#define VDZ_CFERRYDCLIENT_H

#include <atomic>
#include <functional>
#include <cstdint>

#include "CshotIndexCtrl.h"
#include "ferryd_requests.h"

class CFerrydComm;
class CquorixDataClient;
class CarcShotInfo;
class CParamSet;
class Calias_arc_shot_data;

// Cursor over location records that somebody else owns (the descriptor's).
class CShotIndexCtl {
 public:
  CShotIndexCtl();
  virtual ~CShotIndexCtl();
  CShotIndexCtl(const CShotIndexCtl&) = delete;
  CShotIndexCtl& operator=(const CShotIndexCtl&) = delete;

  void setRef(Calias_arc_shot_data* records, int count);
  int resetRef(Calias_arc_shot_data* records, int count);
  bool initialSet(unsigned sub);
  bool initialTailSet();
  bool nextSet();
  // Record i becomes current (i < 0 or beyond the records: none).
  void setCurrent(int i);
  bool findSameService(unsigned sub);
  bool isThanLimitSubShot(unsigned sub) const;

  bool hasCurrent() const { return ctrl.hasCurrent(); }
  int getIndex() const { return index; }
  // Index of the current record in the array (-1 none).
  int getCurrentIndex() const { return ctrl.getCurrentIndex(); }
  int getCount() const { return ctrl.getCount(); }
  const Calias_arc_shot_data* getRecords() const { return ctrl.getRecords(); }
  unsigned getTailSub() const { return unsigned(ctrl.getLastAliasSub()); }
  unsigned getAliasSub() const { return ctrl.getAliasSub(); }
  unsigned getRealShot() const { return ctrl.getRealShot(); }
  unsigned getRealSub() const { return ctrl.getRealSub(); }
  const char* getServerName() const { return ctrl.getServerName(); }
  const char* getMediaName() const { return ctrl.getMediaName(); }
  const char* getPathName() const { return ctrl.getPathName(); }
  int getRegistNo() const { return ctrl.getRegistNo(); }
  int getRetrieveTimeout() const { return ctrl.getRetrieveTimeout(); }
  int getFerrydPort() const { return ctrl.getFerrydPort(); }

 private:
  Calias_arc_shot_data* currentRecord() const;

  // The descriptor's cursor, pointed at the records without owning them (detached again
  // before it is destroyed).
  CshotIndexCtrl ctrl;
  int index;
};

class CFerrydClient {
 public:
  CFerrydClient();
  virtual ~CFerrydClient();
  CFerrydClient(const CFerrydClient&) = delete;
  CFerrydClient& operator=(const CFerrydClient&) = delete;

  // Process-wide site override of gRPC connections; a null site changes nothing.
  static void setChangedSiteName(const char* site);

  void setAttrFromMain(const char* diagName, unsigned shot, unsigned subShot, short lastSubShot,
                       bool useV2, bool cannotConnect, int tlsMode, bool locationIsV1,
                       const char* siteName);
  // Borrows whichever is non-null; the client then does not own its connection, nor
  // whatever replaces it while the client works (all of it goes back to the lender). With
  // both null the client owns what it opens.
  void setFerrydComm(CFerrydComm* comm, CquorixDataClient* dataClient);
  // A borrowed (possibly replaced) connection back to its lender; null when owned.
  CFerrydComm* returnFerrydComm();
  CquorixDataClient* returnDataClient();
  void setShotIndex(Calias_arc_shot_data* records, int count);

  bool usesV1() const { return !useV2 || locationIsV1; }
  int ferrydOpen(const char* host, int port, int timeout);
  int ferrydOpenV1(const char* host, int port, int timeout);
  int ferrydOpenV2(const char* host, int port);
  int Open(int index);
  int resetWithSubShot(unsigned sub, bool reconnect);
  int getShotInfo();
  int Close();

  CParamSet* getShotParams();
  CParamSet* getChParams(int ch);
  // landing: as for vdz_ferryd::data.
  int getChData(int ch, long* dataLength, long* compLength, char** method, char** data,
                long* recvLength, vdz_ferryd::Landing* landing = nullptr);
  int getSegData(int ch, int seg, long* dataLength, long* compLength, char** method, char** data,
                 long* recvLength, vdz_ferryd::Landing* landing = nullptr);
  int getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data, long* recvLength,
                         long* dataLength, long* compLength, char** imageType, int* frameX,
                         int* frameY, char** method, int* outCh, int* outFrame, unsigned* outSub);

  int set_error(int code, int step);
  int set_error_ng_message(const char* body, int step);
  bool isErrorCode_NotFound() const;
  static unsigned getAckParameterUInt(const char* key, const char* ack);
  static int getAckParameterInt(const char* key, const char* ack);
  static long getAckParameterInt64(const char* key, const char* ack);
  static char* getAckParameterString(const char* key, const char* ack);

  char* diagName;
  unsigned shot;
  unsigned subShot;
  short lastSubShot;
  CShotIndexCtl cursor;
  bool ownsConnection;
  CFerrydComm* comm;
  bool borrowed;  // comm and dataClient are the lender's
  bool useV2;
  bool cannotConnect;
  int tlsMode;
  bool locationIsV1;
  char* siteName;
  CquorixDataClient* dataClient;
  int retryCount;
  int retryIntervalMs;
  CarcShotInfo* shotInfo;
  int errorCode;
  int errorStep;
  char* ngMessage;
  std::atomic<uint8_t> busy;
  // Called before the client closes its connection to move to another location (none: it
  // moves at once). The pool holds such moves back until all its clients have connected.
  std::function<void()> beforeReconnect;

 private:
  bool connected() const;
  // Connected for the current record's protocol (a line connection with its socket open).
  bool usable() const;
  // Connects to the current record in the protocol it is registered for.
  int connectCurrent();
  // This client's error fields and current location for the shared request layer.
  vdz_ferryd::ErrorState errors();
  vdz_ferryd::Target requestTarget();
};

#endif
