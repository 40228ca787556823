// One open retrieval request: one diagnostic of one shot (a sub-shot or a run of them),
// reached by an integer handle through the process-wide registry.
//
// Every operation leaves an error code (0 or negative) and the number of the failing step
// in the descriptor and returns the code. A descriptor is used by one thread at a time;
// hold a Use (see use()) for the length of each call.
#ifndef CRETRIEVEDESCRIPTOR_H
#define CRETRIEVEDESCRIPTOR_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CshotIndexCtrl.h"
#include "ferryd_requests.h"

class CFerrydComm;
class CarcShotInfo;
class CarcChInfo;
class CParamSet;
class CquorixDataClient;
class Calias_arc_shot_data;
namespace vdz_pieces {
struct FetchedPiece;
}

// Protocol choice of the process (read by the timing calls).
void setRetrieveProtocolV1();
// Records V2 and, when text is not null, a copy of the server text.
void setRetrieveProtocolV2(const char* text);
// Strips "https://" or "grpcs://" (tls 1) or "http://" or "grpc://" (tls 0); any other
// text comes back unchanged with tls untouched. Null gives null.
const char* cCheckV2scheme(const char* text, int* tls);
char* CheckV2scheme(char* text, int* tls);

class CretrieveDescriptor {
 public:
  virtual ~CretrieveDescriptor();
  CretrieveDescriptor(const CretrieveDescriptor&) = delete;
  CretrieveDescriptor& operator=(const CretrieveDescriptor&) = delete;

  // ------------------------------------------------------------------ registry
  // A descriptor kept alive and locked for one call; empty for an unknown handle.
  class Use {
   public:
    Use() = default;
    explicit operator bool() const { return bool(d); }
    CretrieveDescriptor* operator->() const { return d.get(); }
    CretrieveDescriptor* get() const { return d.get(); }

   private:
    friend class CretrieveDescriptor;
    std::shared_ptr<CretrieveDescriptor> d;
    std::unique_lock<std::recursive_mutex> lock;
  };

  // Makes the registry usable; every open runs it first. Idempotent and thread-safe.
  static void SetCritical();
  // Makes the registry unusable again (handle calls then fail as before the first open).
  static void ReleaseCritical();
  // The next handle and a new registered descriptor; null (handle still stored) when a
  // live descriptor holds that number or before SetCritical.
  static std::shared_ptr<CretrieveDescriptor> newDescriptor(int* handle);
  // Null before SetCritical or for a handle the registry does not hold. The descriptor
  // stays alive while the pointer is held, also when it is deleted meanwhile.
  static std::shared_ptr<CretrieveDescriptor> getDescriptor(int handle);
  // getDescriptor plus the descriptor's call lock.
  static Use use(int handle);
  // Removes the descriptor from the registry; it is destroyed when the last holder lets
  // it go.
  static void deleteDescriptor(int handle);
  static int descriptorCount();

  // --------------------------------------------------- request setup and server choice
  int Set(const char* diag, const char* server, unsigned shot, unsigned short sub, short lastSub,
          int wait, int rangeType, const char* rangeText, int poolCount, int* poolChannels);
  int SetDirect(const char* diag, const char* host, const char* path, unsigned shot,
                unsigned short sub, int port, int wait);
  int SetTimeRange(int rangeType, const char* rangeText);
  static void SetEnv();
  // Decides V1 or V2 from the settings and takes the server identifier once per process.
  // Result: the identifier (a copy owned by this descriptor), null when none.
  const char* takeGrpcServerEnv();
  const char* takeGrpcServer(const char* server, int port, char** copy);
  const char* retakeServerEnv();
  // The one fallback to the other protocol after a failed connect.
  bool Switching();
  static void ResetIndexServerName();
  // The V2 site override (lower case); null keeps and returns it. The returned text
  // stays valid for the life of the process.
  static const char* ChangedSiteName(const char* site);
  // A copy of the process's server identifier ("" when none).
  static std::string indexServerNameCopy();
  // Stores the identifier when none is held yet (the site calls do this too).
  static void storeIndexServerName(const char* identifier);
  // Replaces the identifier in one step under the registry lock, so that no open or reader
  // on another thread sees it missing in between. False (identifier kept) when no memory.
  static bool replaceIndexServerName(const char* identifier);
  static std::string changedSiteNameCopy();
  static std::string v2ServerNameCopy();

