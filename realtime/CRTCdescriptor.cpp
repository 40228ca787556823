/*
 * Runs one client session with a data server: a control port for commands and one CRTCdata task
 * per channel. openServer() connects and calls addChannels(), which makes the data sockets and has
 * the server open each channel; startTransfer() starts the receive threads and then the server,
 * and pauseTransfer() and closeServer() undo this. A table under csThread maps ids to live
 * descriptors or to what is kept of closed ones. tableMtx guards changes to a descriptor's tasks,
 * and readerMtx counts the readers that a close must wait for. Failures are kept in errorCode,
 * errorPos and errnoSys, and the code is also the return value.
 */
#include "CRTCdescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <new>
#include <sched.h>
#include <unistd.h>

#include "RTFerryClient.h"
#include "ResolverWords.h"
#include "RTSched.h"

namespace {
// Both ports use this code for system errors; it is replaced by one of the next two, so that the
// record tells which port failed.
constexpr uint32_t kSysError = 0xf0000000u;
constexpr uint32_t kCtrlSysError = 0x80000301u;
constexpr uint32_t kDataSysError = 0x80000401u;
// Steps of the error record that failureWords tells apart: the control and data ports'
// resolving of the server's name, and the control's receive that found the connection
// closed (OR-ed with the command's step); a refusal is 0x8001xx01.
constexpr uint32_t kCtrlResolvePos = 0x80000200u;
constexpr uint32_t kDataResolvePos = 0x80008500u;
constexpr uint32_t kCtrlClosedStep = 0x05u;
constexpr uint32_t kRefusalMask = 0xffff00ffu;
constexpr uint32_t kRefusal = 0x80010001u;
// The same number as kCtrlResolvePos, but this one is a code and that one a position;
// failureWords() compares each with its own field.
constexpr uint32_t kAlreadyOpen = 0x80000200u;
constexpr uint32_t kNotOpen = 0x80000300u;
constexpr uint32_t kStarted = 0x80000900u;
constexpr uint32_t kNotStarted = 0x80000a00u;
constexpr uint32_t kBadChannel = 0x80000b00u;
constexpr uint32_t kBadQueueMode = 0x80000c00u;
constexpr uint32_t kNoControl = 0x8fff0003u;  // the control port's "no command buffer"
// More channels than any diagnostic has: a list naming more is refused before anything is
// made for it.
constexpr int64_t kMaxChannels = 65536;
constexpr int kDefaultDataPort = 9833;
constexpr int kHostSize = 128;

// Takes a length because s need not end there: setServerName() passes the part before a colon.
std::unique_ptr<char[]> copyText(const char* s, size_t n) {
  std::unique_ptr<char[]> c(new char[n + 1]);
  std::memcpy(c.get(), s, n);
  c[n] = '\0';
  return c;
}

// The process scheduling is switched while any descriptor that switched it stays open; the
// policy and priority from before the first of them come back when the last one closes.
std::mutex g_schedMutex;
// Counts the descriptors whose holdsScheduling is set. The saved values below have a meaning only
// while it is above 0.
int g_schedHolders = 0;
int g_savedPolicy = 0;
int g_savedPriority = 0;
}  // namespace

std::unordered_map<int32_t, CRTCdescriptor::Slot> CRTCdescriptor::desArray;
std::mutex CRTCdescriptor::csThread;
int CRTCdescriptor::csStatus = 0;
// Raised before use, so the first id handed out is 0x59000001.
int32_t CRTCdescriptor::lastIDforGenerator = 0x59000000;
std::atomic<bool> CRTCdescriptor::errorVerbose{false};

// The copy comes from malloc, so the caller must release it with free(). The length leaves out the
// terminator, and an unset variable gives -1 with a null value and length 0.
int _dupenv_s(char** value, size_t* length, const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v) {
    if (value) *value = nullptr;
    if (length) *length = 0;
    return -1;
  }
  size_t n = std::strlen(v);
  char* c = static_cast<char*>(std::malloc(n + 1));
  if (!c) return -1;
  std::memcpy(c, v, n + 1);
  if (value)
    *value = c;
  else
    std::free(c);
  if (length) *length = n;
  return 0;
}

