// JPEG-LS (ITU-T T.87) codec between memory buffers.
//
// One object encodes one whole image into a JPEG-LS stream, or decodes one stream into the
// image's samples; create one object per operation and per thread (the object is large, about
// 130 KiB, so allocate it on the heap). No call throws; results are integer codes:
//   0 success, 1 bad size or image length, 2 the caller's output buffer is too small,
//   3 JLSEncoder without a preceding successful JLSEncoderParam, negative: refused (see below).
//
// Encoding: JLSEncoderParam(cols, rows, type) then JLSEncoder(in, inLen, out, outCap, &outLen).
// Each JLSEncoder needs its own JLSEncoderParam. The stream is lossless, with default coding
// parameters, and needs no more than about inLen * 1.2 + 1024 bytes.
//   type texts: "GRAY8" .. "GRAY16" (also "GREY"), three letters R, G, B in any order
//   (3 bytes a pixel), four letters R, G, B and A or 0 (4 bytes a pixel). Grey samples of 9 to
//   16 bits take two bytes, low byte first. A grey sample above 2^n - 1 is refused with
//   JLS_ERR_SAMPLE_RANGE (the image must then be kept some other way).
// Decoding: JLSDecoder(in, inLen, out, outCap, &outLen); one or two bytes a sample (two low
// byte first when the alphabet exceeds 256), components interleaved as they were encoded.
// JLSDecoderParam then reports the geometry. The environment variable JPEG_LS_MSGFILE names an
// optional file that receives progress and diagnostic lines.
#ifndef VDZ_CJPEG_LS_H
#define VDZ_CJPEG_LS_H

#include <cstdint>
#include <cstdio>

typedef uint16_t pixel;

// Refusal codes beyond the layered header and parameter codes.
enum {
  JLS_ERR_NOMEM = -1001,        // memory for line buffers, headers or tables not available
  JLS_ERR_TABLE_FILE = -117,    // mapping-table file with a table id above 5 or a bad width
  JLS_ERR_SAMPLE_RANGE = -118,  // grey sample above 2^n - 1 given to the encoder
  JLS_ERR_MAPPING = -2022,      // mapping table with two-byte samples, or a sample beyond it
};

// Header record of one frame or scan.
struct jpeg_ls {
  int columns, rows;
  int alp;  // alphabet size, MAXVAL + 1
  int comp;
  int _near;
  int color_mode;  // interleave mode
  int need_lse, need_table, need_restart;
  uint32_t restart_interval;
  int shift;  // point transform
  int T1, T2, T3, RES;
  int samplingx[6], samplingy[6];
  int comp_ids[6];
  int TID, MAXTAB, Wt;
  unsigned int* TABLE[6];
};

class CJPEG_LSTestAccess;

class CJPEG_LS {
 public:
  CJPEG_LS();
  virtual ~CJPEG_LS();
  CJPEG_LS(const CJPEG_LS&) = delete;
  CJPEG_LS& operator=(const CJPEG_LS&) = delete;

  int JLSEncoderParam(int cols, int rows, const char* type);
  int JLSEncoder(const unsigned char* in, int inLen, unsigned char* out, int outCap, int* outLen);
  int JLSDecoder(const unsigned char* in, int inLen, unsigned char* out, int outCap, int* outLen);
  void JLSDecoderParam(int* cols, int* rows, int* bpp, int* comps);

  static int check_image_type(const char* type);
  static int check_image_type(int bpp, int comps);
  static int bytesize_image_type(int code);

  // Reads and checks the headers of the stream set with decodeInitInBuffer, up to the scan;
  // the header bytes consumed or a negative code.
  int decode_initialize();
  void decodeInitInBuffer(const unsigned char* data, int size);

  static const int J[32];

 private:
  friend class CJPEG_LSTestAccess;
  enum { BUFSIZE = 16380, LUTMAX = 4501, CONTEXTS = 367 };

