// A plain run of samples of one channel, raw or zlib-compressed.
//
// The data may be owned by the block (freed with it, array new / delete[]) or only pointed
// at: the set-and-compress call points at the caller's buffer and, once compression
// succeeds, switches to its own compressed copy and never touches the caller's buffer
// again. Lengths are bytes. One thread at a time.
#ifndef VDZ_CARCSAMPLES_H
#define VDZ_CARCSAMPLES_H

#include "ArcBlock.h"
#include "vdz_export.h"

class VDZ_EXPORT CArcSamples {
 public:
  // zlib level of ZLIBcompress (-1: zlib's default).
  static int ZLIB_LEVEL;

  CArcSamples();
  ~CArcSamples();
  CArcSamples(const CArcSamples&) = delete;
  CArcSamples& operator=(const CArcSamples&) = delete;

  // Replace by a copy; null gives the empty text.
  void setArcDataType(const char* type);
  void setCompMethod(const char* method);
  // Stores every field; with data, copies compLen (compressed) or dataLen bytes into an
  // owned buffer (unless the block owns exactly that buffer). 0, or -1 when out of memory
  // (the block keeps its previous state).
  int setAll(const char* type, const char* method, bool compressed, unsigned long dataLen,
             unsigned long compLen, const void* data, unsigned int crc);
  // The same, adopting data (array new) as the block's own buffer.
  int setAllRef(const char* type, const char* method, bool compressed, unsigned long dataLen,
                unsigned long compLen, void* data, unsigned int crc);
  // A new owned buffer of size bytes when the block has no data (data length = size);
  // the existing data otherwise; null when out of memory.
  unsigned char* createSampleData(unsigned int size);
  void releaseSampleData();
  // The compressed length when compressed, else the data length.
  unsigned long getBlockLen() const { return m_block.blockLen(); }
  // 0 (also when already compressed), -1 (a length without data), -5 (out of memory) or
  // zlib's code (the block stays raw). Computes the CRC-32 of the raw data.
  int ZLIBcompress();
  // Points at the caller's data (type, method "NONE", length len) and compresses.
  int setAndZLIBCompress(const char* type, unsigned long len, const void* data);

  const char* getArcDataType() const { return m_block.m_type.c_str(); }
  const char* getCompMethod() const { return m_block.m_method.c_str(); }
  bool isCompressed() const { return m_block.m_compressed; }
  const unsigned char* getData() const { return m_block.m_data; }
  bool isOwned() const { return m_block.m_owned; }
  unsigned long getDataLen() const { return m_block.m_dataLen; }
  unsigned long getCompLen() const { return m_block.m_compLen; }
  unsigned int getCRC32() const { return m_block.m_crc; }

 private:
  ArcBlock m_block;
};

#endif
