// One channel as the archive keeps it: its number, its parameter set and one data block
// (a run of samples, a frame set or a segment set), with the rules that map an archive
// data type text to its compression method, sample size and frame file type.
//
// The channel owns its parameters and its block. One thread at a time.
#ifndef VDZ_CARCDATA_H
#define VDZ_CARCDATA_H

#include "CArcSamples.h"
#include "CFrameSet.h"
#include "CSegSamplesSet.h"
#include "vdz_export.h"

class CParamSet;

class VDZ_EXPORT CArcData {
 public:
  // Data-type rules ("INT16", "FLT64", "GRAY12", "YUY2", "BayerBG16", "RGB", ...; null
  // allowed). CompressMethod gives one of the static texts "ZLIB", "JPEG-LS", "NONE";
  // ArcFileType -1 or 0 "dat", 1 "jls", 2 "yuv", 3 "bay".
  static const char* CompressMethod(const char* type);
  static int SampleByteSize(const char* type);
  static int ArcFileType(const char* type);

  CArcData() = default;
  ~CArcData();
  CArcData(const CArcData&) = delete;
  CArcData& operator=(const CArcData&) = delete;

  int getChannelNumber() const { return m_channel; }
  void setChannelNumber(int channel) { m_channel = channel; }

  CParamSet* getParameters() const { return m_params; }
  void setParameters(CParamSet* params);  // takes ownership (the old set is destroyed)
  CParamSet* createParameters();          // the held set, or a new empty one; null on failure
  void deleteParameters();

  // Take ownership of the block; a block held before is neither destroyed nor returned.
  void setBlock(CArcSamples* block);
  void setBlock(CFrameSet* block);
  void setBlock(CSegSamplesSet* block);
  // A new empty block set as the block; null when out of memory (the old one stays).
  CArcSamples* createArcSamples();
  CFrameSet* createFrameSet();
  CSegSamplesSet* createSegSamplesSet();
  CFrameSet* getFrameSet() const;
  CSegSamplesSet* getSegSamplesSet() const;

  // Samples: their data or compressed length; sets: the totals; no block: 0.
  unsigned long getDataLen() const;
  unsigned long getCompLen() const;
  // 1 samples, 2 frames, 3 segments: the block's kind, or read from the parameters
  // ("ImageType" with "SampledFrame" > 0: 2; "SegSize" > 0: 3; else 1); 0 without both.
  int getArcFormat() const;
  bool isSimpleFormat() const { return getArcFormat() == 1; }
  bool isFrameFormat() const { return getArcFormat() == 2; }
  bool isSegmentFormat() const { return getArcFormat() == 3; }
  // Appends "ChannelNumber" and the block's describing parameters (creating the set when
  // absent); false as soon as one cannot be appended, without a block, or when a frame's
  // byte size does not fit 32 bits.
  bool addSelfParameters();

 private:
  void destroyBlock();
  bool appendSelfParameters();

  int m_channel = 1;
  CParamSet* m_params = nullptr;
  int m_kind = 0;  // 0 none, 1 samples, 2 frame set, 3 segment set
  void* m_block = nullptr;
};

#endif