  // ---- object and buffers (JPEG_LS.cpp), drivers (JPEG_LS_encode.cpp, JPEG_LS_decode.cpp)
  void msg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void* safealloc(size_t size);
  void* safecalloc(size_t count, size_t size);
  jpeg_ls* free_jpeg_ls_header(jpeg_ls* h);
  void free_headers();
  int alloc_headers(int scans);
  static double get_utime();
  void encodeInitInBuffer(const unsigned char* data, int len, int slot = 0);
  void decodeInitOutBuffer(unsigned char* data, int cap, int slot = 0);
  int read_one_line(pixel* dst, int n, int slot = 0);
  int write_one_line(const pixel* src, int n, int slot = 0);
  int encode_initbuffers(int layout, int comps);
  int decode_initbuffers(int layout, int comps);
  int alloc_lines(int layout, int comps, pixel* (&lines)[2], pixel* (&clines)[6][2]);
  void free_lines(pixel* (&lines)[2], pixel* (&clines)[6][2]);
  void encode_freebuffers();
  void decode_freebuffers();
  int encode_closebuffers(int);
  void decode_closebuffers(int);
  void encode_swaplines();
  void encode_c_swaplines(int i);
  void decode_swaplines();
  void decode_c_swaplines(int i);
  void set_derived(int alpha, int near_);
  void zero_decoder_previous();
  void zero_encoder_previous();
  int encode_rows();
  int decode_rows();
  int expect_restart(uint32_t index);

  // ---- coding parameters and tables (JPEG_LS_params.cpp)
  void set_thresholds(int alpha, int near_, int* t1, int* t2, int* t3);
  int check_compatibility(const jpeg_ls* frame, const jpeg_ls* scan, int scanIndex);
  int prepareLUTs();
  int prepare_qtables(int alpha, int near_);
  void free_qtables();
  void init_stats(int range);
  void init_process_run(int);
  void close_process_run() {}

  // ---- stream buffer, bits, markers (JPEG_LS_stream.cpp), segments (JPEG_LS_markers.cpp)
  void encodeInitOutBuffer(unsigned char* data, int size);
  int putToJLSBuffer(int byte);
  int writeToJLSBuffer(const void* src, int size, int count);
  int readFromJLSBuffer(void* dst, int size, int count);
  void bitoinit();
  void flushbuff();
  void bitoflush();
  void bufiinit();
  int fillinbuff();
  void bitiinit();
  void bitiflush();
  void createzeroLUT();
  void unpadzeros();
  int read_n_bytes(int n);
  int seek_marker(int* marker);
  int read_marker(int* marker);
  int write_n_bytes(unsigned int value, int n);
  int write_2_bytes(int value) { return write_n_bytes(static_cast<unsigned>(value), 2); }
  int write_marker(int code) { return write_n_bytes(static_cast<unsigned>(code), 2); }
  static int read_n_bytes_std(FILE* f, int n);
  int check_range(int value, const char* name, int low, int high);
  int write_jpegls_frame(const jpeg_ls* h);
  int write_jpegls_scan(const jpeg_ls* h);
  int write_jpegls_extmarker(jpeg_ls* h, int id, const char* path);
  int write_jpegls_restartmarker(const jpeg_ls* h);
  int read_jpegls_frame(jpeg_ls* h);
  int read_jpegls_scan(jpeg_ls* h);
  int read_jpegls_extmarker(jpeg_ls* h);
  int read_jpegls_restartmarker(jpeg_ls* h);
  bool input_used_up() const;

  // hot bit I/O (JPEG_LS_impl.h)
  inline void put_bits(unsigned v, int n);
  inline void put_zeros(int n);
  inline void emit_byte();
  inline void put_golomb(int m, int k, int limit);
  inline int get_byte();
  inline void fill();
  inline void skip_bits(int n);
  inline unsigned get_bits(int n);
  inline int get_golomb(int k, int limit);

  // ---- scan coders (lossless: JPEG_LS_lossless_*.cpp, near-lossless: JPEG_LS_lossy_*.cpp)
  void lossless_doscanline(pixel* psl, pixel* sl, int no, int color);
  void lossless_doscanline_pixel(pixel* psl, pixel* sl, int samples);
  void lossless_regular_mode(int ctx, int sign, int px, pixel* x);
  void lossless_end_of_run(int ra, int rb, pixel* x, int ritype);
  void process_run(int runlen, int eoline, int color);
  int lossless_undoscanline(pixel* psl, pixel* sl, int no, int color);
  int lossless_undoscanline_pixel(pixel* psl, pixel* sl, int samples);
  int lossless_regular_mode_d(int ctx, int sign, int px);
  int lossless_end_of_run_d(int ra, int rb, int ritype);
  int process_run_dec(int remaining, int color);
  void lossy_doscanline(pixel* psl, pixel* sl, int no, int color);
  void lossy_doscanline_pixel(pixel* psl, pixel* sl, int samples);
  void lossy_regular_mode(int ctx, int sign, int px, pixel* x);
  void lossy_end_of_run(int ra, int rb, pixel* x, int ritype);
  int lossy_undoscanline(pixel* psl, pixel* sl, int no, int color);
  int lossy_undoscanline_pixel(pixel* psl, pixel* sl, int samples);
  int lossy_regular_mode_d(int ctx, int sign, int px);
  int lossy_end_of_run_d(int ra, int rb, int ritype);