CRTCdescriptor::CRTCdescriptor(int newId)
    : id(newId),
      setupChannels(0),
      opened(false),
      started(false),
      errorCode(0),
      errorPos(0),
      errnoSys(0),
      dataPort(kDefaultDataPort),
      queueMode(0),
      nonBlocking(true),
      savedPolicy(0),
      holdsScheduling(false),
      readers(0),
      closing(false) {
  // The flag is shared by the whole process and is only ever raised here, never lowered.
  if (has_cap_sys_nice(int(getpid())) == 1) CRTCdata::HasCapSysNice = true;
}

CRTCdescriptor::~CRTCdescriptor() {
  // The tasks go first, because their threads push into the common queue and fill buffers from its
  // pool.
  tasks.clear();
  commonQueue.reset();
  releaseScheduling();
}

std::shared_ptr<CRTCdescriptor> CRTCdescriptor::newDescriptor(int* newId) {
  std::lock_guard<std::mutex> l(csThread);
  int32_t next = ++lastIDforGenerator;
  // The id is written even when null is returned below.
  if (newId) *newId = next;
  // Retired descriptors keep their slot, so their ids count as taken too.
  if (desArray.count(next)) return nullptr;
  std::shared_ptr<CRTCdescriptor> d(new (std::nothrow) CRTCdescriptor(next));
  if (!d) return nullptr;
  desArray[next].live = d;
  return d;
}

// Null for an unknown id and for a retired one. The pointer shares no ownership: it is good only
// while the table or another holder keeps the descriptor.
CRTCdescriptor* CRTCdescriptor::getDescriptor(int wanted) {
  std::lock_guard<std::mutex> l(csThread);
  auto it = desArray.find(wanted);
  return it == desArray.end() ? nullptr : it->second.live.get();
}

// Drops the live descriptor but keeps its slot, with the names, queue mode and started state that
// later calls on the closed id still need. A second call finds no live descriptor and changes
// nothing.
void CRTCdescriptor::retire(int wanted) {
  std::shared_ptr<CRTCdescriptor> gone;  // destroyed after the lock is let go
  std::lock_guard<std::mutex> l(csThread);
  auto it = desArray.find(wanted);
  if (it == desArray.end() || !it->second.live) return;
  gone.swap(it->second.live);
  Closed& c = it->second.closed;
  c.serverName = std::move(gone->serverName);
  c.diagName = std::move(gone->diagName);
  c.queueMode = gone->queueMode;
  c.started = gone->started;
}

// Answers as a descriptor whose control port is gone. Starting a paused one flips the state and
// returns kNoControl; starting it again returns kStarted.
int CRTCdescriptor::Closed::transfer(bool start) {
  if (start == started) return int(start ? kStarted : kNotStarted);
  started = start;
  return int(kNoControl);
}

// A per-channel call in mode 0 fits the mode but finds no channel. The other combinations get
// kBadQueueMode, a common-queue call in mode 1 included.
int CRTCdescriptor::Closed::blockCall(bool perChannel) const {
  return int(perChannel && queueMode == 0 ? kBadChannel : kBadQueueMode);
}

void CRTCdescriptor::deleteDescriptor(int wanted) {
  // Declared before the lock so that it is destroyed after it: the destructor may wait for receive
  // threads, which must not hold up the whole table.
  std::shared_ptr<CRTCdescriptor> gone;
  std::lock_guard<std::mutex> l(csThread);
  auto it = desArray.find(wanted);
  if (it == desArray.end()) return;
  gone.swap(it->second.live);
  desArray.erase(it);
}

int CRTCdescriptor::getSetupChannels() const {
  std::lock_guard<std::mutex> l(tableMtx);
  return setupChannels;
}

// Finds only channels that the server has accepted. The task stays in place when the table grows,
// but closeServer() destroys it.
CRTCdata* CRTCdescriptor::setupTask(int channel) const {
  std::lock_guard<std::mutex> l(tableMtx);
  return setupTaskLocked(channel);
}

// The caller holds tableMtx. Tasks at index setupChannels and beyond are still being set up and
// are passed over.
CRTCdata* CRTCdescriptor::setupTaskLocked(int channel) const {
  for (int i = 0; i < setupChannels && size_t(i) < tasks.size(); ++i)
    if (tasks[size_t(i)]->getChannel() == channel) return tasks[size_t(i)].get();
  return nullptr;
}

int CRTCdescriptor::fromCtrl() {
  uint32_t code = ctrl.getErrorCode();
  errorCode = code == kSysError ? kCtrlSysError : code;
  errorPos = ctrl.getErrorPos();
  errnoSys = ctrl.getErrnoSys();
  return int(errorCode);
}

