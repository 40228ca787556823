// Shared pieces of the JPEG-LS tests: the CharLS oracle, image makers, a marker-segment
// builder and the seam into the encoder's coding parameters.
#ifndef VDZ_JLS_TEST_UTIL_H
#define VDZ_JLS_TEST_UTIL_H

#include <charls/charls.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CJPEG_LS.h"
#include "JPEG_LS_impl.h"

using Bytes = std::vector<uint8_t>;

// Sets coding parameters that no public call sets, after JLSEncoderParam.
class CJPEG_LSTestAccess {
 public:
  // JLSEncoderParam must run first, because the sample maximum is read back from m_alpha. Zero
  // thresholds go in as zero, and they are stored before set_derived runs, the reverse of the
  // order in prepare.
  static void set_near(CJPEG_LS& c, int near_, int t1 = 0, int t2 = 0, int t3 = 0, int reset = 64,
                       bool lse = false) {
    c.m_T1 = t1;
    c.m_T2 = t2;
    c.m_T3 = t3;
    c.m_RESET = reset;
    c.m_need_lse = lse ? 1 : 0;
    c.set_derived(c.m_alpha, near_);
  }
  // An interval of 0 turns restarts off, since the flag is derived from it.
  static void set_restart(CJPEG_LS& c, uint32_t interval) {
    c.m_need_restart = interval != 0;
    c.m_restart_interval = interval;
  }
  // The result comes back in t; the return value is a constant 0 and carries no status.
  static int thresholds(CJPEG_LS& c, int alpha, int near_, int t[3]) {
    c.set_thresholds(alpha, near_, &t[0], &t[1], &t[2]);
    return 0;
  }
  static const int* classmap(CJPEG_LS& c) { return c.m_classmap; }
  // Thresholds are stored after set_derived, so prepareLUTs sees exactly the given values, even
  // ones out of order or range.
  static int prepare(CJPEG_LS& c, int alpha, int near_, int t1, int t2, int t3) {
    c.set_derived(alpha, near_);
    c.m_T1 = t1;
    c.m_T2 = t2;
    c.m_T3 = t3;
    return c.prepareLUTs();
  }
  static int check(CJPEG_LS& c, const jpeg_ls& frame, const jpeg_ls& scan, int idx) {
    return c.check_compatibility(&frame, &scan, idx);
  }
  // The size of out is the capacity given to the codec, so a short vector provokes the full
  // condition. That flag is reported apart from the return value of write_n_bytes.
  static int write_n(CJPEG_LS& c, unsigned value, int n, std::vector<uint8_t>& out, bool* full) {
    c.encodeInitOutBuffer(out.data(), static_cast<int>(out.size()));
    const int r = c.write_n_bytes(value, n);
    *full = c.m_jlsFlag != 0;
    return r;
  }
  static int range(CJPEG_LS& c, int v, int lo, int hi) { return c.check_range(v, "x", lo, hi); }
  // Bits through the writer, flushed as at the end of a scan.
  static std::vector<uint8_t> write_bits(const std::vector<std::pair<unsigned, int>>& bits) {
    auto c = std::make_unique<CJPEG_LS>();
    // All the bits of one call, with the flush, have to fit in these 64 bytes.
    std::vector<uint8_t> out(64);
    c->encodeInitOutBuffer(out.data(), static_cast<int>(out.size()));
    c->bitoinit();
    for (const auto& b : bits) c->put_bits(b.first, b.second);
    // The flush must come before the count is read, or bits still waiting in the writer would be
    // missing from the result.
    c->bitoflush();
    out.resize(static_cast<size_t>(c->m_jlsBufferCnt));
    return out;
  }
};

inline std::unique_ptr<CJPEG_LS> new_codec() { return std::make_unique<CJPEG_LS>(); }

struct Image {
  int w = 0, h = 0, bits = 8, comps = 1;
  Bytes data;  // one byte a sample up to 8 bits, else two, low byte first; interleaved
  size_t sample_bytes() const { return bits > 8 ? 2 : 1; }
};

// The index counts samples, not bytes: at 12 bits, sample 3 is bytes 6 and 7, and 0x34 0x0A gives
// 0x0A34 = 2612.
inline int get_sample(const Image& im, size_t i) {
  return im.bits > 8 ? im.data[2 * i] | (im.data[2 * i + 1] << 8) : im.data[i];
}
inline void set_sample(Image& im, size_t i, int v) {
  if (im.bits > 8) {
    im.data[2 * i] = static_cast<uint8_t>(v);
    im.data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  } else {
    im.data[i] = static_cast<uint8_t>(v);
  }
}

enum class Content { constant, ramp, noise, checker, smooth_noise, one_component_differs };