  // --------------------------------------------------------------- errors and retries
  int set_error(int code, int step);
  int set_error_ng_message(const char* body, int step);
  bool isErrorCode_NotFound() const;
  void setUserTimeout();
  static int cnvDataType(const char* text);
  static void ConsoleOn();
  static const char* OpenSSLversion();
  static void monoQuorixDataClientRelease();

  // ----------------------------------------------------- location lookup and connection
  int Initialize();
  int initializeV1();
  int initializeV2();
  int Open();
  int FileOpen(long* length, char** commonPath);
  int ferrydOpen(const char* host, int port, int timeout);
  int ferrydOpenV1(const char* host, int port, int timeout);
  int ferrydOpenV2(const char* host, int port);
  bool lastSubCheckWithFerryd(Calias_arc_shot_data* records, int count);
  // True when the channel parameters describe the last sub-shot of the acquisition.
  static bool lastSubCheck(CParamSet* channelParams);
  int resetWithSubShot(unsigned aliasSub, bool connect);
  int resetWithAllSub();
  // The cursor as the open left it: no sub-shot limit, on a connected location of the
  // last alias sub-shot (without reconnecting when it is there already). Every read that
  // looks up a channel starts from here, so that a read gives the same answer whatever
  // was read before it. 0, or non-zero when the cursor cannot get there.
  int resetCursor();
  int Close();
  int FileClose();
  int GetRealShotNumber(unsigned* shot, unsigned short* sub);
  // The current location is served over the line protocol.
  bool usesV1() const { return !useV2 || locationIsV1; }