// No code is replaced here, since the task has already done that in copyPortError().
int CRTCdescriptor::fromTask(const CRTCdata& task) {
  errorCode = task.getErrorCode();
  errorPos = task.getErrorPos();
  errnoSys = task.getErrnoSys();
  return int(errorCode);
}

void CRTCdescriptor::holdScheduling() {
  RTScheduler& s = rtScheduler();
  std::lock_guard<std::mutex> l(g_schedMutex);
  savedPolicy = s.processPolicy();
  if (!CRTCdata::HasCapSysNice || holdsScheduling) return;
  // Only the first holder saves the process values; a later one would save the SCHED_RR that the
  // first had set.
  if (g_schedHolders++ == 0) {
    g_savedPolicy = savedPolicy;
    g_savedPriority = s.processPriority();
  }
  holdsScheduling = true;
  // A failed switch is reported but does not fail the open, and the hold stays counted.
  if (savedPolicy != SCHED_RR) {
    int rc = s.setProcessScheduler(SCHED_RR, 10);
    if (rc != 0 && errorVerbose)
      std::fprintf(stderr, "openServer sched_setscheduler: %s\n", std::strerror(rc));
  }
}

void CRTCdescriptor::releaseScheduling() {
  std::lock_guard<std::mutex> l(g_schedMutex);
  // Makes a repeated call harmless, as when closeServer() and then the destructor both release.
  if (!holdsScheduling) return;
  RTScheduler& s = rtScheduler();
  holdsScheduling = false;
  // With two holders, the first release leaves 1 and changes nothing; the second reaches 0 and
  // restores the saved values.
  if (--g_schedHolders > 0) return;
  if (s.processPolicy() == g_savedPolicy && s.processPriority() == g_savedPriority) return;
  int rc = s.setProcessScheduler(g_savedPolicy, g_savedPriority);
  if (rc != 0 && errorVerbose)
    std::fprintf(stderr, "closeServer sched_setscheduler: %s\n", std::strerror(rc));
}

void CRTCdescriptor::setServerName(const char* text) {
  if (!text) return;
  // Text such as "srv:eth" is split at the first colon into server name "srv" and local address
  // "eth". Without a colon the local address is cleared.
  const char* colon = std::strchr(text, ':');
  if (!colon) {
    serverName = copyText(text, std::strlen(text));
    localAddress.reset();
    return;
  }
  serverName = copyText(text, size_t(colon - text));
  if (colon[1] != '\0') localAddress = copyText(colon + 1, std::strlen(colon + 1));
}

void CRTCdescriptor::setDiagName(const char* text) {
  if (text) diagName = copyText(text, std::strlen(text));
}

int CRTCdescriptor::getRTFerryServerName(const char* diag, char* host, std::string* reason) {
  // host must have room for kHostSize bytes. It is emptied first so that it holds a valid string
  // before the lookup runs.
  host[0] = '\0';
  return rtcLookupServerHost(diag, host, kHostSize, reason);
}

std::string CRTCdescriptor::failureWords() const {
  const uint32_t code = errorCode, pos = errorPos;
  const int32_t e = errnoSys;
  // Of a system error, the record holds the resolver's error number (h_errno) at the steps
  // that resolve the server's name, else errno.
  if ((code == kCtrlSysError && pos == kCtrlResolvePos) ||
      (code == kDataSysError && pos == kDataResolvePos))
    return vdz::unresolvedWords(e);
  // Must come after the resolver test: h_errno 1 means that the host was not found, but
  // strerror(1) would speak of a missing permission.
  if (e != 0) return std::strerror(e);
  if (code == kCtrlSysError && (pos & 0xffu) == kCtrlClosedStep)
    return "the server closed the connection";
  // The mask leaves out the third byte: 0x80012301 becomes 0x80010001 and so counts as a refusal.
  if ((code & kRefusalMask) == kRefusal) {
    const char* reply = ctrl.getReply();
    return std::string("the server refused: ") + (reply && *reply ? reply : "(no reply text)");
  }
  return RTCerrorMessage(int(code));
}

// Prints the failure already recorded and leaves the record as it is. A port of 0 leaves the port
// out of the message.
void CRTCdescriptor::reportFailure(const char* where, int port) const {
  if (!errorVerbose) return;
  std::printf("%s: code:%x pos:%x errno:%d\n", where, unsigned(errorCode), unsigned(errorPos),
              int(errnoSys));
  const char* host = serverName ? serverName.get() : "";
  if (port > 0)
    std::printf("%s: host %s port %d: %s\n", where, host, port, failureWords().c_str());
  else
    std::printf("%s: host %s: %s\n", where, host, failureWords().c_str());
}

