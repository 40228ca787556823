// One descriptor of the RTC interface: the control connection to one real-time server for
// one diagnostic, its channels with their receive tasks, and the transfer state. Callers
// hold it by its id. One thread at a time per descriptor, except for the block calls, which
// may run on several threads while the owner makes the other calls (adds channels, asks for
// parameters, closes).
#ifndef VDZ_CRTCDESCRIPTOR_H
#define VDZ_CRTCDESCRIPTOR_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRTCdata.h"
#include "RTCdataCalls.h"
#include "CRTFerryCtrlPort.h"

class CRTCdescriptor {
 public:
  explicit CRTCdescriptor(int id);
  CRTCdescriptor(const CRTCdescriptor&) = delete;
  CRTCdescriptor& operator=(const CRTCdescriptor&) = delete;
  virtual ~CRTCdescriptor();

  // What the registry keeps of a descriptor once it is closed (or its open failed): the
  // answers of later calls on its id need only these. The texts are the descriptor's own
  // (a name handed out before the close stays valid).
  struct Closed {
    std::unique_ptr<char[]> serverName;
    std::unique_ptr<char[]> diagName;
    int32_t queueMode = 0;
    bool started = false;
    // RTCtransfer: the flag changes as on a descriptor without control connection, whose
    // command then fails.
    int transfer(bool start);
    // The block calls: no set-up channel (per-channel form in queue mode 0), else the queue
    // mode does not fit.
    int blockCall(bool perChannel) const;
  };
  // One registry entry: the descriptor until it is retired, then what it left.
  struct Slot {
    std::shared_ptr<CRTCdescriptor> live;
    Closed closed;
  };

  // Registry. newDescriptor takes the next id (also when it makes no descriptor).
  static std::shared_ptr<CRTCdescriptor> newDescriptor(int* id);
  // The descriptor of `id` until it is retired, else null; without a hold on it: for the
  // owner's thread while the descriptor is open (calls of other threads go through
  // dispatch, which holds it to the end of the call).
  static CRTCdescriptor* getDescriptor(int id);
  // Runs onLive(descriptor) for a descriptor not retired, onClosed(Closed&) under the
  // registry lock for a retired one; `unknown` for an id not registered.
  template <class R, class L, class C>
  static R dispatch(int id, R unknown, L&& onLive, C&& onClosed);
  // Replaces the descriptor of `id`, which must be closed, by what it leaves: its memory
  // goes when the last call that holds it ends.
  static void retire(int id);
  static void deleteDescriptor(int id);

  int openServer(const char* diag, const char* server, int ctrlPort, const char* channelList,
                 int packetSize, int thinning, int thinType, int pickup, int queueMode);
  // *reason (when given) receives why a lookup failed, in words.
  int getRTFerryServerName(const char* diag, char* host, std::string* reason = nullptr);
  void setServerName(const char* text);
  void setDiagName(const char* text);
  // Appends the channels of the list not yet in the channel list, in order. False, with
  // the list unchanged, when the text names more than 65,536 channels (repeats counted) or
  // the list would grow beyond that many.
  bool decodeChannels(const char* channelList);
  int addChannels(const char* channelList, int packetSize, int thinning, int thinType, int pickup);
  int startTransfer();
  int pauseTransfer();
  int closeServer();

  void setNonBlocking(bool on) { nonBlocking = on; }
  int getId() const { return id; }
  const char* getServerName() const { return serverName.get(); }
  const char* getDiagName() const { return diagName.get(); }
  const char* getLocalAddress() const { return localAddress.get(); }
  const std::vector<int32_t>& getChannels() const { return channels; }
  size_t taskCount() const { return tasks.size(); }
  CRTCdata* getTask(size_t i) { return i < tasks.size() ? tasks[i].get() : nullptr; }
  int getSetupChannels() const;
  bool isOpen() const { return opened; }
  bool isStarted() const { return started; }
  int getDataPort() const { return dataPort; }
  int getQueueMode() const { return queueMode; }
  CRTCqueue* getCommonQueue() { return commonQueue.get(); }
  CRTFerryCtrlPort& getCtrlPort() { return ctrl; }
  uint32_t getErrorCode() const { return errorCode; }
  uint32_t getErrorPos() const { return errorPos; }
  int32_t getErrnoSys() const { return errnoSys; }
  // Block calls of this descriptor in progress on any thread.
  int activeReaders();

