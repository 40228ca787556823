/*
 * Holds a channel's samples as numbered segments: each segment pairs its number and sizes with a
 * data block that does the storing and zlib compression, and the set passes its list work to one
 * shared template. The getters by number go through getSegSamples and answer 0, "" or null when it
 * finds nothing. The set only creates the thread pool; its owner queues the tasks and their
 * futures. Those tasks work on the segments, so the destructor ends the pool first and destroys
 * the segments last.
 */
#include "CSegSamplesSet.h"

#include <new>
#include <thread>

#include "CArcData.h"
#include "NumberedItems.h"
#include "ThreadPool.h"

namespace {

int initialSegmentThreads() {
  unsigned int hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, and the test keeps 0 - 1 from
  // wrapping: 0, 1 and 2 give 1 worker, 8 gives 7.
  return hw > 2 ? static_cast<int>(hw - 1) : 1;
}

// samples x bytes per sample of the type, wrapping instead of overflowing.
long byteLength(long samples, const char* type) {
  return static_cast<long>(static_cast<unsigned long>(samples) *
                           static_cast<unsigned long>(CArcData::SampleByteSize(type)));
}

}  // namespace

int CSegSamples::ZLIB_LEVEL = -1;
int CSegSamplesSet::SegmentThreads = initialSegmentThreads();

using Segments = vdz::archive::NumberedItems<CSegSamples, &CSegSamples::getSegmentNumber,
                                             &CSegSamples::setSegmentNumber>;

CSegSamples::CSegSamples() = default;
CSegSamples::~CSegSamples() = default;

void CSegSamples::setArcDataType(const char* type) { m_block.setType(type); }
void CSegSamples::setCompMethod(const char* method) { m_block.setMethod(method); }

// The byte length follows from the count and type alone; it is not checked against the length of
// the data in the block.
void CSegSamples::setCounts(int number, long samples, const char* type) {
  m_number = number;
  m_samples = samples;
  m_byteLength = byteLength(samples, type);
}

int CSegSamples::setAll(int number, long samples, const char* type, const char* method,
                        bool compressed, unsigned long dataLen, unsigned long compLen,
                        const void* data, unsigned int crc) {
  int rc = m_block.setAll(type, method, compressed, dataLen, compLen, data, crc);
  // Number and counts change only once the block has taken the data, so a failed call leaves the
  // old ones.
  if (rc == 0) setCounts(number, samples, type);
  return rc;
}

int CSegSamples::setAllRef(int number, long samples, const char* type, const char* method,
                           bool compressed, unsigned long dataLen, unsigned long compLen,
                           void* data, unsigned int crc) {
  // Unlike in setAll, number and counts change here whatever code the block returns.
  setCounts(number, samples, type);
  return m_block.setAllRef(type, method, compressed, dataLen, compLen, data, crc);
}

unsigned char* CSegSamples::createSegmentData(unsigned int size) {
  return m_block.createData(size);
}

void CSegSamples::releaseSegmentData() { m_block.release(); }

int CSegSamples::compress() {
  // Compressed data counts as success, so a second call changes nothing. compress_zlib itself
  // makes no such test.
  if (m_block.m_compressed) return 0;
  return compress_zlib();
}

int CSegSamples::compress_zlib() { return m_block.zlibCompress(ZLIB_LEVEL); }

int CSegSamples::setAndCompress(int number, long samples, const char* type, unsigned long len,
                                const void* data) {
  setCounts(number, samples, type);
  m_block.setRaw(type, len, data);
  return compress();
}

// ---------------------------------------------------------------------------------------

CSegSamplesSet::CSegSamplesSet() : m_type("INT8"), m_method(CArcData::CompressMethod(nullptr)) {}

CSegSamplesSet::~CSegSamplesSet() {
  // Queued tasks work on the segments: let them finish first.
  delete m_pool;
  m_pool = nullptr;
  m_futures.clear();
  Segments::destroyAll(&m_segments);
}

long CSegSamplesSet::setAll(const char* type, long samplesPerSegment) {
  try {
    // The set keeps its own copy of the type, and null is stored as "".
    m_type.assign(type != nullptr ? type : "");
  } catch (...) {
    // Without memory for the copy the type is left empty instead of throwing; method and size
    // below still come from the argument.
    m_type.clear();
  }
  m_samplesPerSegment = samplesPerSegment;
  // Only the pointer is kept, so the text CompressMethod returns must outlive its use here.
  m_method = CArcData::CompressMethod(type);
  // 1000 samples of a two-byte type give 2000. Segments already in the set are not touched.
  m_bytesPerSegment = byteLength(samplesPerSegment, type);
  return m_bytesPerSegment;
}

bool CSegSamplesSet::addSegSamples(CSegSamples* segment) {
  return Segments::append(&m_segments, segment);
}
bool CSegSamplesSet::addSegSamples(int number, CSegSamples* segment) {
  return Segments::insert(&m_segments, number, segment);
}
CSegSamples* CSegSamplesSet::getSegSamples(int number) const {
  return Segments::find(m_segments, number);
}
CSegSamples* CSegSamplesSet::createSegSamples() { return Segments::create(&m_segments); }
CSegSamples* CSegSamplesSet::createSegSamples(int number) {
  return Segments::create(&m_segments, number);
}
void CSegSamplesSet::deleteSegSamples(int number) { Segments::erase(&m_segments, number); }
unsigned long CSegSamplesSet::totalDataLength() const { return Segments::totalData(m_segments); }
unsigned long CSegSamplesSet::totalCompLength() const { return Segments::totalComp(m_segments); }
bool CSegSamplesSet::containAll() const { return Segments::containAll(m_segments); }

unsigned long CSegSamplesSet::getDataLen(int number) const {
  const CSegSamples* s = getSegSamples(number);
  // 0 stands for a missing segment as well as for one without data; getSegSamples tells them
  // apart.
  return s != nullptr ? s->getDataLen() : 0;
}
const char* CSegSamplesSet::getImageType(int number) const {
  const CSegSamples* s = getSegSamples(number);
  return s != nullptr ? s->getArcDataType() : "";
}
const char* CSegSamplesSet::getCompMethod(int number) const {
  const CSegSamples* s = getSegSamples(number);
  return s != nullptr ? s->getCompMethod() : "";
}
const unsigned char* CSegSamplesSet::getBlockBuffer(int number) const {
  const CSegSamples* s = getSegSamples(number);
  // This is the block's own pointer, not a copy, so it must not be used after the segment is
  // deleted or its data released.
  return s != nullptr ? s->getData() : nullptr;
}
unsigned long CSegSamplesSet::getBlockLen(int number) const {
  const CSegSamples* s = getSegSamples(number);
  return s != nullptr ? s->getBlockLen() : 0;
}

void CSegSamplesSet::createUncoPool() {
  // A pool already held is kept, even if SegmentThreads has changed since. The test for 0 or less
  // also keeps a negative count from turning into a huge size_t.
  if (m_pool != nullptr || SegmentThreads <= 0) return;
  try {
    m_pool = new ThreadPool(static_cast<size_t>(SegmentThreads));
  } catch (...) {
    // Failure is not reported, so the owner has to check getUncoPool for null before queuing.
    m_pool = nullptr;
  }
}