// Equal arguments give equal pixels, as the generator is seeded on each call and drawn in a fixed
// order of row, column and component.
inline Image make_image(int w, int h, int bits, int comps, Content c, unsigned seed = 1) {
  Image im;
  im.w = w;
  im.h = h;
  im.bits = bits;
  im.comps = comps;
  // The cast comes first so that the whole product is computed in size_t rather than int.
  const size_t n = static_cast<size_t>(w) * h * comps;
  im.data.assign(n * im.sample_bytes(), 0);
  const int maxval = (1 << bits) - 1;
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k) {
        // Components of a pixel sit side by side: with w = 4 and comps = 3, x = 1, y = 2, k = 1
        // gives (2 * 4 + 1) * 3 + 1 = 28.
        const size_t i = (static_cast<size_t>(y) * w + x) * comps + k;
        int v = 0;
        switch (c) {
          case Content::constant: v = maxval / 3; break;
          // Wraps to 0 past the maximum, which puts sharp edges in the ramp: at 8 bits, x = 250, y
          // = 2, k = 0 gives 256 % 256 = 0.
          case Content::ramp: v = (x + 3 * y + 17 * k) % (maxval + 1); break;
          case Content::noise: v = static_cast<int>(rng() % (maxval + 1)); break;
          case Content::checker: v = ((x + y) & 1) ? maxval : 0; break;
          case Content::smooth_noise: {
            // The factor stays within 0.1 to 0.9, and the next line adds noise of -2 to 2. The
            // clamp matters at small depths: at 4 bits the base can be 1, and 1 - 2 is below zero.
            double f = (0.5 + 0.4 * std::sin(x * 0.05 + k) * std::cos(y * 0.03)) * maxval;
            v = static_cast<int>(f) + static_cast<int>(rng() % 5) - 2;
            v = v < 0 ? 0 : (v > maxval ? maxval : v);
            break;
          }
          case Content::one_component_differs:
            // Only the last component has spikes, at x = 3, 10, 17 and so on; a single-component
            // image gets them in its one component.
            v = (k == comps - 1 && x % 7 == 3) ? maxval : 5;
            break;
        }
        set_sample(im, i, v);
      }
  return im;
}

// For one component bits must be 8 to 16, as it indexes the table directly. With 3 or 4 components
// the depth is ignored.
inline const char* type_text(int bits, int comps) {
  static const char* grey[] = {"GRAY8",  "GRAY9",  "GRAY10", "GRAY11", "GRAY12",
                               "GRAY13", "GRAY14", "GRAY15", "GRAY16"};
  if (comps == 3) return "RGB";
  if (comps == 4) return "BGR0";
  return grey[bits - 8];
}

// ---------------------------------------------------------------- CharLS oracle

struct CharlsOptions {
  int near_ = 0;
  charls::interleave_mode mode = charls::interleave_mode::none;
  charls::jpegls_pc_parameters pc{};
  charls::encoding_options options = charls::encoding_options::none;
};

inline Bytes charls_encode(const Image& im, const CharlsOptions& o = {}) {
  charls::jpegls_encoder enc;
  enc.frame_info({static_cast<uint32_t>(im.w), static_cast<uint32_t>(im.h), im.bits, im.comps});
  // Image data is interleaved by sample, so a multi-component image left at the default mode is
  // encoded in sample mode; none takes effect for one component only.
  enc.interleave_mode(im.comps > 1 && o.mode == charls::interleave_mode::none
                          ? charls::interleave_mode::sample
                          : o.mode);
  enc.near_lossless(o.near_);
  enc.encoding_options(o.options);
  // A pc left all zero is not passed on, which leaves CharLS to its default parameters.
  if (o.pc.maximum_sample_value || o.pc.threshold1 || o.pc.reset_value)
    enc.preset_coding_parameters(o.pc);
  Bytes out(enc.estimated_destination_size() + 1024);
  enc.destination(out);
  const size_t n = enc.encode(im.data);
  out.resize(n);
  return out;
}

// Only for valid streams: CharLS before 3.0 can loop on damaged ones.
inline Bytes charls_decode(const Bytes& stream) {
  charls::jpegls_decoder dec;
  dec.source(stream);
  dec.read_header();
  // The size is known only once read_header has parsed the frame. CharLS reports errors by
  // throwing, so a bad stream does not return an empty result.
  Bytes out(dec.destination_size());
  dec.decode(out);
  return out;
}

// ---------------------------------------------------------------- our codec

inline int our_encode(const Image& im, Bytes& out, int near_ = 0) {
  auto c = new_codec();
  int r = c->JLSEncoderParam(im.w, im.h, type_text(im.bits, im.comps));
  if (r) return r;
  // This has to follow JLSEncoderParam, whose settings it overrides.
  if (near_) CJPEG_LSTestAccess::set_near(*c, near_);
  out.assign(im.data.size() * 2 + 1024, 0);
  int len = -1;
  r = c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(),
                    static_cast<int>(out.size()), &len);
  // A failed encode leaves out empty, while a failure in JLSEncoderParam returns earlier and
  // leaves it untouched.
  out.resize(r == 0 ? static_cast<size_t>(len) : 0);
  return r;
}

