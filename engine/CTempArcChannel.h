// The blocks of one prefetched channel, the futures of their decoding tasks and the
// tasks' results, plus the channel's information and timing description once known.
#ifndef VDZ_CTEMPARCCHANNEL_H
#define VDZ_CTEMPARCCHANNEL_H

#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CretrieveRange.h"
#include "vdz_export.h"

class CBlockData;
class ThreadPool;
class CarcChInfo;
class CchannelTimeParam;
class CParamSet;

class CTempArcChannel {
 public:
  CTempArcChannel();
  explicit CTempArcChannel(int channel);
  virtual ~CTempArcChannel();
  CTempArcChannel(const CTempArcChannel&) = delete;
  CTempArcChannel& operator=(const CTempArcChannel&) = delete;

  // Appends a block (owned from now on) with the future of its decoding task; its result
  // slot starts at INT_MAX.
  void addBlock(CBlockData* block, std::future<int> decoding);

  // Makes sure block i is decoded: waits for its task the first time (storing the task's
  // value as result i), returns at once later. 1, or 0 for an index outside the blocks.
  // An exception of the task (or a task that never ran) passes on to the caller.
  int waitUncompress(int i);
  // waitUncompress(i) for every block in order; 1.
  int waitUncompress();

  // Takes block i out of the channel (the caller owns it; its slot stays, emptied).
  CBlockData* takeBlock(int i);
  // The index of the first block still held for this sub-shot and number, -1 when none.
  // A block's sub-shot and number are those it had when added.
  int findBlock(int subShot, int number) const;

  // What the prefetch received in place of a piece: a refusal, or a reply that timed out
  // or broke off on the line protocol (closes: the read that takes it closes its
  // connection as its own failed receive would). It answers one read only.
  struct Refusal {
    int subShot = -1;
    int number = 0;
    int code = 0;  // 0: none
    int step = 0;
    bool closes = false;
    std::string message;
  };
  // The refusal for this sub-shot and number; null when none was received.
  const Refusal* findRefusal(int subShot, int number) const;
  // Takes it out of the channel: true with *out set when there was one.
  bool takeRefusal(int subShot, int number, Refusal* out);
  // Whether the prefetch received something for this sub-shot and number (a block or a
  // refusal) that reads have taken since: a later read asks the server for it again.
  bool handedOut(int subShot, int number) const;

  char* name;  // left null by the engine
  short channel;
  CarcChInfo* chInfo;
  CchannelTimeParam* timeParam;
  std::vector<CBlockData*> blocks;
  std::vector<std::future<int>> futures;
  std::vector<int> results;
  // What the prefetch did not get: the refusals it received and the first failure (0:
  // none). The reads go to the server for anything the channel does not hold.
  std::vector<Refusal> refusals;
  int failure;
  // The prefetch stopped at pieceLimit pieces; the reads ask the server for the rest.
  bool capped;
  // No more pieces than this are prefetched for one channel (65,536; tests lower it).
  static size_t pieceLimit;
  // The channel's parameters as the prefetch received them (owned; null when none, or once
  // a read took them), the alias sub-shot it asked at (-1 where nothing was current), and
  // what it received instead when the request failed (code 0: nothing kept).
  CParamSet* params;
  int paramsSub;
  Refusal paramsFailure;

 private:
  // The blocks by sub-shot and number, so that assembling a channel of many segments
  // looks each up at once: the first and last index of each key, and for each block the
  // next one with its key (-1: none), in the order they were added.
  static uint64_t keyOf(int subShot, int number) {
    return (uint64_t(uint32_t(subShot)) << 32) | uint32_t(number);
  }
  struct Span {
    int first, last;
  };
  std::unordered_map<uint64_t, Span> byKey_;
  std::vector<int> nextSame_;
  std::unordered_set<uint64_t> refusalsTaken_;
};

// An older holder of the same kind of state for one diagnostic and shot: the channel list,
// the range, a thread pool and the channel collectors. The library makes none itself.
class VDZ_EXPORT CChannelPool {
 public:
  CChannelPool();
  virtual ~CChannelPool();  // stops and joins the pool, deletes the channels
  CChannelPool(const CChannelPool&) = delete;
  CChannelPool& operator=(const CChannelPool&) = delete;

  // Stores a copy of name (null stays null, as does a copy that cannot be made).
  void setDiagName(const char* name);
  // Sets the name, shot and sub-shot, appends the channels behind any earlier ones and
  // assigns the range; returns the stored range.
  CretrieveTimeRange& setTarget(const char* diag, unsigned shot, int subShot,
                                std::vector<int>& channels, CretrieveTimeRange& range);

  char* diagName;
  unsigned shot;
  int subShot;
  std::vector<int> channels;
  CretrieveTimeRange range;
  std::vector<CTempArcChannel*> tempChannels;
  ThreadPool* pool;
};

#endif
