/*
 * Stores image frames, compresses them by the method their type calls for, and keeps them in
 * numbered sets. A frame leaves buffer ownership to its ArcBlock and adds number and size, which
 * the JPEG-LS codec needs. The set delegates ordering, lookup and destruction to the NumberedItems
 * helper, and its per-number getters go through getFrame. The set's own type and size are separate
 * from those of its frames and are not checked against them here.
 */
#include "CFrameSet.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "CArcData.h"
#include "JlsEncoderSeam.h"
#include "NumberedItems.h"

int CFrame::ZLIB_LEVEL = -1;

using Frames =
    vdz::archive::NumberedItems<CFrame, &CFrame::getFrameNumber, &CFrame::setFrameNumber>;

CFrame::CFrame() = default;
CFrame::~CFrame() = default;

void CFrame::setArcDataType(const char* type) { m_block.setType(type); }
void CFrame::setCompMethod(const char* method) { m_block.setMethod(method); }

int CFrame::setAll(int number, int width, int height, const char* type, const char* method,
                   bool compressed, unsigned long dataLen, unsigned long compLen, const void* data,
                   unsigned int crc) {
  int rc = m_block.setAll(type, method, compressed, dataLen, compLen, data, crc);
  // Number and size change only once the block has accepted the data, so running out of memory
  // leaves the whole frame as it was.
  if (rc == 0) {
    m_number = number;
    m_width = width;
    m_height = height;
  }
  return rc;
}

int CFrame::setAllRef(int number, int width, int height, const char* type, const char* method,
                      bool compressed, unsigned long dataLen, unsigned long compLen, void* data,
                      unsigned int crc) {
  m_number = number;
  m_width = width;
  m_height = height;
  return m_block.setAllRef(type, method, compressed, dataLen, compLen, data, crc);
}

unsigned char* CFrame::createFrameData(unsigned int size) { return m_block.createData(size); }

void CFrame::releaseFrameData() { m_block.release(); }

// A result of 0 does not prove that the frame is compressed: a type whose method is "NONE" also
// gives 0. With force off, "INT16" goes to zlib and "GRAY12" to JPEG-LS; with force on, both go to
// zlib.
int CFrame::compress(bool force) {
  if (m_block.m_compressed) return 0;
  if (force) return compress_zlib();
  const char* method = CArcData::CompressMethod(m_block.m_type.c_str());
  if (std::strcmp(method, "ZLIB") == 0) return compress_zlib();
  if (std::strcmp(method, "JPEG-LS") == 0) return compress_jpegls();
  return 0;
}

int CFrame::compress_zlib() { return m_block.zlibCompress(ZLIB_LEVEL); }

int CFrame::compress_jpegls() {
  const unsigned long len = m_block.m_dataLen;
  if (m_block.m_data == nullptr && len != 0) return -1;
  // The codec takes int lengths: a frame whose output room would not fit one stays raw.
  if (len > static_cast<unsigned long>(INT_MAX)) return -1;
  // Leaves a fifth more than the input plus 1024 bytes: 1000000 bytes get 1201024. Computing in
  // double avoids integer overflow, so 1800000000 bytes give 2160001024, which is above INT_MAX
  // and is refused.
  const double room = static_cast<double>(len) * 1.2 + 1024;
  if (room > static_cast<double>(INT_MAX)) return -1;
  const int outSize = static_cast<int>(room);
  // The smart pointer frees the codec on every return below.
  std::unique_ptr<vdz::archive::JlsEncoder> codec(vdz::archive::newJlsEncoder());
  if (!codec) return -1;
  int rc = codec->param(m_width, m_height, m_block.m_type.c_str());
  if (rc != 0) return rc;
  unsigned char* out = new (std::nothrow) unsigned char[outSize];
  if (out == nullptr) return -1;
  int written = 0;
  rc = codec->encode(m_block.m_data, static_cast<int>(len), out, outSize, &written);
  // A count outside the buffer is treated as failure, since it would become m_compLen and mislead
  // readers of the data.
  if (rc == 0 && (written < 0 || written > outSize)) rc = -1;
  if (rc != 0) {
    // The block has not adopted this buffer yet, so it must be freed here.
    delete[] out;
    return rc;
  }
  // Comes after encoding because it may free the input. m_crc is left alone, so it does not
  // describe these bytes.
  m_block.adoptCompressed(out, static_cast<unsigned long>(written), "JPEG-LS");
  return 0;
}

int CFrame::setAndCompress(int number, int width, int height, const char* type, unsigned long len,
                           const void* data, bool force) {
  m_number = number;
  m_width = width;
  m_height = height;
  // Unless compression succeeds, the frame goes on pointing at the caller's data, so that buffer
  // must stay alive while the frame uses it. This includes a return of 0 for a type that is not
  // compressed.
  m_block.setRaw(type, len, data);
  return compress(force);
}

// ---------------------------------------------------------------------------------------

CFrameSet::CFrameSet() : m_type("INT8"), m_method(CArcData::CompressMethod(nullptr)) {}

CFrameSet::~CFrameSet() { Frames::destroyAll(&m_frames); }

void CFrameSet::setAll(const char* type, unsigned int width, unsigned int height) {
  try {
    m_type.assign(type != nullptr ? type : "");
  } catch (...) {
    m_type.clear();
  }
  m_width = width;
  m_height = height;
  // Points at a static text, so it needs no copy or release. A null type gives "NONE".
  m_method = CArcData::CompressMethod(type);
}

bool CFrameSet::addFrame(CFrame* frame) { return Frames::append(&m_frames, frame); }
bool CFrameSet::addFrame(int number, CFrame* frame) {
  return Frames::insert(&m_frames, number, frame);
}
CFrame* CFrameSet::getFrame(int number) const { return Frames::find(m_frames, number); }
CFrame* CFrameSet::createFrame() { return Frames::create(&m_frames); }
CFrame* CFrameSet::createFrame(int number) { return Frames::create(&m_frames, number); }
void CFrameSet::deleteFrame(int number) { Frames::erase(&m_frames, number); }
unsigned long CFrameSet::totalDataLength() const { return Frames::totalData(m_frames); }
unsigned long CFrameSet::totalCompLength() const { return Frames::totalComp(m_frames); }
bool CFrameSet::containAll() const { return Frames::containAll(m_frames); }

unsigned long CFrameSet::getDataLen(int number) const {
  // An unknown number gives 0, the same as a frame without data; use getFrame to tell them apart.
  // The getters below likewise fall back to an empty text, null or 0.
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getDataLen() : 0;
}
const char* CFrameSet::getImageType(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getArcDataType() : "";
}
const char* CFrameSet::getCompMethod(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getCompMethod() : "";
}
const unsigned char* CFrameSet::getBlockBuffer(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getData() : nullptr;
}
unsigned long CFrameSet::getBlockLen(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getBlockLen() : 0;
}
int CFrameSet::getFrameXSize(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getWidth() : 0;
}
int CFrameSet::getFrameYSize(int number) const {
  const CFrame* f = getFrame(number);
  return f != nullptr ? f->getHeight() : 0;
}

unsigned int CFrameSet::getFrameByteSize() const {
  // For "GRAY12" at 640 x 480 this is 640 * 480 * 2 = 614400. Larger products wrap, which is why
  // CArcData checks the size in 64 bits before storing it.
  return m_width * m_height * static_cast<unsigned int>(CArcData::SampleByteSize(m_type.c_str()));
}
