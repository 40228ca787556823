/*
 * Manages one channel's parameter set and its single data block, and describes the block in the
 * parameters. The block is an untyped pointer whose real class is recorded in m_kind, so the
 * setBlock overloads change both together and the other methods switch on the kind before casting.
 * A null block goes with kind 0. Parameters can also stand alone, in which case the format is
 * worked out from them.
 */
#include "CArcData.h"

#include <new>

#include "CParamSet.h"

CArcData::~CArcData() {
  destroyBlock();
  delete m_params;
}

void CArcData::destroyBlock() {
  // Deleting through void* would run no destructor, so each kind is cast back to the class it was
  // stored as.
  switch (m_kind) {
    case 1: delete static_cast<CArcSamples*>(m_block); break;
    case 2: delete static_cast<CFrameSet*>(m_block); break;
    case 3: delete static_cast<CSegSamplesSet*>(m_block); break;
    default: break;
  }
  m_block = nullptr;
  m_kind = 0;
}

void CArcData::setParameters(CParamSet* params) {
  // Setting the held set again must not delete it, or m_params would dangle.
  if (params != m_params) delete m_params;
  m_params = params;
}

CParamSet* CArcData::createParameters() {
  if (m_params == nullptr) m_params = new (std::nothrow) CParamSet;
  return m_params;
}

void CArcData::deleteParameters() {
  delete m_params;
  m_params = nullptr;
}

// A caller replacing a block must deal with the old one itself, since the pointer is simply
// overwritten.
void CArcData::setBlock(CArcSamples* block) {
  m_block = block;
  m_kind = block != nullptr ? 1 : 0;
}

void CArcData::setBlock(CFrameSet* block) {
  m_block = block;
  m_kind = block != nullptr ? 2 : 0;
}

void CArcData::setBlock(CSegSamplesSet* block) {
  m_block = block;
  m_kind = block != nullptr ? 3 : 0;
}

CArcSamples* CArcData::createArcSamples() {
  CArcSamples* b = new (std::nothrow) CArcSamples;
  if (b != nullptr) setBlock(b);
  return b;
}

CFrameSet* CArcData::createFrameSet() {
  CFrameSet* b = new (std::nothrow) CFrameSet;
  if (b != nullptr) setBlock(b);
  return b;
}

CSegSamplesSet* CArcData::createSegSamplesSet() {
  CSegSamplesSet* b = new (std::nothrow) CSegSamplesSet;
  if (b != nullptr) setBlock(b);
  return b;
}

// Null also when a block of another kind is held, so callers can use this as a kind test.
CFrameSet* CArcData::getFrameSet() const {
  return m_kind == 2 ? static_cast<CFrameSet*>(m_block) : nullptr;
}

CSegSamplesSet* CArcData::getSegSamplesSet() const {
  return m_kind == 3 ? static_cast<CSegSamplesSet*>(m_block) : nullptr;
}

unsigned long CArcData::getDataLen() const {
  switch (m_kind) {
    case 1: return static_cast<CArcSamples*>(m_block)->getDataLen();
    case 2: return getFrameSet()->totalDataLength();
    case 3: return getSegSamplesSet()->totalDataLength();
    default: return 0;
  }
}

unsigned long CArcData::getCompLen() const {
  switch (m_kind) {
    case 1: return static_cast<CArcSamples*>(m_block)->getCompLen();
    case 2: return getFrameSet()->totalCompLength();
    case 3: return getSegSamplesSet()->totalCompLength();
    default: return 0;
  }
}

// A held block takes precedence over the parameters. Without one, "SampledFrame" 0 with "SegSize"
// 4096 gives 3, and with neither above 0 the answer is 1. Frames are tested first, so a set that
// meets both conditions counts as frames.
int CArcData::getArcFormat() const {
  if (m_block != nullptr) return m_kind;
  if (m_params == nullptr) return 0;
  int frames = 0;
  if (m_params->existParam("ImageType") != nullptr && m_params->GetParam("SampledFrame", &frames) &&
      frames > 0) {
    return 2;
  }
  long segSize = 0;
  if (m_params->GetParam("SegSize", &segSize) && segSize > 0) return 3;
  return 1;
}

bool CArcData::addSelfParameters() {
  try {
    return appendSelfParameters();
  } catch (...) {
    return false;  // the parameter list could not grow
  }
}

bool CArcData::appendSelfParameters() {
  CParamSet* p = createParameters();
  // The && chains stop at the first failure, and parameters appended before it stay in the set.
  if (p == nullptr || !p->AddParam("ChannelNumber", m_channel)) return false;
  switch (m_kind) {
    case 1: {
      // The length written is that of the raw data, even when the block is compressed.
      const CArcSamples* s = static_cast<CArcSamples*>(m_block);
      return p->AddParam("ImageType", s->getArcDataType()) &&
             p->AddParam("DataLength(byte)", s->getDataLen()) &&
             p->AddParam("CompressionMethod", s->getCompMethod()) &&
             p->AddParam("SampledFrame", 0) && p->AddParam("CRC32", s->getCRC32());
    }
    case 2: {
      const CFrameSet* f = getFrameSet();
      // The frame byte size is a 32-bit parameter: a frame too large for it is refused.
      const unsigned long long bytes =
          static_cast<unsigned long long>(f->getWidth()) * f->getHeight() *
          static_cast<unsigned long long>(SampleByteSize(f->getArcDataType()));
      // The 64-bit size is tested just before "FrameByteSize", so a wrapped value is not written.
      // At 65536 x 65536 with one byte per sample, bytes is 4294967296, one above the limit, while
      // getFrameByteSize would return 0.
      return p->AddParam("ImageType", f->getArcDataType()) &&
             p->AddParam("DataLength(byte)", f->totalDataLength()) &&
             p->AddParam("CompressionMethod", f->getCompMethod()) &&
             p->AddParam("SampledFrame", f->getFrameNum()) && bytes <= 0xffffffffULL &&
             p->AddParam("FrameByteSize", f->getFrameByteSize()) &&
             p->AddParam("AcquisitionWindowWidth", f->getWidth()) &&
             p->AddParam("AcquisitionWindowHeight", f->getHeight());
    }
    case 3: {
      const CSegSamplesSet* s = getSegSamplesSet();
      // "SampledFrame" 0 keeps getArcFormat from taking these parameters for frames, and a
      // positive "SegSize" then selects 3.
      return p->AddParam("ImageType", s->getArcDataType()) &&
             p->AddParam("DataLength(byte)", s->totalDataLength()) &&
             p->AddParam("CompressionMethod", s->getCompMethod()) &&
             p->AddParam("SampledFrame", 0) && p->AddParam("SegSize", s->getSamplesPerSegment()) &&
             p->AddParam("Segments", s->getSegSamplesNum());
    }
    default: return false;
  }
}
