// Fuzz target: the one-shot inflate against zlib as the oracle. The one-pass decoder under
// zlib's rules accepts raw deflate data only where zlib decodes them to the same bytes and
// end. For any input and any room, CZipShot::ungz_l and CZipShot::ungz give zlib's code,
// length and bytes and
// uncompressOneShot does too, but for the one accepted difference: a zlib stream that zlib
// refuses, that the walk under the fast decoder's (lenient) rules reads whole and whose
// check value fits gives 0 and the fast decoder's bytes. None writes beyond the room. The
// walk that guards the fast road never accepts raw deflate data that zlib's inflate does
// not decode to the same end; the walk under the lenient rules accepts exactly the data the
// fast decoder reads, with the same length (so the lenient rules name every stream on
// which the two decoders differ); the walk split in two parts gives the verdict of the
// walk in one; and the one-pass decoder fed while its input arrives gives what it gives on
// the input that has arrived when the feed stops.
//
// Input: byte 0 chooses the form (bit 0: wrap the rest as raw deflate data into a zlib
// stream whose check value fits what a lenient decoder makes of it, so that the fast road
// is reached behind the check; bits 1-2: the room, the decoded length, one less, one more
// or bytes 1-2 x 16), the rest is the stream.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CZipShot.h"
#include "InflateCheck.h"
#include "OneShotInflate.h"
#include "RawDeflate.h"

