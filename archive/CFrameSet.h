// Image frames of one channel: CFrame is one frame (raw, zlib or JPEG-LS compressed),
// CFrameSet the channel's frames with their common type and size.
//
// Ownership of frame data as in CArcSamples.h. A set owns its frames. Frame numbers
// start at 1. One thread at a time.
#ifndef VDZ_CFRAMESET_H
#define VDZ_CFRAMESET_H

#include <vector>

#include "ArcBlock.h"
#include "vdz_export.h"

class VDZ_EXPORT CFrame {
 public:
  // zlib level of compress_zlib (-1: zlib's default).
  static int ZLIB_LEVEL;

  CFrame();
  ~CFrame();
  CFrame(const CFrame&) = delete;
  CFrame& operator=(const CFrame&) = delete;

  void setArcDataType(const char* type);
  void setCompMethod(const char* method);
  int setAll(int number, int width, int height, const char* type, const char* method,
             bool compressed, unsigned long dataLen, unsigned long compLen, const void* data,
             unsigned int crc);
  int setAllRef(int number, int width, int height, const char* type, const char* method,
                bool compressed, unsigned long dataLen, unsigned long compLen, void* data,
                unsigned int crc);
  unsigned char* createFrameData(unsigned int size);
  void releaseFrameData();
  unsigned long getBlockLen() const { return m_block.blockLen(); }
  // 0 when already compressed; with force zlib, else by the type's method: zlib,
  // JPEG-LS, or none (0, frame stays raw).
  int compress(bool force);
  // zlib (with CRC-32); -1 for a length without data, -5 out of memory, zlib's code.
  int compress_zlib();
  // JPEG-LS (no CRC-32); -1 when no codec, the frame is too large for it or out of
  // memory, else the codec's code. The frame stays raw on failure.
  int compress_jpegls();
  // Points at the caller's data (method "NONE") and compresses as compress(force).
  int setAndCompress(int number, int width, int height, const char* type, unsigned long len,
                     const void* data, bool force);

  int getFrameNumber() const { return m_number; }
  void setFrameNumber(int number) { m_number = number; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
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
  int m_number = 0;
  int m_width = 0;
  int m_height = 0;
};

class VDZ_EXPORT CFrameSet {
 public:
  CFrameSet();
  ~CFrameSet();
  CFrameSet(const CFrameSet&) = delete;
  CFrameSet& operator=(const CFrameSet&) = delete;

  // Type, size and the type's compression method.
  void setAll(const char* type, unsigned int width, unsigned int height);
  int getFrameNum() const { return static_cast<int>(m_frames.size()); }
  // Appends; a frame numbered 0 takes count + 1. True when the count grew (the set then
  // owns the frame).
  bool addFrame(CFrame* frame);
  // Numbers the frame and inserts it after every frame of a lower or equal number.
  bool addFrame(int number, CFrame* frame);
  CFrame* getFrame(int number) const;  // first of that number, or null
  CFrame* createFrame();               // appended as count + 1; null on failure
  CFrame* createFrame(int number);     // that frame, or a new one by number
  void deleteFrame(int number);
  unsigned long totalDataLength() const;
  unsigned long totalCompLength() const;
  // True when the frames hold exactly the numbers 1..count (an empty set too).
  bool containAll() const;
  unsigned long getDataLen(int number) const;
  const char* getImageType(int number) const;
  const char* getCompMethod(int number) const;
  const unsigned char* getBlockBuffer(int number) const;
  unsigned long getBlockLen(int number) const;
  int getFrameXSize(int number) const;
  int getFrameYSize(int number) const;
  // width x height x sample size, in 32-bit arithmetic.
  unsigned int getFrameByteSize() const;

  const char* getArcDataType() const { return m_type.c_str(); }
  const char* getCompMethod() const { return m_method; }
  unsigned int getWidth() const { return m_width; }
  unsigned int getHeight() const { return m_height; }

 private:
  std::string m_type;
  const char* m_method;
  unsigned int m_width = 0;
  unsigned int m_height = 0;
  std::vector<CFrame*> m_frames;
};

#endif