int CRTCdescriptor::openServer(const char* diag, const char* server, int ctrlPort,
                               const char* channelList, int packetSize, int thinning, int thinType,
                               int pickup, int queueModeArg) {
  // Checked before anything is taken, so this return has nothing to undo.
  if (opened) return int(errorCode = kAlreadyOpen);
  holdScheduling();
  setDiagName(diag);
  setServerName(server);
  // Without a server name, the host is looked up by the diagnostic's name.
  if (!serverName || serverName[0] == '\0') {
    char host[kHostSize];
    std::string why;
    int rc = getRTFerryServerName(diag, host, &why);
    if (rc != 0) {
      errorCode = uint32_t(rc);
      if (errorVerbose)
        std::printf("openServer: getRTFerryServerName: code:%x: %s\n", unsigned(rc), why.c_str());
      releaseScheduling();
      return rc;
    }
    setServerName(host);
  }
  queueMode = queueModeArg;
  // Must exist before addChannels(), which gives each new task a pointer to it.
  if (queueMode == 1 && !commonQueue) commonQueue.reset(new CRTCqueue());
  ctrl.setVerbose(errorVerbose);
  if (!ctrl.setupCtrl(serverName.get(), ctrlPort)) {
    int rc = fromCtrl();
    reportFailure("openServer: setupCtrl", ctrl.getServerPort());
    // The session is not open yet, so these failure paths give back the control port and the
    // scheduling themselves instead of calling closeServer().
    ctrl.Release();
    releaseScheduling();
    return rc;
  }
  // ctrlOpen() may change the port through the pointer; dataPort takes the result only on success.
  int port = dataPort;
  if (!ctrl.ctrlOpen(diagName.get(), &port)) {
    int rc = fromCtrl();
    reportFailure("openServer: ctrlOpen", ctrl.getServerPort());
    ctrl.Release();
    releaseScheduling();
    return rc;
  }
  dataPort = port;
  // Set before the next call because addChannels() refuses to work on a session that is not open.
  opened = true;
  int rc = addChannels(channelList, packetSize, thinning, thinType, pickup);
  if (rc != 0) {
    // Put aside so that the caller finds the failure of addChannels(), whatever the close does to
    // the record.
    uint32_t c = errorCode, p = errorPos;
    int32_t e = errnoSys;
    closeServer();
    errorCode = c;
    errorPos = p;
    errnoSys = e;
    return rc;
  }
  return 0;
}

// Adds the channels of a list to those already known: "1,3:5,4" gives 1, 3, 4 and 5. Empty items
// and backward ranges such as "5:3" name nothing. New channels are gathered in `added` first, so a
// refused list leaves `channels` unchanged. The caller holds tableMtx.
bool CRTCdescriptor::decodeChannels(const char* list) {
  if (!list) return true;
  // Linear in the text and the channels it names: a range is measured before it is walked,
  // and repeats are found through a hash set, not by a scan of the list for each channel.
  std::unordered_set<int32_t> seen(channels.begin(), channels.end());
  std::vector<int32_t> added;
  int64_t named = 0;
  auto number = [](const char* s, const char* end) {
    std::string t(s, size_t(end - s));
    return int32_t(std::strtol(t.c_str(), nullptr, 10));
  };
  const char* p = list;
  while (*p) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    if (end > p) {
      const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(end - p)));
      // 64-bit values, so that neither the size of a range nor the loop counter overflows at the
      // ends of the 32-bit range.
      int64_t a = colon ? number(p, colon) : number(p, end);
      int64_t b = colon ? number(colon + 1, end) : a;
      // Repeats count as well. The test comes before the loop, so "0:2000000000" is refused
      // without walking it.
      if (b >= a) named += b - a + 1;
      if (named > kMaxChannels) return false;
      for (int64_t c = a; c <= b; ++c)
        if (seen.insert(int32_t(c)).second) added.push_back(int32_t(c));
    }
    p = *end ? end + 1 : end;
  }
  // The limit also holds for the sum over several calls, while `named` covers this list alone.
  if (channels.size() + added.size() > size_t(kMaxChannels)) return false;
  channels.insert(channels.end(), added.begin(), added.end());
  return true;
}

