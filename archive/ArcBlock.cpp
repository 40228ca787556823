/*
 * Holds one data buffer with its texts, lengths and CRC-32, and takes it from raw to compressed.
 * m_owned decides whether release() frees the buffer, so a path that replaces a held buffer
 * releases it first and then sets pointer and flag together. zlibCompress reads the raw bytes and
 * hands its output to adoptCompressed, which drops them.
 */
#include "ArcBlock.h"

#include <zlib.h>

#include <cstring>
#include <new>

// Running out of memory leaves an empty text instead of throwing, so setType and setMethod cannot
// fail part-way through a larger update.
void ArcBlock::assign(std::string* s, const char* text) {
  try {
    s->assign(text != nullptr ? text : "");
  } catch (...) {
    s->clear();
  }
}

void ArcBlock::setFields(const char* type, const char* method, bool compressed,
                         unsigned long dataLen, unsigned long compLen, unsigned int crc) {
  setType(type);
  setMethod(method);
  m_compressed = compressed;
  m_dataLen = dataLen;
  m_compLen = compLen;
  m_crc = crc;
}

int ArcBlock::setAll(const char* type, const char* method, bool compressed, unsigned long dataLen,
                     unsigned long compLen, const void* data, unsigned int crc) {
  // Copy first, so that a failed allocation leaves the block as it was.
  unsigned char* copy = nullptr;
  // A buffer the block already owns is kept; one it merely points at is copied, which makes the
  // block an owner.
  const bool keep = data != nullptr && data == m_data && m_owned;
  if (data != nullptr && !keep) {
    unsigned long n = compressed ? compLen : dataLen;
    copy = new (std::nothrow) unsigned char[n > 0 ? n : 1];
    if (copy == nullptr) return -1;
    if (n > 0) std::memcpy(copy, data, n);
  }
  setFields(type, method, compressed, dataLen, compLen, crc);
  if (copy != nullptr) {
    release();
    m_data = copy;
    m_owned = true;
  }
  return 0;
}

int ArcBlock::setAllRef(const char* type, const char* method, bool compressed,
                        unsigned long dataLen, unsigned long compLen, void* data,
                        unsigned int crc) {
  setFields(type, method, compressed, dataLen, compLen, crc);
  // Releasing an identical pointer would free the very buffer being adopted.
  if (data != nullptr && data != m_data) {
    release();
    m_data = static_cast<unsigned char*>(data);
  }
  if (data != nullptr) m_owned = true;
  return 0;
}

unsigned char* ArcBlock::createData(unsigned int size) {
  if (m_data == nullptr && size > 0) {
    m_data = new (std::nothrow) unsigned char[size];
    m_owned = m_data != nullptr;
    m_dataLen = m_data != nullptr ? size : 0;
  }
  return m_data;
}

void ArcBlock::release() {
  // The lengths stay as they were, so a later zlibCompress returns -1 unless m_dataLen is 0.
  if (m_owned) delete[] m_data;
  m_data = nullptr;
  m_owned = false;
}

int ArcBlock::setRaw(const char* type, unsigned long len, const void* data) {
  setType(type);
  setMethod("NONE");
  m_compressed = false;
  m_dataLen = len;
  m_compLen = 0;
  if (data != nullptr && data != m_data) {
    release();
    // Only read from, never written or freed: the caller keeps its buffer.
    m_data = static_cast<unsigned char*>(const_cast<void*>(data));
    m_owned = false;
  }
  return 0;
}

int ArcBlock::zlibCompress(int level) {
  if (m_data == nullptr && m_dataLen != 0) return -1;
  static const Bytef kEmpty = 0;
  const Bytef* src = m_data != nullptr ? m_data : &kEmpty;
  // Taken over the raw bytes now, because adoptCompressed may free them; it is updated even if
  // compression then fails.
  m_crc = static_cast<unsigned int>(crc32_z(crc32_z(0L, Z_NULL, 0), src, m_dataLen));
  uLong bound = compressBound(m_dataLen);
  unsigned char* buf = new (std::nothrow) unsigned char[bound];
  if (buf == nullptr) return Z_BUF_ERROR;
  // Passes the capacity in and receives the bytes written, so m_compLen can be smaller than the
  // allocation.
  uLongf zlen = bound;
  int rc = compress2(buf, &zlen, src, m_dataLen, level);
  if (rc != Z_OK) {
    delete[] buf;
    return rc;
  }
  adoptCompressed(buf, zlen, "ZLIB");
  return 0;
}

void ArcBlock::adoptCompressed(unsigned char* buf, unsigned long compLen, const char* method) {
  release();
  m_data = buf;
  m_owned = true;
  m_compressed = true;
  setMethod(method);
  m_compLen = compLen;
}
