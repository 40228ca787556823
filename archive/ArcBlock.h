// The part that the three archive data blocks (samples, frame, segment) share: type and
// method texts, the data with its ownership, lengths and CRC-32, and the operations on
// them. Used as a member by CArcSamples, CFrame and CSegSamples; not exported, so all of
// it is private to those three.
#ifndef VDZ_ARCBLOCK_H
#define VDZ_ARCBLOCK_H

#include <string>

class ArcBlock {
  friend class CArcSamples;
  friend class CFrame;
  friend class CSegSamples;

  ArcBlock() = default;
  ~ArcBlock() { release(); }
  ArcBlock(const ArcBlock&) = delete;
  ArcBlock& operator=(const ArcBlock&) = delete;

  void setType(const char* type) { assign(&m_type, type); }
  void setMethod(const char* method) { assign(&m_method, method); }

  // Stores the fields; with data, copies compLen (compressed) or dataLen bytes into an
  // owned buffer, unless the block already owns exactly that buffer. -1 (nothing changed)
  // when out of memory.
  int setAll(const char* type, const char* method, bool compressed, unsigned long dataLen,
             unsigned long compLen, const void* data, unsigned int crc);
  // The same, adopting data (array-new allocated) as the block's own buffer.
  int setAllRef(const char* type, const char* method, bool compressed, unsigned long dataLen,
                unsigned long compLen, void* data, unsigned int crc);
  // An owned buffer of size bytes when the block has none (data length = size).
  unsigned char* createData(unsigned int size);
  void release();
  unsigned long blockLen() const { return m_compressed ? m_compLen : m_dataLen; }
  // Raw, method "NONE", data length len, pointing at data without owning it.
  int setRaw(const char* type, unsigned long len, const void* data);
  // zlib one-shot compression at level; 0, -1 (length without data), -5 (no memory) or
  // zlib's code. On success the block owns the compressed copy.
  int zlibCompress(int level);
  // Takes buf (array-new) as the owned compressed data.
  void adoptCompressed(unsigned char* buf, unsigned long compLen, const char* method);

  std::string m_type;
  std::string m_method;
  bool m_compressed = false;
  unsigned char* m_data = nullptr;
  bool m_owned = false;
  unsigned long m_dataLen = 0;
  unsigned long m_compLen = 0;
  unsigned int m_crc = 0;

  static void assign(std::string* s, const char* text);
  void setFields(const char* type, const char* method, bool compressed, unsigned long dataLen,
                 unsigned long compLen, unsigned int crc);
};

#endif