// Works in two passes: first a socket for each new channel, then the commands that have the server
// open it. Channels accepted before a failure stay set up.
int CRTCdescriptor::addChannels(const char* channelList, int packetSize, int thinning, int thinType,
                                int pickup) {
  if (!opened) return int(errorCode = kNotOpen);
  if (started) return int(errorCode = kStarted);
  // Tasks of an earlier failed call were never set up: drop them (closing their sockets) so
  // task i stays the task of channel i.
  {
    std::lock_guard<std::mutex> l(tableMtx);
    if (tasks.size() > size_t(setupChannels)) tasks.resize(size_t(setupChannels));
    if (!decodeChannels(channelList)) return int(errorCode = kBadChannel);
  }
  if (errorVerbose)
    std::printf("addChannels: channel_list=%s packet_size=%d thinning=%d type=%d pickup=%d\n",
                channelList ? channelList : "", packetSize, thinning, thinType, pickup);
  // Task i belongs to channels[i]. Channels whose setup failed earlier are still in the list, so
  // they get new tasks here and are tried again.
  for (size_t i = tasks.size(); i < channels.size(); ++i) {
    std::unique_ptr<CRTCdata> added(
        new CRTCdata(channels[i], packetSize, thinning, thinType, commonQueue.get()));
    // Moving the unique_ptr into the table does not move the task, so this reference stays good.
    CRTCdata& t = *added;
    {
      std::lock_guard<std::mutex> l(tableMtx);
      // Only the table change is locked; making the socket below does not hold up calls that look
      // up tasks.
      tasks.push_back(std::move(added));
    }
    t.setVerbose(errorVerbose);
    if (!t.createDataSock(serverName.get(), localAddress.get(), dataPort, nonBlocking)) {
      int rc = fromTask(t);
      // A UDP channel's socket is its own: no server port is involved.
      reportFailure("addChannels: createDataSock", packetSize == -1 ? dataPort : 0);
      return rc;
    }
  }
  for (size_t i = size_t(setupChannels); i < tasks.size(); ++i) {
    CRTCdata& t = *tasks[i];
    if (!t.checkDataSock()) {
      int rc = fromTask(t);
      reportFailure("addChannels: checkDataSock", packetSize == -1 ? dataPort : 0);
      return rc;
    }
    // The server is told the channel's local port along with its number.
    int recvPort = t.getDataPort().getLocalPort();
    if (!ctrl.ctrlOpen(t.getChannel(), recvPort, packetSize)) {
      int rc = fromCtrl();
      reportFailure("addChannels: ctrlOpen", ctrl.getServerPort());
      if (errorVerbose) {
        std::printf("addChannels: ctrlOpen: CH=%d recv_port=%d packet_size=%d\n", t.getChannel(),
                    recvPort, packetSize);
      }
      return rc;
    }
    if (!ctrl.ctrlSetCh(t.getChannel(), thinning, thinType, pickup)) {
      int rc = fromCtrl();
      reportFailure("addChannels: ctrlSetCh", ctrl.getServerPort());
      if (errorVerbose) {
        std::printf("addChannels: ctrlSetCh: CH=%d thinning=%d thin_type=%d pickup=%d\n",
                    t.getChannel(), thinning, thinType, pickup);
      }
      return rc;
    }
    t.setOpened(true);
    std::lock_guard<std::mutex> l(tableMtx);
    // Raised only after both commands succeeded, which makes the task visible to setupTask(). If
    // the second of three new channels fails, the count has grown by one and the next call drops
    // the other two tasks.
    ++setupChannels;
  }
  return 0;
}

int CRTCdescriptor::startTransfer() {
  if (started) return int(errorCode = kStarted);
  // Set before the steps that can fail and left set when they do, so that pauseTransfer() or
  // closeServer() still stops the threads already started.
  started = true;
  // Done before blocks can arrive: while a size is unknown, withinBlockSize() turns down every
  // block that carries data.
  if (int rc = learnBlockSizes()) return rc;
  // The receive threads run before the server is told to send, so the first blocks already find a
  // reader.
  for (int i = 0; i < setupChannels; ++i) {
    if (!tasks[size_t(i)]->preparation()) {
      int rc = fromTask(*tasks[size_t(i)]);
      if (errorVerbose)
        std::printf("startTransfer: preparation: code:%x pos:%x errno:%d\n", unsigned(errorCode),
                    unsigned(errorPos), int(errnoSys));
      return rc;
    }
  }
  if (!ctrl.ctrlStartTransfer()) {
    int rc = fromCtrl();
    if (errorVerbose)
      std::printf("startTransfer: ctrlStartTransfer: code:%x pos:%x errno:%d\n",
                  unsigned(errorCode), unsigned(errorPos), int(errnoSys));
    return rc;
  }
  return 0;
}