  // ---- Data calls. The block calls may run on several caller threads at once, on the same
  // or different channels; the others assume one caller thread per descriptor. Results: 0 or a
  // positive value, else a code with the high bit set (also left in the error record).
  // The receive task of `channel` when it is a set-up channel, else null. Safe beside an
  // addChannels on the owner's thread: the task stays where it is until the close, which
  // waits for the block calls.
  CRTCdata* setupTask(int channel) const;
  // A block of `channel`'s queue (per-channel mode) or of the common queue (mode 1).
  int takeChannelBlock(int channel, int milliseconds, const RTCBlockOut& out);
  int takeCommonBlock(int milliseconds, const RTCBlockOut& out);
  // "GetCh": the reply's second to fourth integers; result its first (ready state).
  int channelParam(int channel, int values[3]);
  // Camera "GetCh": second, third, fourth, sixth, seventh integers; keeps the image size.
  int camParam(int channel, int values[5]);
  // "GetParam" of `key`: min(size, length + 1) bytes of the value text into `value`.
  int channelKeyParam(int channel, const char* key, char* value, int size);
  // A camera block of `channel` converted to RGB when its length fits the image size.
  int yuvBlockToRgb(int channel, int milliseconds, const RTCBlockOut& out, char* rgb,
                    int* rgbLength, int mode);

  static std::unordered_map<int32_t, Slot> desArray;
  static std::mutex csThread;
  static int csStatus;
  static int32_t lastIDforGenerator;
  static std::atomic<bool> errorVerbose;

 private:
  // Block calls run on caller threads of their own while the descriptor may be closed: each
  // holds a turn for its whole call, and the close waits for the turns before it frees the
  // queues. A call that comes while the close runs gets no turn.
  class ReaderTurn;
  bool enterReader();
  void leaveReader();
  void wakeAndAwaitReaders();

  // setupTask with tableMtx already held.
  CRTCdata* setupTaskLocked(int channel) const;
  // A data call copies a block into a caller's buffer sized by the channel's block size, so
  // the start asks "GetCh" of every set-up channel whose size is not known yet, before any
  // block is received. A channel that is not ready (or whose reply is refused) stays without
  // a size, and its blocks with data are refused until its parameters are read. 0, or the
  // code of a control connection that was lost.
  int learnBlockSizes();
  int fromCtrl();
  int fromTask(const CRTCdata& task);
  // Why the step in the error record failed, in words: the resolver's message for a name
  // that does not resolve, the system's for an error number ("Connection refused"), the
  // server's reply for a refusal, else the code's message.
  std::string failureWords() const;
  // With the verbose switch: "<where>: code:%x pos:%x errno:%d" of the error record, then
  // "<where>: host <server> port <port>: <why>" (without the port when it is 0 or less).
  void reportFailure(const char* where, int port) const;
  void holdScheduling();
  void releaseScheduling();

  int32_t id;
  std::unique_ptr<char[]> serverName;
  std::unique_ptr<char[]> diagName;
  CRTFerryCtrlPort ctrl;
  // tableMtx guards the growth of both lists and the count against the block calls' look-ups
  // from other threads; only the owner's thread changes them, so its own reads need no lock.
  // It also guards the camera values of the tasks, which the owner's camera call writes and
  // the camera block calls of other threads read.
  mutable std::mutex tableMtx;
  std::vector<int32_t> channels;
  std::vector<std::unique_ptr<CRTCdata>> tasks;
  int32_t setupChannels;
  bool opened;
  bool started;
  uint32_t errorCode;
  uint32_t errorPos;
  int32_t errnoSys;
  int32_t dataPort;
  int32_t queueMode;
  std::unique_ptr<CRTCqueue> commonQueue;
  std::unique_ptr<char[]> localAddress;
  bool nonBlocking;
  int savedPolicy;
  bool holdsScheduling;  // counted among the open descriptors that keep the process switched
  std::mutex readerMtx;
  std::condition_variable readersLeft;
  int readers;
  std::atomic<bool> closing;
};

template <class R, class L, class C>
R CRTCdescriptor::dispatch(int wanted, R unknown, L&& onLive, C&& onClosed) {
  std::shared_ptr<CRTCdescriptor> d;
  {
    std::lock_guard<std::mutex> l(csThread);
    auto it = desArray.find(wanted);
    if (it == desArray.end()) return unknown;
    if (!it->second.live) return onClosed(it->second.closed);
    d = it->second.live;
  }
  return onLive(*d);
}

// 0 and a malloc'ed copy of the environment variable `name` (free it with free) with its
// length; -1 when it is not set.
int _dupenv_s(char** value, size_t* length, const char* name);

// Looks up the real-time server host of `diag` in the index database (INDEXSERVERNAME) into
// `host` (at most size - 1 characters). 0 or a failure code.
int rtcLookupServerHost(const char* diag, char* host, size_t size, std::string* reason = nullptr);

// The same lookup with the failure codes of an interface; `databaseFromText` false always
// uses the database "index". The site used is stored in *siteOut when given; why the
// lookup failed, naming the index database's host and port, in *reason when given.
struct RTLookupCodes {
  int noIndexServer, indexNotOpen, noHost, noHostName;
  bool databaseFromText;
};
int rtLookupServerHost(const char* diag, char* host, size_t size, const RTLookupCodes& codes,
                       std::string* siteOut, std::string* reason = nullptr);

// Reads the process-wide settings of RTCopen3 from the environment and adjusts the thinning
// arguments; returns the non-blocking TCP read switch.
bool rtcApplyOpenSettings(int& thinning, int& thinType, int& pickup);

#endif
