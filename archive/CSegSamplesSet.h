// Segments of one channel: CSegSamples is one segment of samples (raw or zlib),
// CSegSamplesSet the channel's segments with their common type and size, and an optional
// pool of worker threads on which the owner decompresses segments.
//
// Ownership of segment data as in CArcSamples.h. A set owns its segments. Segment
// numbers start at 1. One thread at a time (tasks on the pool belong to the owner).
#ifndef VDZ_CSEGSAMPLESSET_H
#define VDZ_CSEGSAMPLESSET_H

#include <future>
#include <list>
#include <vector>

#include "ArcBlock.h"
#include "vdz_export.h"

class ThreadPool;

class VDZ_EXPORT CSegSamples {
 public:
  // zlib level of compress_zlib (-1: zlib's default).
  static int ZLIB_LEVEL;

  CSegSamples();
  virtual ~CSegSamples();
  CSegSamples(const CSegSamples&) = delete;
  CSegSamples& operator=(const CSegSamples&) = delete;

  void setArcDataType(const char* type);
  void setCompMethod(const char* method);
  // byte length = samples x SampleByteSize of the type.
  int setAll(int number, long samples, const char* type, const char* method, bool compressed,
             unsigned long dataLen, unsigned long compLen, const void* data, unsigned int crc);
  int setAllRef(int number, long samples, const char* type, const char* method, bool compressed,
                unsigned long dataLen, unsigned long compLen, void* data, unsigned int crc);
  unsigned char* createSegmentData(unsigned int size);
  void releaseSegmentData();
  unsigned long getBlockLen() const { return m_block.blockLen(); }
  // zlib when not compressed yet.
  int compress();
  int compress_zlib();
  int setAndCompress(int number, long samples, const char* type, unsigned long len,
                     const void* data);

  int getSegmentNumber() const { return m_number; }
  void setSegmentNumber(int number) { m_number = number; }
  long getSampleCount() const { return m_samples; }
  long getByteLength() const { return m_byteLength; }
  const char* getArcDataType() const { return m_block.m_type.c_str(); }
  const char* getCompMethod() const { return m_block.m_method.c_str(); }
  bool isCompressed() const { return m_block.m_compressed; }
  const unsigned char* getData() const { return m_block.m_data; }
  bool isOwned() const { return m_block.m_owned; }
  unsigned long getDataLen() const { return m_block.m_dataLen; }
  unsigned long getCompLen() const { return m_block.m_compLen; }
  unsigned int getCRC32() const { return m_block.m_crc; }

 private:
  void setCounts(int number, long samples, const char* type);

  ArcBlock m_block;
  int m_number = 0;
  long m_samples = 0;
  long m_byteLength = 0;
};

class VDZ_EXPORT CSegSamplesSet {
 public:
  // Workers of a decompression pool: set at load time to the hardware concurrency less
  // one when that exceeds 2, else 1.
  static int SegmentThreads;

  CSegSamplesSet();
  // Joins the decompression pool (every queued task runs to its end) before the
  // segments are destroyed.
  ~CSegSamplesSet();
  CSegSamplesSet(const CSegSamplesSet&) = delete;
  CSegSamplesSet& operator=(const CSegSamplesSet&) = delete;

  // Type, samples per segment and the type's method; returns the bytes per segment.
  long setAll(const char* type, long samplesPerSegment);
  int getSegSamplesNum() const { return static_cast<int>(m_segments.size()); }
  bool addSegSamples(CSegSamples* segment);
  bool addSegSamples(int number, CSegSamples* segment);
  CSegSamples* getSegSamples(int number) const;
  CSegSamples* createSegSamples();
  CSegSamples* createSegSamples(int number);
  void deleteSegSamples(int number);
  unsigned long totalDataLength() const;
  unsigned long totalCompLength() const;
  bool containAll() const;
  unsigned long getDataLen(int number) const;
  const char* getImageType(int number) const;
  const char* getCompMethod(int number) const;
  const unsigned char* getBlockBuffer(int number) const;
  unsigned long getBlockLen(int number) const;
  // Creates the decompression pool of SegmentThreads workers when none is held and
  // SegmentThreads is above 0.
  void createUncoPool();
  // The pool (null until created) and the futures of the tasks the owner queued on it.
  ThreadPool* getUncoPool() const { return m_pool; }
  std::list<std::future<int>>& getFutures() { return m_futures; }

  const char* getArcDataType() const { return m_type.c_str(); }
  const char* getCompMethod() const { return m_method; }
  long getSamplesPerSegment() const { return m_samplesPerSegment; }
  long getBytesPerSegment() const { return m_bytesPerSegment; }

 private:
  std::string m_type;
  const char* m_method;
  long m_samplesPerSegment = 0;
  long m_bytesPerSegment = 0;
  std::vector<CSegSamples*> m_segments;
  std::list<std::future<int>> m_futures;
  ThreadPool* m_pool = nullptr;
};

#endif