int CRTCdescriptor::learnBlockSizes() {
  for (int i = 0; i < setupChannels; ++i) {
    CRTCdata& t = *tasks[size_t(i)];
    // A size once learned is kept, so a restart after a pause asks only for those still unknown.
    if (t.getBlockSize() >= 0) continue;
    getch_params p{};
    if (ctrl.ctrlGetCh(t.getChannel(), &p)) {
      if (p.v[0] != 0) t.setBlockSize(p.v[3]);
      continue;
    }
    // A refused or short reply leaves the size unknown; a lost connection ends the start
    // with its own code rather than with that of the next command.
    if (ctrl.getSocket() >= 0) continue;
    int rc = fromCtrl();
    if (errorVerbose)
      std::printf("startTransfer: ctrlGetCh: code:%x pos:%x errno:%d\n", unsigned(errorCode),
                  unsigned(errorPos), int(errnoSys));
    return rc;
  }
  return 0;
}

int CRTCdescriptor::pauseTransfer() {
  if (!started) return int(errorCode = kNotStarted);
  // Cleared even if the command below fails, so a second pause gets kNotStarted.
  started = false;
  int rc = 0;
  if (!ctrl.ctrlEndTransfer()) {
    rc = fromCtrl();
    if (errorVerbose)
      std::printf("pauseTransfer: ctrlEndTransfer: code:%x pos:%x errno:%d\n", unsigned(errorCode),
                  unsigned(errorPos), int(errnoSys));
  }
  // The tasks are stopped even when the server could not be told. This only asks the threads to
  // end; they are joined at the next start or when the task is destroyed.
  for (int i = 0; i < setupChannels; ++i) tasks[size_t(i)]->stopTask();
  return rc;
}

// Each call that returns true must be matched by one leaveReader(), or a close waits forever.
bool CRTCdescriptor::enterReader() {
  std::lock_guard<std::mutex> l(readerMtx);
  if (closing) return false;
  ++readers;
  return true;
}

int CRTCdescriptor::activeReaders() {
  std::lock_guard<std::mutex> l(readerMtx);
  return readers;
}

void CRTCdescriptor::leaveReader() {
  std::lock_guard<std::mutex> l(readerMtx);
  // Notified under the lock, so the closing thread cannot go on before notify_all() is done.
  if (--readers == 0) readersLeft.notify_all();
}

// The order matters: closing first, so that no new reader enters, then the wake-up, then the wait.
// A thread that is itself counted as a reader must not call this, as it would wait for itself.
void CRTCdescriptor::wakeAndAwaitReaders() {
  {
    std::lock_guard<std::mutex> l(readerMtx);
    closing = true;
  }
  if (commonQueue) commonQueue->wakeReaders();
  for (auto& t : tasks) t->wakeReaders();
  std::unique_lock<std::mutex> l(readerMtx);
  readersLeft.wait(l, [this] { return readers == 0; });
}

int CRTCdescriptor::closeServer() {
  // Waiting readers return "Stopped" at once; the queues they wait on go away below.
  wakeAndAwaitReaders();
  if (started) pauseTransfer();
  if (opened) {
    // The results of the closing commands are ignored: the session is taken down here whatever the
    // server answers.
    ctrl.ctrlEndTransfer();
    for (int i = 0; i < setupChannels; ++i) ctrl.ctrlClose(tasks[size_t(i)]->getChannel());
    ctrl.ctrlClose();
  }
  // The tasks are moved out under the lock but destroyed after it, since joining their threads can
  // take a second or more each. Calls on other threads meanwhile find an empty table.
  std::vector<std::unique_ptr<CRTCdata>> gone;
  {
    std::lock_guard<std::mutex> l(tableMtx);
    gone.swap(tasks);
    channels.clear();
    setupChannels = 0;
  }
  gone.clear();  // each task waits for its thread
  ctrl.Release();
  opened = false;
  started = false;
  // Only now that the tasks are gone: their threads used this queue and its pool.
  commonQueue.reset();
  releaseScheduling();
  // Lets readers in again, so the same descriptor can be opened once more.
  closing = false;
  return 0;
}