// Decodes with the input placed at the end of its own allocation and an exact output.
inline int our_decode(const Bytes& stream, Bytes& out, size_t cap, int* outLen = nullptr) {
  auto c = new_codec();
  // The spare byte goes in front, so the input ends exactly where the allocation does and a read
  // even one byte too far leaves it, where a memory checker can notice.
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size() + 1]);
  uint8_t* p = in.get() + 1;
  std::copy(stream.begin(), stream.end(), p);
  // The fill makes bytes the decoder never wrote recognisable. On failure out keeps all cap bytes,
  // so a test can inspect them.
  out.assign(cap, 0xEE);
  int len = -1;
  int r =
      c->JLSDecoder(p, static_cast<int>(stream.size()), out.data(), static_cast<int>(cap), &len);
  if (outLen) *outLen = len;
  if (r == 0) out.resize(static_cast<size_t>(len));
  return r;
}

// A file that cannot be opened yields an empty vector, not an error.
inline Bytes read_file(const std::string& name) {
  std::ifstream f(std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- segment builder

class JlsBuilder {
 public:
  // Keeps the low 8 bits only, so wider or negative values are cut silently.
  JlsBuilder& byte(int b) {
    b_.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  JlsBuilder& u16(int v) { return byte(v >> 8).byte(v & 0xFF); }
  JlsBuilder& marker(int code) { return byte(0xFF).byte(code); }
  JlsBuilder& soi() { return marker(0xD8); }
  JlsBuilder& eoi() { return marker(0xD9); }
  // A negative lf means the correct length, 8 + 3 * comps, or 17 for three components. Any other
  // lf changes just the length field, not the bytes that follow, which allows malformed segments.
  JlsBuilder& sof(int p, int rows, int cols, int comps, int lf = -1, int sampling = 0x11,
                  int first_id = 1) {
    marker(0xF7).u16(lf < 0 ? 8 + 3 * comps : lf).byte(p).u16(rows).u16(cols).byte(comps);
    for (int i = 0; i < comps; ++i) byte(first_id + i).byte(sampling).byte(0);
    return *this;
  }
  // Component ids run from 1 here, so they match sof only when its first_id is 1.
  JlsBuilder& sos(int comps, int near_ = 0, int ilv = 0, int pt = 0, int tm = 0) {
    marker(0xDA).u16(6 + 2 * comps).byte(comps);
    for (int i = 0; i < comps; ++i) byte(i + 1).byte(tm);
    return byte(near_).byte(ilv).byte(pt);
  }
  JlsBuilder& lse1(int maxval, int t1, int t2, int t3, int reset) {
    return marker(0xF8).u16(13).byte(1).u16(maxval).u16(t1).u16(t2).u16(t3).u16(reset);
  }
  // The length covers itself, the type, tid and wt (5 bytes) plus the entries, each written in wt
  // bytes, high byte first: 256 entries of 3 bytes give 773.
  JlsBuilder& lse2(int tid, int wt, const std::vector<unsigned>& entries) {
    marker(0xF8).u16(5 + wt * static_cast<int>(entries.size())).byte(2).byte(tid).byte(wt);
    for (unsigned e : entries)
      for (int k = wt - 1; k >= 0; --k) byte((e >> (8 * k)) & 0xFF);
    return *this;
  }
  // lr counts its own two bytes, leaving lr - 2 for the interval: 4 writes two bytes, 5 three and
  // 6 four. It must not exceed 6, as the shift would then reach the width of interval.
  JlsBuilder& dri(uint32_t interval, int lr = 4) {
    marker(0xDD).u16(lr);
    for (int k = lr - 3; k >= 0; --k) byte((interval >> (8 * k)) & 0xFF);
    return *this;
  }
  JlsBuilder& com(const std::string& text) {
    marker(0xFE).u16(2 + static_cast<int>(text.size()));
    for (char ch : text) byte(ch);
    return *this;
  }
  JlsBuilder& raw(const Bytes& b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// Scan data of a single-scan stream: the bytes after the SOS segment up to the final EOI.
inline Bytes scan_data(const Bytes& s) {
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    // Takes the first FF DA pair found without walking the segments, so earlier segments must not
    // contain that pair in their payload.
    if (s[i] == 0xFF && s[i + 1] == 0xDA) {
      // The length includes its own two bytes but not the marker. With one component, SOI and a
      // 13-byte SOF put the marker at 15; len is 8, so scan data starts at 15 + 2 + 8 = 25.
      const size_t len = (s[i + 2] << 8) | s[i + 3];
      // The last two bytes are dropped as the EOI without being checked, so the stream must end
      // right after it.
      return Bytes(s.begin() + static_cast<long>(i + 2 + len), s.end() - 2);
    }
  }
  return {};
}

// Header of a stream up to and including its SOS segment.
inline Bytes header_through_sos(const Bytes& s) {
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xDA) {
      const size_t len = (s[i + 2] << 8) | s[i + 3];
      // Cuts at the point where scan_data starts, so this header, that data and an EOI joined
      // together give the stream back.
      return Bytes(s.begin(), s.begin() + static_cast<long>(i + 2 + len));
    }
  }
  return {};
}

#endif