namespace {

constexpr size_t kMaxOut = 256 << 10;
constexpr size_t kGuard = 16;

void check(bool ok) {
  if (!ok) std::abort();
}

// Room for what the oracles decode, made once.
char* scratch() {
  static std::vector<char> buffer(kMaxOut);
  return buffer.data();
}

// zlib's raw inflate with plenty of room: the decoded bytes and the input used, or false.
bool zlibRaw(const std::string& in, std::string* out, size_t* used) {
  z_stream s{};
  check(inflateInit2(&s, -MAX_WBITS) == Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(scratch());
  s.avail_out = static_cast<uInt>(kMaxOut);
  const int rc = inflate(&s, Z_FINISH);
  out->assign(scratch(), s.total_out);
  *used = s.total_in;
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

// What the fast decoder makes of raw deflate data and the input it used; false when it
// refuses them (or they decode to more than kMaxOut).
bool fast(const std::string& in, std::string* out, size_t* used) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t got = 0;
  *used = 0;
  if (libdeflate_deflate_decompress_ex(d, in.data(), in.size(), scratch(), kMaxOut, used, &got) !=
      LIBDEFLATE_SUCCESS) {
    out->clear();
    return false;
  }
  out->assign(scratch(), got);
  return true;
}

// What a lenient decoder makes of raw deflate data (empty when it refuses).
std::string lenient(const std::string& in) {
  std::string out;
  size_t used = 0;
  fast(in, &out, &used);
  return out;
}

struct Outcome {
  int rc;
  unsigned long len;
  std::string bytes;
};

template <typename F>
Outcome guarded(size_t room, F f) {
  std::vector<char> buf(room + kGuard, 'G');
  unsigned long len = room;
  const int rc = f(buf.data(), &len);
  for (size_t i = room; i < buf.size(); ++i) check(buf[i] == 'G');
  return {rc, len, std::string(buf.data(), len <= room ? len : room)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  const unsigned form = data[0];
  const size_t given = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8)) * 16;
  const std::string payload(reinterpret_cast<const char*>(data) + 3, size - 3);

  // The walk accepts raw deflate data only where zlib decodes it to the same end.
  std::string zout;
  size_t zused = 0;
  const bool zok = zlibRaw(payload, &zout, &zused);
  const vdz::archive::InflateWalk walk = vdz::archive::walkInflate(
      reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), false);
  if (walk.accepted && walk.produced <= kMaxOut) {
    check(zok);
    check(walk.produced == zout.size());
    check(walk.used == zused);
  }
  // Walked in two parts (second half on a thread of its own) the verdict is the same.
  const vdz::archive::InflateWalk split = vdz::archive::walkInflate(
      reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), false, 0, true);
  check(split.accepted == walk.accepted && split.produced == walk.produced &&
        split.used == walk.used);
  // The one-pass decoder under zlib's rules, with room for all zlib decodes.
  {
    static std::vector<unsigned char> room(kMaxOut);
    size_t got = 0, used = 0;
    const bool ok =
        vdz::archive::inflateRawZlibRules(reinterpret_cast<const unsigned char*>(payload.data()),
                                          payload.size(), room.data(), room.size(), &got, &used);
    if (ok)
      check(zok && got == zout.size() && used == zused &&
            std::memcmp(room.data(), zout.data(), got) == 0);
    // The loop compiled for every machine answers as the one this machine runs.
    if (vdz::archive::decodesWithBmi2(false) != vdz::archive::decodesWithBmi2(true)) {
      static std::vector<unsigned char> other(kMaxOut);
      size_t otherGot = 0, otherUsed = 0;
      vdz::archive::decodesWithBmi2(false);
      const bool otherOk = vdz::archive::inflateRawZlibRules(
          reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), other.data(),
          other.size(), &otherGot, &otherUsed);
      vdz::archive::decodesWithBmi2(true);
      check(otherOk == ok && (!ok || (otherGot == got && otherUsed == used &&
                                      std::memcmp(other.data(), room.data(), got) == 0)));
    }
  }
  // Fed while its input arrives, the one-pass decoder gives what it gives on the input up
  // to where the feed stops (bytes 1-2 choose where; past there the array holds garbage,
  // which a decoder reading ahead of the feed would decode), and on the whole input when
  // the feed goes to its end.
  {
    struct Feed : vdz::archive::InflateFeed {
      size_t stop = 0, answer = 0;
      size_t waitFor(size_t count) override {
        answer = std::max(answer, std::min(stop, count));
        return answer;
      }
    };
    static std::vector<unsigned char> whole(kMaxOut + kGuard), fed(kMaxOut + kGuard);
    const size_t stops[] = {given / 16 % (payload.size() + 1), payload.size()};
    for (size_t stop : stops) {
      std::vector<unsigned char> arriving(payload.begin(), payload.end());
      for (size_t i = stop; i < arriving.size(); ++i) arriving[i] ^= 0xa5;
      std::fill(whole.begin(), whole.end(), 'G');
      std::fill(fed.begin(), fed.end(), 'G');
      size_t wholeGot = 0, wholeUsed = 0, fedGot = 0, fedUsed = 0;
      const bool wholeOk =
          vdz::archive::inflateRawZlibRules(reinterpret_cast<const unsigned char*>(payload.data()),
                                            stop, whole.data(), kMaxOut, &wholeGot, &wholeUsed);
      Feed feed;
      feed.stop = stop;
      const bool fedOk = vdz::archive::inflateRawZlibRulesFed(
          arriving.data(), arriving.size(), feed, fed.data(), kMaxOut, &fedGot, &fedUsed);
      check(fedOk == wholeOk && fedGot == wholeGot && fedUsed == wholeUsed && fed == whole);
    }
  }
  // Under the lenient rules the walk accepts what the fast decoder reads, and only that.
  const vdz::archive::InflateWalk relaxed = vdz::archive::walkInflate(
      reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), false, SIZE_MAX,
      false, vdz::archive::InflateRules::Lenient);
  std::string fout;
  size_t fused = 0;
  const bool fok = fast(payload, &fout, &fused);
  if (fok) check(relaxed.accepted && relaxed.produced == fout.size() && relaxed.used == fused);
  if (relaxed.accepted && relaxed.produced <= kMaxOut) check(fok);
  if (walk.accepted) check(relaxed.accepted && relaxed.produced == walk.produced);

  std::string z = payload;
  std::string deflate = payload;
  if (form & 1) {
    const std::string decoded = zok ? zout : lenient(payload);
    const uLong a = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(decoded.data()),
                            static_cast<uInt>(decoded.size()));
    z = "\x78\x9c" + payload;
    for (int shift = 24; shift >= 0; shift -= 8)
      z.push_back(static_cast<char>((a >> shift) & 0xff));
  } else if (payload.size() > 2) {
    deflate = payload.substr(2);  // the same bytes as a zlib stream and, behind its header, raw
  }

  std::string decoded;
  size_t used = 0;
  const size_t decodedLength =
      zlibRaw(deflate, &decoded, &used) ? decoded.size() : lenient(deflate).size();
  size_t room = given;
  switch ((form >> 1) & 3) {
    case 0: room = decodedLength; break;
    case 1: room = decodedLength > 0 ? decodedLength - 1 : 0; break;
    case 2: room = decodedLength + 1; break;
    default: break;
  }

  const Outcome ours = guarded(room, [&](char* out, unsigned long* len) {
    return vdz::archive::uncompressOneShot(out, len, z.data(), z.size());
  });
  const Outcome oracle = guarded(room, [&](char* out, unsigned long* len) {
    return uncompress(reinterpret_cast<Bytef*>(out), len, reinterpret_cast<const Bytef*>(z.data()),
                      z.size());
  });
  if (oracle.rc != Z_OK && ours.rc == Z_OK) {
    // The accepted difference: zlib's rules refuse the stream, the lenient ones read it
    // whole into the room, and its check value fits those bytes.
    const auto* zb = reinterpret_cast<const unsigned char*>(z.data());
    const vdz::archive::InflateWalk strict = vdz::archive::walkInflate(zb, z.size(), true);
    const vdz::archive::InflateWalk loose = vdz::archive::walkInflate(
        zb, z.size(), true, SIZE_MAX, false, vdz::archive::InflateRules::Lenient);
    check(!strict.accepted && loose.accepted && loose.produced == ours.len && ours.len <= room);
    std::string innerOut;
    size_t innerUsed = 0;
    check(z.size() >= 2 && fast(z.substr(2), &innerOut, &innerUsed) && innerOut == ours.bytes);
    const uLong a =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(ours.bytes.data()),
                static_cast<uInt>(ours.bytes.size()));
    check(innerUsed + 6 <= z.size());
    const auto* t = zb + 2 + innerUsed;
    check(((uLong(t[0]) << 24) | (uLong(t[1]) << 16) | (uLong(t[2]) << 8) | uLong(t[3])) == a);
  } else {
    check(ours.rc == oracle.rc && ours.len == oracle.len && ours.bytes == oracle.bytes);
  }

  // The raw decoders report no length on failure; their bytes count on success only.
  auto sameRaw = [](const Outcome& a, const Outcome& b) {
    check(a.rc == b.rc && a.len == b.len);
    if (b.rc == Z_OK) check(a.bytes == b.bytes);
  };
  auto pieces = [&](bool fast) {
    return guarded(room, [&](char* out, unsigned long* len) {
      long l = static_cast<long>(*len);
      const int rc =
          fast ? CZipShot::ungz_l(out, &l, deflate.data(), static_cast<long>(deflate.size()))
               : vdz::archive::inflateRawPieces(out, &l, deflate.data(),
                                                static_cast<long>(deflate.size()), 0xffffffffUL);
      *len = static_cast<unsigned long>(l);
      return rc;
    });
  };
  sameRaw(pieces(true), pieces(false));
  auto once = [&](bool fast) {
    return guarded(room, [&](char* out, unsigned long* len) {
      return fast ? CZipShot::ungz(out, len, deflate.data(), static_cast<unsigned>(deflate.size()))
                  : vdz::archive::inflateRawOnce(out, len, deflate.data(),
                                                 static_cast<unsigned>(deflate.size()),
                                                 0xffffffffUL);
    });
  };
  sameRaw(once(true), once(false));
  return 0;
}