  template <bool CL>
  inline int context_of(int d1, int d2, int d3) const;
  template <bool CL>
  inline bool pixel_contexts(const pixel* prev, const pixel* cur, int* ctx) const;
  template <bool NL>
  inline void enc_regular(int q, int sign, int px, pixel* x);
  template <bool NL>
  inline void enc_end_of_run(int ra, int rb, pixel* x, int ritype);
  template <bool NL>
  inline int dec_regular(int q, int sign, int px);
  template <bool NL>
  inline int dec_end_of_run(int ra, int rb, int ritype);
  template <bool NL, bool CL>
  void enc_line(pixel* psl, pixel* sl, int no, int color);
  template <bool NL, bool CL>
  void enc_line_pixel(pixel* psl, pixel* sl, int samples);
  template <bool NL, bool CL>
  int dec_line(pixel* psl, pixel* sl, int no, int color);
  template <bool NL, bool CL>
  int dec_line_pixel(pixel* psl, pixel* sl, int samples);

  // ---- state
  int m_type;
  bool m_encoderReady;  // a successful JLSEncoderParam not yet used by JLSEncoder
  pixel* m_pscanline;   // interleaved previous / current
  pixel* m_cscanline;
  pixel* m_c_pscanline[6];
  pixel* m_c_cscanline[6];
  pixel* m_encLine[2];
  pixel* m_encCLine[6][2];
  pixel* m_decLine[2];
  pixel* m_decCLine[6][2];
  jpeg_ls* m_head_frame;
  jpeg_ls* m_head_scan[6];
  FILE* m_msgfile;

  int m_columns, m_rows, m_components;
  int m_samplingx[6], m_samplingy[6];
  int m_c_columns[6], m_c_rows[6];
  int m_whose_max_size_columns, m_whose_max_size_rows;
  int m_number_of_scans;

  int m_color_mode;
  int m_need_lse, m_need_table, m_need_restart;
  uint32_t m_restart_interval;
  int m_multi;  // per-component line layout
  long m_marker_bytes;
  int m_shift;
  int m_lossy;
  int m_lutmax;
  int m_bpp16;
  const char* m_mappingtablefilename;
  int m_got_restart;

  int m_RESET;
  int m_alpha, m_ceil_half_alpha, m_highmask;
  int m_T3, m_T2, m_T1;
  int m_qdiv_near, m_beta, m_qbeta, m_ceil_half_qbeta, m_negNEAR, m_alpha1eps;
  int m_NEAR;
  int m_bpp, m_qbpp, m_limit, m_limit_reduce;
  int m_range;  // alphabet (lossless) or RANGE (near-lossless)

  int m_vLUT[3][2 * LUTMAX];
  int* m_lutp[3];  // m_vLUT[i] + half-width: indexed by the gradient
  int m_classmap[729];
  int* m_qdiv0;
  int* m_qdiv;
  int* m_qmul0;
  int* m_qmul;
  int m_N[CONTEXTS], m_A[CONTEXTS], m_B[CONTEXTS], m_C[CONTEXTS];
  int m_melcstate[6], m_melclen[6], m_melcorder[6];

  // bit I/O
  int m_fp;           // staging position
  int m_truebufsize;  // staging count
  unsigned char m_negbuff[4 + BUFSIZE];
  unsigned char* m_buff;  // m_negbuff + 4
  int m_foundeof;         // end-padding flag
  int m_eod;              // end-of-data state
  unsigned int m_reg;
  int m_bits;  // reader: bitioBits; writer: free positions
  unsigned char m_zeroLUT[256];

  // stream buffer
  unsigned char* m_jlsBuffer;
  const unsigned char* m_jlsIn;
  int m_jlsBufferSize, m_jlsBufferCnt;
  unsigned char m_jlsFlag;

  // image buffers
  unsigned char* m_imgBuffer[6];
  const unsigned char* m_imgIn[6];
  int m_imgBufferSize[6], m_imgBufferCnt[6];
  unsigned char m_imgFull[6];
};

#endif
