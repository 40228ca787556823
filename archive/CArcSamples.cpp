/*
 * Wraps an ArcBlock as a channel's sample run, forwarding storage and ownership to it and adding a
 * zlib level shared by all instances.
 */
#include "CArcSamples.h"

int CArcSamples::ZLIB_LEVEL = -1;

CArcSamples::CArcSamples() = default;
CArcSamples::~CArcSamples() = default;

void CArcSamples::setArcDataType(const char* type) { m_block.setType(type); }
void CArcSamples::setCompMethod(const char* method) { m_block.setMethod(method); }

int CArcSamples::setAll(const char* type, const char* method, bool compressed,
                        unsigned long dataLen, unsigned long compLen, const void* data,
                        unsigned int crc) {
  return m_block.setAll(type, method, compressed, dataLen, compLen, data, crc);
}

int CArcSamples::setAllRef(const char* type, const char* method, bool compressed,
                           unsigned long dataLen, unsigned long compLen, void* data,
                           unsigned int crc) {
  return m_block.setAllRef(type, method, compressed, dataLen, compLen, data, crc);
}

unsigned char* CArcSamples::createSampleData(unsigned int size) { return m_block.createData(size); }

void CArcSamples::releaseSampleData() { m_block.release(); }

int CArcSamples::ZLIBcompress() {
  // Compressing again would wrap zlib data in zlib and replace the CRC of the raw samples.
  if (m_block.m_compressed) return 0;
  return m_block.zlibCompress(ZLIB_LEVEL);
}

int CArcSamples::setAndZLIBCompress(const char* type, unsigned long len, const void* data) {
  // setRaw clears the compressed flag, so ZLIBcompress does its work even on a block used before.
  // If that fails, the block still points at the caller's buffer, which must then outlive its use
  // here.
  m_block.setRaw(type, len, data);
  return ZLIBcompress();
}
