/*
 * Collects the blocks and refusals of a channel, and groups channels with a worker pool. Blocks,
 * decoding futures, results and links between equal keys lie in parallel vectors under one index;
 * taking a block only nulls its slot, so the indexes stay valid. A reader finds an index by
 * sub-shot and number, waits for the decoding, then takes the block and owns it.
 */
#include "CTempArcChannel.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "CBlockData.h"
#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CchannelTimeParam.h"
#include "ThreadPool.h"

size_t CTempArcChannel::pieceLimit = 65536;

CTempArcChannel::CTempArcChannel() : CTempArcChannel(0) {}

CTempArcChannel::CTempArcChannel(int ch)
    : name(nullptr),
      channel(static_cast<short>(ch)),
      chInfo(nullptr),
      timeParam(nullptr),
      failure(0),
      capped(false),
      params(nullptr),
      paramsSub(-1) {}

CTempArcChannel::~CTempArcChannel() {
  // Tasks still running use their blocks: wait for them (without their results) before the
  // blocks go away.
  for (auto& f : futures)
    if (f.valid()) f.wait();
  delete[] name;
  delete chInfo;
  delete timeParam;
  delete params;
  for (CBlockData* b : blocks) delete b;
}

void CTempArcChannel::addBlock(CBlockData* block, std::future<int> decoding) {
  // Room in all three first: a block is kept either whole or not at all (its owner then
  // still has it).
  auto roomForOne = [](auto& v) {
    // Growing to 2n+1 (1, 3, 7 and so on) avoids a reallocation at every block.
    if (v.size() == v.capacity()) v.reserve(v.size() * 2 + 1);
  };
  roomForOne(blocks);
  roomForOne(futures);
  roomForOne(results);
  roomForOne(nextSame_);
  const int i = static_cast<int>(blocks.size());
  // The index may throw; after it nothing can, the vectors have their room.
  const Span one{i, i};
  auto [at, fresh] = byKey_.try_emplace(block ? keyOf(block->subShot, block->number) : 0, one);
  // Blocks sharing a key form a chain in order of arrival: for indexes 2 and 5, first stays 2,
  // while last and nextSame_[2] become 5.
  if (!fresh) {
    nextSame_[static_cast<size_t>(at->second.last)] = i;
    at->second.last = i;
  }
  nextSame_.push_back(-1);
  blocks.push_back(block);
  futures.push_back(std::move(decoding));
  results.push_back(INT_MAX);
}

int CTempArcChannel::waitUncompress(int i) {
  if (i < 0 || static_cast<size_t>(i) >= blocks.size() || static_cast<size_t>(i) >= futures.size())
    return 0;
  // INT_MAX marks a result not fetched yet, so a task must not return it: the next wait would use
  // a spent future. The 1 returned says only that results[i] is filled, not that decoding
  // succeeded.
  if (results[i] != INT_MAX) return 1;
  std::future<int> f = std::move(futures[i]);
  results[i] = f.get();
  return 1;
}

int CTempArcChannel::waitUncompress() {
  for (size_t i = 0; i < blocks.size(); ++i) waitUncompress(static_cast<int>(i));
  return 1;
}

// Does not wait: call waitUncompress(i) first, as the task may still be using the block. A second
// take gives null.
CBlockData* CTempArcChannel::takeBlock(int i) {
  if (i < 0 || static_cast<size_t>(i) >= blocks.size()) return nullptr;
  CBlockData* b = blocks[i];
  blocks[i] = nullptr;
  return b;
}

int CTempArcChannel::findBlock(int subShot, int number) const {
  auto at = byKey_.find(keyOf(subShot, number));
  if (at == byKey_.end()) return -1;
  for (int i = at->second.first; i >= 0; i = nextSame_[static_cast<size_t>(i)])
    if (blocks[static_cast<size_t>(i)]) return i;
  return -1;
}

const CTempArcChannel::Refusal* CTempArcChannel::findRefusal(int subShot, int number) const {
  for (const Refusal& r : refusals)
    if (r.subShot == subShot && r.number == number) return &r;
  return nullptr;
}

bool CTempArcChannel::takeRefusal(int subShot, int number, Refusal* out) {
  for (size_t i = 0; i < refusals.size(); ++i)
    if (refusals[i].subShot == subShot && refusals[i].number == number) {
      *out = std::move(refusals[i]);
      refusals.erase(refusals.begin() + static_cast<std::ptrdiff_t>(i));
      // Remembered for handedOut, since the erased entry leaves no other trace.
      refusalsTaken_.insert(keyOf(subShot, number));
      return true;
    }
  return false;
}

// True when something for the key was taken and no further one is left; false for a key that was
// never added.
bool CTempArcChannel::handedOut(int subShot, int number) const {
  const uint64_t key = keyOf(subShot, number);
  if (refusalsTaken_.count(key) != 0) return findRefusal(subShot, number) == nullptr;
  return byKey_.count(key) != 0 && findBlock(subShot, number) < 0;
}

CChannelPool::CChannelPool() : diagName(nullptr), shot(0), subShot(0), pool(nullptr) {}

CChannelPool::~CChannelPool() {
  delete[] diagName;
  delete pool;  // lets the workers finish the queued tasks and joins them
  for (CTempArcChannel* t : tempChannels) delete t;
}

void CChannelPool::setDiagName(const char* name) {
  // The old name is freed first, so name must not point into it. After a failed allocation
  // diagName stays null.
  delete[] diagName;
  diagName = nullptr;
  if (!name) return;
  size_t n = std::strlen(name);
  diagName = new (std::nothrow) char[n + 1];
  if (diagName) std::memcpy(diagName, name, n + 1);
}

CretrieveTimeRange& CChannelPool::setTarget(const char* diag, unsigned shotNo, int sub,
                                            std::vector<int>& chs, CretrieveTimeRange& r) {
  setDiagName(diag);
  shot = shotNo;
  subShot = sub;
  // Appended, not replaced: calls with 1, 2 and then 3 leave 1, 2, 3, while range keeps only the
  // latest.
  channels.insert(channels.end(), chs.begin(), chs.end());
  range = r;
  return range;
}