  // ------------------------------------------------------------------ request layer
  CParamSet* getShotParams();
  CParamSet* getChParams(int ch);
  CParamSet* getChParams(const char* signal, int* ch);
  int getChData(int ch, long* dataLength, long* compLength, char** method, char** data,
                long* dataBytes, vdz_ferryd::Landing* landing = nullptr);
  int getSegData(int ch, int seg, long* dataLength, long* compLength, char** method, char** data,
                 long* dataBytes, vdz_ferryd::Landing* landing = nullptr);
  // Bounds a read's own request for a piece of channel ch by what the channel's loaded
  // information allows, as the pooled prefetch bounds it.
  void boundChannelPiece(int ch, vdz_ferryd::Landing* landing) const;
  // Connects again at the current location when the line connection was closed (the
  // channel information and data reads call it first); 0, or the code of the failed
  // connection.
  int reconnectIfClosed();
  int getFrameAttr(int ch, int frame);
  int getFrameData(int ch, int frame, char** data, long* dataBytes);
  int getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data, long* dataBytes,
                         long* dataLength, long* compLength, char** imageType, int* width,
                         int* height, char** method, int* chOut, int* frameOut, unsigned* subOut);
  int configToServer(int n);
  int getFileInfo(long* length, char** commonPath);
  int FileRead(char* buffer, int size, int* received, long* totalLength);
  static unsigned getAckParameterUInt(const char* key, const char* ack);
  static int getAckParameterInt(const char* key, const char* ack);
  static long getAckParameterInt64(const char* key, const char* ack);
  static char* getAckParameterString(const char* key, const char* ack);

  // ------------------------------------------------------- shot and channel metadata
  int getShotInfo(bool reload);
  // Fills shot information from a shot parameter set and the serving host.
  static void fillShotInfo(CarcShotInfo* info, CParamSet* set, const char* server);
  int ShotInfo(unsigned* channels, short* year, short* month, short* day, short* hour,
               short* minute, short* second, char* management, char* comment, int commentLen,
               char* server);
  int ShotInfo(unsigned* channels, short* year, short* month, short* day, short* hour,
               short* minute, short* second, char** management, int* managementLen, char** comment,
               int* commentLen, char** server, int* serverLen);
  int ShotParams(char* management, int managementSize, char* comment, int commentSize,
                 char* acquisitionDate, int dateSize, char* archiveDate, int archiveSize,
                 char* moduleGroup, int groupSize, unsigned* moduleNumber, unsigned* channelNumber,
                 unsigned* collectedChannel, unsigned* shot, unsigned* subShot);
  int setChInfos(int channel);
  int setChInfos(const char* signalName, int* channel);
  int ChInfo(int channel, long* dataLength, long* compLength, unsigned short* paramCount,
             short* dataType, char* imageType, unsigned short* resolution, int* frames,
             char* management, char* comment, int commentLen);
  int ChInfo(int channel, long* dataLength, long* compLength, unsigned short* paramCount,
             short* dataType, char** imageType, int* imageTypeLen, unsigned short* resolution,
             int* frames, char** management, int* managementLen, char** comment, int* commentLen);
  int SignalInfo(const char* signalName, int* channel, long* dataLength, long* compLength,
                 unsigned short* paramCount, short* dataType, char* imageType,
                 unsigned short* resolution, int* frames, char* management, char* comment,
                 int commentLen);
  int ChParams(int channel, char** names, char** values, int* types);
  int ChParams(int channel, int index, char* name, char* value, int* type);
  int ChParams(int channel, char** names, int nameSize, char** values, int valueSize, int* types);
  int ChParams(int channel, int index, char* name, int nameSize, char* value, int valueSize,
               int* type);
  void getChInfo_old_(CParamSet* set, unsigned* dataLength, unsigned* compLength,
                      unsigned short* paramCount, short* dataType, char* imageType,
                      unsigned short* resolution, int* frames, char* management, char* comment,
                      int commentLen);
  void AvoidTrg8Bug(const char* name, char* value);
  // Width of the caller's text buffers that come without a size (image type, management
  // version, server): at most TEXT_SIZE - 1 bytes of the text and a NUL are written, a
  // longer text is cut. The forms that hand out new texts keep every text whole.
  static constexpr int TEXT_SIZE = 64;
  // text (null: "") into such a buffer; a null buffer takes nothing.
  static void copyUnsized(char* out, const char* text);
  static long lastSubAllDataLength(CParamSet* set);
  // A channel's information as a request over several sub-shots sees it: its length (and
  // frame count) over all of them, from the last sub-shot's parameters in info.
  static void lengthOverSubShots(CarcChInfo* info);

  // ------------------------------------------- channel data (CretrieveDescriptor_data.cpp)
  // The channel's samples over the request's sub-shots into a caller buffer or a new array
  // (array delete; null after a failure); *length the bytes written, also after a failure.
  int ChData(int ch, char* buffer, long size, long* length);
  int ChData(int ch, char** data, long* length);
  // The whole channel from the current sub-shot on, without a range.
  int chData(int ch, char* buffer, long size, long* length);
  int chData(int ch, char** data, long* length);
  // One segment (from 1) of the current sub-shot.
  int segData(int ch, int seg, char* buffer, long size, long* length);
  int segData(int ch, int seg, char** data, long* length);
  // The reads through the channel pool; without a pool the plain reads above. The count
  // form tells how many blocks of the channel the pool holds.
  int chDataWithPool(int ch, char* buffer, long size, long* length);
  int chDataWithPool(int ch, char** data, long* length);
  int chDataWithPool(int ch);
  int segDataWithPool(int ch, int seg, char* buffer, long size, long* length);

  // ------------------------------------------------ frames (CretrieveDescriptor_frame.cpp)
  // One frame (numbered from 1 over the request's sub-shots) decoded into buffer: -113
  // (nothing written) when size is below the frame's raw length, -119 when the JPEG-LS
  // decoder refuses the image, -114 when the decoded length differs from the raw length,
  // -117/-118 for damaged raw deflate/zlib data; *length the bytes written (may be null).
  int FrameData(int ch, int frame, char* buffer, long size, long* length);
  // The frame's raw length, image type (the whole text, "" when none), width and height;
  // any output may be null. On a failure the request's code and the outputs untouched.
  int FrameInfo(int ch, int frame, long* dataLength, char* imageType, unsigned* width,
                unsigned* height);
  // One fetched frame (raw length, inCount bytes that arrived, method) decoded into out,
  // capacity bytes of room: "ZLIB", "GZIP" and stored as channel pieces, "JPEG-LS" by the
  // image codec (an empty image writes nothing). 0 or the code; *produced the bytes
  // written (never more than capacity), *step the failing step (0 on success).
  static int decodeFrame(const char* method, long rawLength, const char* in, long inCount,
                         char* out, long capacity, long* produced, int* step);
  // ------------------------------------------------------------------ end of frames

  // ------------------------------------------------------------------ fields
  bool fileMode;
  int handle;
  char* serverHost;
  char* siteName;
  char* diagName;
  unsigned shot;
  unsigned subShot;
  unsigned firstSubShot;
  int alogOff;
  int diagId;
  int siteId;
  CshotIndexCtrl locations;
  CFerrydComm* comm;
  CarcShotInfo* shotInfo;
  int errorCode;
  int errorStep;
  char* ngMessage;
  CarcChInfo* chInfo;
  int currentChannel;
  char* signalName;
  // Attributes of the last frame fetched.
  long frameDataLength;
  long frameCompLength;
  char* frameMethod;
  char* frameImageType;
  int frameX;
  int frameY;
  int frameKey[2];  // channel, frame as requested
  int waitSeconds;
  int retryCount;
  int retryIntervalMs;
  short lastSubShot;
  int grpcPort;
  bool useV2;
  bool cannotConnect;
  int tlsMode;
  CquorixDataClient* dataClient;
  int poolChannelCount;
  std::vector<int> poolChannels;
  bool locationIsV1;
  // The line connection's error record (errorCode, errorStep of CFerrydComm) where the last
  // location failed to open, 0 and 0 when none did: why the open could not use it.
  int openCommCode = 0;
  int openCommStep = 0;

  // ------------------------------------------------------------------ process-wide
  // The last handle given out (under the registry lock).
  static int lastIDforGenerator;
  static std::atomic<int> envGRPCport;
  static std::atomic<int> DEF_TRANS_THREADS;
  static std::atomic<int> DEF_UNCOMP_THREADS;
  // -1 undecided, 0 V1, 1 V2.
  static std::atomic<int> retrieveProtocol;

  // ---------------------------------------- time axis and timing parameters (own file)
  // Timing description, sampling cycle, first-sample adjustment and (for an experiment-
  // time range or withSample0) the time of sample 0 of the current channel, in ps.
  int makeChannelTimeParam(int channel, bool withSample0);
  // The same for the channel whose information is info (describe: fill p from its
  // parameters first): cycle, adjustment and sample 0 go into info. 0, or the code and
  // *step of the failing call. Reads the request, changes nothing of the descriptor.
  int channelTimes(CarcChInfo& info, class CchannelTimeParam& p, bool describe, bool withSample0,
                   int* step) const;
  // The channel's timing texts derived from its parameter set (get_ch_time_parameters).
  int ChTimeParameters(int channel, int withLink, int textSize, unsigned* shot,
                       unsigned short* subShot, char* trigKind, char* trigHost, char* trigModule,
                       char* trigChannel, char* clkKind, char* clkHost, char* clkModule,
                       char* clkChannel, int* clockValue, long* sampleCount, char* clockSource,
                       char* rateText, char* intervalText, char* preSampleText, long* sampledCount,
                       int* result, bool* freeRunning, double* horizOffset, char* moduleType,
                       char* measureMode, int* clockDelay, char* clockEdge);
  // Link texts (32 bytes each), cycle, trigger delay and sample 0 (precision > 0: double
  // seconds, 0: float seconds, < 0: int64 ps), adjustment (ps) and sample count.
  int TimeInfo(int channel, char* trigKind, char* trigHost, char* trigModule, char* trigChannel,
               char* clkKind, char* clkHost, char* clkModule, char* clkChannel, int* clockValue,
               char* clockSource, long* sampleCount, void* cycle, void* triggerDelay, void* sample0,
               int precision, long* firstSampleAdjust);
  // Times in seconds (double or float) of the samples the data calls return.
  int TimeData(int channel, void* times, long capacity, long* count, bool asDouble);
  // The timing description of one channel; replaced when another channel is asked for.
  std::shared_ptr<class CchannelTimeParam> chTimeParam;

 private:
  bool isCurrentChannel(int channel) const;
  // The user range as the time axis sees it: its type (0 none) and the channel's sample
  // range when one is set.
  int userRangeType() const;
  bool channelRange(long* first, long* last) const;
  // ------------------------------------------------------------ end of time axis part

  CretrieveDescriptor(int handle);

  // Range of the request in the sense of the range reads; none is valid yet.
  bool timeRangeValid() const;
  // The V2 client, made and prepared for a connect (TLS choice, credentials).
  CquorixDataClient* prepareDataClient();
  const char* v2Site() const;
  void setIdentifierParts(const char* identifier);
  // Steps of one V1 request: no connection, send, receive time-out, other receive
  // failure, "OK", refusal.
  using V1Steps = vdz_ferryd::Steps;
  enum RequestKind {
    SHOT_PARAMS = vdz_ferryd::SHOT_PARAMS,
    CH_PARAMS = vdz_ferryd::CH_PARAMS,
    SIGNAL_PARAMS = vdz_ferryd::SIGNAL_PARAMS
  };
  // This descriptor's error fields and current location for the shared request layer.
  vdz_ferryd::ErrorState errors();
  vdz_ferryd::Target requestTarget();
  // One parameter request over comm for an explicit location, without retries.
  CParamSet* requestParamsV1(const char* path, unsigned realShot, unsigned realSub, int kind,
                             int ch, const char* signal, int* chOut, const V1Steps& steps);
  CParamSet* paramsRequest(int kind, int ch, const char* signal, int* chOut, const V1Steps& v1,
                           int v2NoClient, int v2Result);
  int dataRequest(bool segment, int ch, int seg, long* dataLength, long* compLength, char** method,
                  char** data, long* dataBytes, vdz_ferryd::Landing* landing);
  int frameRequest(bool withData, bool toCache, int ch, int frameInSub, int requestedFrame,
                   char** data, long* dataBytes, long* dataLength, long* compLength,
                   char** imageType, int* width, int* height, char** method);
  bool failedReceive(const V1Steps& steps);
  int mapFrame(int ch, int frame, int* frameInSub);

 public:
  // The sub-shot and the frame within it that a frame number (over the request's
  // sub-shots) is asked at; false when it is asked as it is, where the cursor stands.
  bool frameTarget(int ch, int frame, unsigned* sub, int* frameInSub);
  // The alias sub-shot of a frame that neither the channel's range nor its frames per
  // sub-shot number; -1 when the locations hold none.
  int unnumberedFrameSub() const;

 private:
  void storeFrameCache(int ch, int frame, long dataLength, long compLength, const char* method,
                       const char* imageType, int width, int height);
  int copyChannelInfo(long* dataLength, long* compLength, unsigned short* paramCount,
                      short* dataType, unsigned short* resolution);
  int framesOrLastSample() const;
  // Makes a loaded channel parameter set the current channel (takes the set).
  int takeChannel(CParamSet* set, int channel, const char* name, bool spans);
  int openLocation(bool file, long* length, char** commonPath);
  bool trigFixDiag() const;

  std::recursive_mutex useMutex;
  std::string identifier;  // this descriptor's copy of the server identifier
  std::string v2SiteCache;

  // ------------------- conversion parameters (CretrieveDescriptor_convert.cpp, own part)
 public:
  // The conversion of the channel's raw samples to physical values into out (which may
  // be the cache itself). A channel asked for before, also without success, comes from
  // the one-entry cache without reading a parameter. 0, -123 when the channel has no
  // parameter set, -122 when its module type has no rule and no usable factor.
  int ChVparameters(int channel, class CVconvertParam& out);
  // The last result (made on first use; channel 0, kind 0 before).
  std::shared_ptr<class CVconvertParam> vconvert;
  // ------------------------------------------------ end of conversion parameter part

  // ------------------------------ retrieve ranges (CretrieveDescriptor_range.cpp, own part)
 public:
  // The request's range from its type (1 experiment time, 2 trigger time, 3 samples, 4
  // frames) and text; type 0 or no text: none. Drops the channel range. -130 (step 1002)
  // when the text gives no valid range.
  int applyTimeRange(int rangeType, const char* rangeText);
  // The current channel's range in samples and its pieces: 0, -130 when the range does
  // not meet the channel, or the time description's code.
  int makeRetrieveRange(int channel);
  // A channel's range in samples and its pieces, from the request's range and the
  // channel's information; null when the range does not meet the channel.
  static class CchannelRetrieveRange* channelRangeOf(const class CretrieveTimeRange& range,
                                                     int channel, CarcChInfo& info);
  // First and last sample of the channel's range: -2 without one, -131 when it is
  // another channel's.
  int GetRetrieveNo(int channel, long* first, long* last);
  // The same in pseudo-frames when the channel has a pseudo-frame size of 2 or more.
  int GetRetrievePseudoNo(int channel, long* first, long* last);
  // The channel information step for a loaded channel: with a valid range, makes the
  // channel's range and sets its length to the range's bytes.
  int rangeChannel(int channel);
  // ChData within the range, piece by piece.
  int rangedChData(int ch, char* buffer, long size, long* length);
  int rangedChData(int ch, char** data, long* length);
  std::shared_ptr<class CretrieveTimeRange> timeRange;
  std::shared_ptr<class CchannelRetrieveRange> chRange;

 private:
  int rangedPieces(int ch, char* buffer, long total, long* length);
  // -------------------------------------------------------- end of retrieve range part
  // ------------------------- channel pool prefetch (CretrieveDescriptor_pool.cpp, own part)
 public:
  // Sets (or with append extends) the list of pooled channels and fetches the new ones
  // in parallel. The result of the prefetch: the number of transfer connections used,
  // a task's non-zero result, or a negative code.
  int CreateChannelPool(int count, int* channels, bool append);
  int CreateChannelPool(short count, short* channels, bool append);
  // Fetches poolChannels from position first on: one task per pooled client on the
  // transfer pool, each taking the next channel nobody has taken until none is left
  // (client 0 at once, the others once connected); exceptions of a channel's fetch end as
  // codes (-10 out of memory, -9 any other).
  int createPoolChannelsByThread(int first);
  // One channel fetched with whichever pooled client is free: 0, or -1 when none is.
  int createPoolChannelInThread(int channel);
  // The same prefetch on the calling thread over the descriptor's own connection, without
  // statistics: 0 or the last failure.
  int createPoolChannels(int first);
  int segDataWithPool(int ch, int seg, char** data, long* length);
  // The block of frame `frame` of pooled image channel ch, taken out of the pool (the
  // caller owns it), decoded, or when its decoding failed with its bytes as received; null
  // when the pool holds no such block of the sub-shot the frame is asked at: then *code is
  // what the prefetch received in place of the frame (a refusal, a time-out or a broken
  // reply, given once, the cursor moved as the direct read moves it), or 0 when the frame
  // is to be fetched.
  class CBlockData* takePoolFrame(int ch, int frame, int* code);
  // The channel's block of the cursor's sub-shot from the pool (decoded, as stored bytes),
  // or else fetched as getChData fetches it.
  int channelPieceWithPool(int ch, vdz_pieces::FetchedPiece* piece);
  // A copy of the parameters the prefetch received for ch (the caller owns it); null when
  // the pool holds none.
  // The prefetch's parameters of the channel, for one load only; null when there are none
  // (answered: the prefetch's failed request answered the load instead, its code set).
  CParamSet* takePoolParams(int ch, bool* answered);
  // Threads of the pool's uncompression and transfer pools (0 before the first prefetch).
  int poolWorkers() const;
  // Transfer statistics of the pool on standard output (nothing without entries).
  void printTransTime();
  // One channel's transfer: bytes received, start and end (realtime clock).
  struct PoolTransStat {
    int channel;
    long bytes;
    long startSec, startNsec, endSec, endNsec;
  };
  static void printTransStats(const std::vector<PoolTransStat>& stats);
  // Worker counts the settings give for hw hardware threads and n channels.
  static int poolUncompressThreads(unsigned hw);
  static int poolTransferThreads(unsigned hw, size_t channels);
  // Lists, thread pools, manager, lock and statistics of the pool (made on first use).
  std::shared_ptr<class CchannelPoolState> poolState;

 private:
  class LentConnection;
  // After a client served on the descriptor's connection: the connection given back is
  // made again at the descriptor's location (its record index before the prefetch) unless
  // the client left it there, idle.
  void restoreConnection(const class CFerrydClient& client, int index);
  // Fetches one channel with client into the pool; 0, or -1 when its range cannot be made.
  int fetchPoolChannel(class CFerrydClient* client, int channel, bool withStats);
  int expandPoolChannels(int first);

 public:
  // ------------------------------------------------------ end of channel pool part
};

#endif
