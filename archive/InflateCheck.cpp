#include "InflateCheck.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace vdz::archive {

namespace {

constexpr unsigned kRootBits = 10;
constexpr unsigned kRootSize = 1u << kRootBits;
constexpr unsigned kMaxBits = 15;

// Table entries: the bits of the codeword and its extra bits together in bits 0-5 (so that
// the sum can be the shift count as it stands), the codeword length in bits 8-11, and in
// bits 16-31 what the codeword stands for: the literal byte, the base of a length or
// distance (so that the decoding loop adds the extra bits to it without a further lookup),
// or the symbol of the code length code. Bits 6 and 7 flag a literal and anything else than
// a literal, length or distance: the end of the block, a codeword longer than the root (to
// be decoded slowly), or one that the code does not hold.
constexpr std::uint32_t kLiteral = 1u << 6;
constexpr std::uint32_t kSpecial = 1u << 7;
constexpr std::uint32_t kEndValue = 256;
constexpr std::uint32_t kLong = kSpecial | (0xfffeu << 16);
constexpr std::uint32_t kInvalid = kSpecial | (0xffffu << 16);
constexpr int kNoSymbol = -1;
constexpr int kNoInput = -2;

// Length and distance symbols: base values and extra bits, as in the deflate format. The
// last two of each (length symbols 286 and 287, distance symbols 30 and 31) are never
// decoded under zlib's rules; under the fast decoder's they read as its tables give them.
const std::uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10,  11, 13, 15,
                                       17, 19,  23,  27,  31,  35,  43,  51,  59, 67, 83,
                                       99, 115, 131, 163, 195, 227, 258, 258, 258};
const std::uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
const std::uint16_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                     17,   25,   33,   49,    65,    97,    129,   193,
                                     257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                     4097, 6145, 8193, 12289, 16385, 24577, 24577, 24577};
const std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 13, 13};
// Order in which the code length code lengths are stored.
const std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// How far past its position a reader of input still arriving asks the feed to have filled:
// a decoder that catches up with the receive then waits once per step, not once per word.
constexpr std::size_t kFeedStep = std::size_t(64) << 10;

// Least significant bit first, as deflate packs its bits.
struct BitReader {
  const unsigned char* next;
  const unsigned char* end;  // of the input there is; of what has arrived, with a feed
  std::uint64_t bits = 0;
  unsigned count = 0;  // valid bits in bits (at most 63); the bits above them are zero or
                       // the input that follows
  // Input still arriving into start .. whole: end moves on as the feed answers, and whole
  // is cut back to end when the feed says that no more will come. Every decision taken
  // from end first makes sure that the whole input would give the same one, so that the
  // decode is that of the whole input. Without a feed, end is the whole end (whole unused).
  InflateFeed* feed = nullptr;
  const unsigned char* start = nullptr;
  const unsigned char* whole = nullptr;

  // True when need bytes from next on are there; with a feed, once it has been waited for.
  bool have(std::size_t need) {
    return static_cast<std::size_t>(end - next) >= need || (feed != nullptr && arrive(need));
  }
  // Waits for need bytes past next, asking for a step more where the input goes on that far.
  [[gnu::noinline]] bool arrive(std::size_t need) {
    if (end != whole) {
      const std::size_t total = static_cast<std::size_t>(whole - start);
      const std::size_t want =
          std::min(total, static_cast<std::size_t>(next - start) + std::max(need, kFeedStep));
      // An answer is never taken below the bytes already read, nor past the input.
      const std::size_t got =
          std::min(total, std::max(feed->waitFor(want), static_cast<std::size_t>(end - start)));
      end = start + got;
      if (got < want) whole = end;  // no more will come: the input ends here
    }
    return static_cast<std::size_t>(end - next) >= need;
  }

  void refill() {
    // The feed is asked only where the input there is runs short of a word.
    if (end - next >= 8 || (feed != nullptr && arrive(8))) {
      std::uint64_t word;
      std::memcpy(&word, next, 8);  // little-endian machine
      bits |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 55 && next < end) {
      bits |= static_cast<std::uint64_t>(*next++) << count;
      count += 8;
    }
  }
  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  // n bits into *value; false when the input ends first.
  bool take(unsigned n, std::uint32_t* value) {
    if (count < n) refill();
    if (count < n) return false;
    *value = peek(n);
    drop(n);
    return true;
  }
  // Drops the bits up to the next byte and gives the buffered whole bytes back to the input.
  void toByte() {
    drop(count & 7);
    next -= count >> 3;
    bits = 0;
    count = 0;
  }
  std::size_t bytesLeft() const { return static_cast<std::size_t>(end - next) + (count >> 3); }
};

enum class CodeKind { Lengths, Literals, Distances };

unsigned valueOf(std::uint32_t entry) { return entry >> 16; }
unsigned codeBitsOf(std::uint32_t entry) { return (entry >> 8) & 15; }
unsigned extraBitsOf(std::uint32_t entry) { return (entry & 63) - codeBitsOf(entry); }
bool isEnd(std::uint32_t entry) { return (entry & kSpecial) && valueOf(entry) == kEndValue; }

// The value of the extra bits behind the codeword of entry at the start of bits. Both
// shift counts are within 0-63, which the machine's shifts take as they stand.
unsigned extraOf(std::uint32_t entry, std::uint64_t bits) {
  return static_cast<unsigned>((bits & ((std::uint64_t{1} << (entry & 63)) - 1)) >>
                               ((entry >> 8) & 63));
}

// The entry of symbol sym of the code, with a codeword of len bits. Symbols from limit on are
// ones that the code does not hold (the fixed code's last two lengths and distances under
// zlib's rules).
std::uint32_t entryFor(CodeKind kind, unsigned sym, unsigned len, unsigned limit) {
  if (sym >= limit) return kInvalid;
  if (kind == CodeKind::Literals) {
    if (sym < 256) return len | kLiteral | (len << 8) | (sym << 16);
    if (sym == 256) return len | kSpecial | (len << 8) | (kEndValue << 16);
    return (len + kLengthExtra[sym - 257]) | (len << 8) |
           (static_cast<std::uint32_t>(kLengthBase[sym - 257]) << 16);
  }
  if (kind == CodeKind::Distances)
    return (len + kDistExtra[sym]) | (len << 8) |
           (static_cast<std::uint32_t>(kDistBase[sym]) << 16);
  return len | (len << 8) | (sym << 16);
}

// Bit reversal of the bytes, for codewords: deflate sends them most significant bit first.
struct Reversed {
  std::uint8_t byte[256] = {};
  constexpr Reversed() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
      byte[i] = static_cast<std::uint8_t>(r);
    }
  }
  constexpr unsigned operator()(unsigned code, unsigned len) const {
    return ((static_cast<unsigned>(byte[code & 0xff]) << 8) | byte[(code >> 8) & 0xff]) >>
           (16 - len);
  }
};
constexpr Reversed reversed;

// A canonical prefix code built under zlib's rules, with a root table for short codewords.
struct Code {
  std::uint16_t counts[kMaxBits + 1];
  std::uint16_t symbols[288];
  std::uint32_t root[kRootSize];
  CodeKind kind = CodeKind::Lengths;
  unsigned limit = 288;

  // False where zlib's table builder refuses the lengths: an oversubscribed set, or an
  // incomplete one other than a single one-bit codeword of the literal or distance code.
  // An empty code length code is refused too (zlib then reads only zero lengths and stops
  // at the missing end-of-block code). Under the fast decoder's rules (lenient) any code
  // may be empty (every codeword then reads as symbol 0 of one bit) or hold one one-bit
  // codeword (both one-bit codewords then read as its symbol). Symbols from firstRefused
  // on read as codewords the code does not hold.
  bool build(const std::uint8_t* lengths, unsigned n, CodeKind codeKind, bool lenient = false,
             unsigned firstRefused = 288) {
    kind = codeKind;
    limit = firstRefused;
    std::memset(counts, 0, sizeof counts);
    for (unsigned s = 0; s < n; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    unsigned longest = kMaxBits;
    while (longest > 0 && counts[longest] == 0) --longest;
    if (lenient && (longest == 0 || (longest == 1 && counts[1] == 1))) {
      unsigned sym = 0;
      while (longest == 1 && lengths[sym] == 0) ++sym;
      const std::uint32_t entry = entryFor(kind, sym, 1, limit);
      for (std::uint32_t& e : root) e = entry;  // the slow road is never taken
      return true;
    }
    if (longest == 0 && kind != CodeKind::Distances) return false;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - counts[len];
      if (left < 0) return false;
    }
    if (left > 0 && longest > 0 && (lenient || kind == CodeKind::Lengths || longest != 1))
      return false;
    // A complete code writes every root entry below; only an incomplete one leaves some.
    if (left > 0)
      for (std::uint32_t& e : root) e = kInvalid;
    if (longest == 0) return true;
    std::uint16_t offsets[kMaxBits + 2];
    offsets[1] = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + counts[len];
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    // Codewords in canonical order.
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      for (unsigned k = 0; k < counts[len]; ++k, ++code, ++index) {
        const unsigned bits = reversed(code, len);
        if (len <= kRootBits) {
          const std::uint32_t entry = entryFor(kind, symbols[index], len, limit);
          for (unsigned i = bits; i < kRootSize; i += 1u << len) root[i] = entry;
        } else {
          root[bits & (kRootSize - 1)] = kLong;
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The entry of the next symbol, its codeword (not its extra bits) taken from the input;
  // kNoSymbol for a codeword the code does not hold, kNoInput when the input ends inside
  // the codeword.
  std::int64_t decode(BitReader& in) const {
    if (in.count < kMaxBits) in.refill();
    const std::uint32_t e = root[in.peek(kRootBits)];
    if (e == kInvalid) return kNoSymbol;
    if (e != kLong) {
      const unsigned len = codeBitsOf(e);
      if (len > in.count) return kNoInput;
      in.drop(len);
      return e;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((in.bits >> (len - 1)) & 1u);
      const int c = counts[len];
      if (code - first < c) {
        if (len > in.count) return kNoInput;
        const unsigned sym = symbols[index + code - first];
        if (sym >= limit) return kNoSymbol;
        in.drop(len);
        return entryFor(kind, sym, len, limit);
      }
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return kNoSymbol;
  }
};

struct Codes {
  Code literals;
  Code distances;
};

// The fixed codes as zlib builds them, once: its tables hold lengths 286 and 287 and
// distances 30 and 31 as invalid codes. The fast decoder reads them as the length and
// distance tables above give them (lenient).
const Codes& fixedCodes(bool lenient) {
  static const auto make = [](bool relaxed) {
    std::uint8_t lengths[288];
    unsigned s = 0;
    for (; s < 144; ++s) lengths[s] = 8;
    for (; s < 256; ++s) lengths[s] = 9;
    for (; s < 280; ++s) lengths[s] = 7;
    for (; s < 288; ++s) lengths[s] = 8;
    std::uint8_t distances[32];
    std::memset(distances, 5, sizeof distances);
    Codes c;
    c.literals.build(lengths, 288, CodeKind::Literals, false, relaxed ? 288 : 286);
    c.distances.build(distances, 32, CodeKind::Distances, false, relaxed ? 32 : 30);
    return c;
  };
  static const Codes strict = make(false);
  static const Codes relaxed = make(true);
  return lenient ? relaxed : strict;
}

// lenient: the fast decoder's header limits (288 and 32 codes), its incomplete codes and
// its repeat of code lengths past their count.
bool readDynamic(BitReader& in, Codes* c, bool lenient) {
  std::uint32_t nlen, ndist, ncode;
  if (!in.take(5, &nlen) || !in.take(5, &ndist) || !in.take(4, &ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (!lenient && (nlen > 286 || ndist > 30)) return false;
  std::uint8_t lengths[320] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    std::uint32_t v;
    if (!in.take(3, &v)) return false;
    lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  Code pre;
  if (!pre.build(lengths, 19, CodeKind::Lengths, lenient)) return false;
  std::memset(lengths, 0, sizeof lengths);
  const unsigned total = nlen + ndist;
  unsigned have = 0;
  while (have < total) {
    const std::int64_t e = pre.decode(in);
    if (e < 0) return false;
    const unsigned sym = valueOf(static_cast<std::uint32_t>(e));
    if (sym < 16) {
      lengths[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t extra;
    unsigned copies;
    if (sym == 16) {
      if (have == 0 || !in.take(2, &extra)) return false;
      value = lengths[have - 1];
      copies = 3 + extra;
    } else if (sym == 17) {
      if (!in.take(3, &extra)) return false;
      copies = 3 + extra;
    } else {
      if (!in.take(7, &extra)) return false;
      copies = 11 + extra;
    }
    if (have + copies > total) {
      if (!lenient) return false;
      copies = total - have;  // the fast decoder drops the surplus
    }
    while (copies--) lengths[have++] = value;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return c->literals.build(lengths, nlen, CodeKind::Literals, lenient) &&
         c->distances.build(lengths + nlen, ndist, CodeKind::Distances, lenient);
}

// Room a round of the fast decoding loop may write: three literals, or a match of at most
// 258 bytes copied in words of eight that may run seven bytes past its end.
constexpr std::size_t kFastRoom = 258 + 8;

// A match reaching distance back from out: before the start of the output it is a fault;
// a walk that starts inside the stream (reach given) does not know the output before it
// and records how far back beyond its own output the match reached.
bool reaches(std::uint64_t distance, std::uint64_t out, std::uint64_t* reach) {
  if (distance <= out) return true;
  if (reach == nullptr) return false;
  if (distance - out > *reach) *reach = distance - out;
  return true;
}

// What the walk keeps of the decoded symbols: their count.
struct Count {
  std::uint64_t out;
  std::uint64_t* reach;

  bool roomy() const { return true; }
  void literal(unsigned) { ++out; }
  bool literalChecked(unsigned) {
    ++out;
    return true;
  }
  bool match(std::uint64_t distance, unsigned length, bool) {
    if (distance > out && !reaches(distance, out, reach)) return false;
    out += length;
    return true;
  }
  bool stored(const unsigned char*, unsigned length) {
    out += length;
    return true;
  }
};

// Copies a match of length bytes from distance back (checked by the caller). wide: the room
// past the match's end holds seven more bytes that may be written; roomy: the room holds
// kFastRoom bytes.
inline void copyMatch(unsigned char* to, std::size_t distance, unsigned length, bool wide,
                      bool roomy) {
  const unsigned char* from = to - distance;
  if (wide) {
    const unsigned char* const stop = to + length;
    std::uint64_t word;
    if (distance >= 8) {
      // Each word reads only bytes written before it: the distance is at least a word. Most
      // matches are short: their first words go without a test on the length.
      unsigned i = 0;
      if (roomy) {
        for (; i < 24; i += 8) {
          std::memcpy(&word, from + i, 8);
          std::memcpy(to + i, &word, 8);
        }
      }
      for (; i < length; i += 8) {
        std::memcpy(&word, from + i, 8);
        std::memcpy(to + i, &word, 8);
      }
    } else if (distance == 1) {
      word = from[0] * std::uint64_t{0x0101010101010101};
      for (; to < stop; to += 8) std::memcpy(to, &word, 8);
    } else {
      // A word from distance back is right in its first distance bytes (those were written
      // before it), and the next word starts there: each step makes distance bytes.
      for (; to < stop; to += distance, from += distance) {
        std::memcpy(&word, from, 8);
        std::memcpy(to, &word, 8);
      }
    }
    return;
  }
  for (unsigned i = 0; i < length; ++i) to[i] = from[i];
}

// The decoded bytes themselves, written into the room start .. end.
struct Write {
  unsigned char* start;
  unsigned char* next;
  unsigned char* end;

  bool roomy() const { return static_cast<std::size_t>(end - next) >= kFastRoom; }
  void literal(unsigned sym) { *next++ = static_cast<unsigned char>(sym); }
  bool literalChecked(unsigned sym) {
    if (next == end) return false;
    literal(sym);
    return true;
  }
  // fast: the room holds kFastRoom bytes.
  bool match(std::uint64_t distance, unsigned length, bool fast) {
    const std::size_t room = static_cast<std::size_t>(end - next);
    if (distance > static_cast<std::uint64_t>(next - start) || (!fast && length > room))
      return false;
    copyMatch(next, static_cast<std::size_t>(distance), length, fast || room >= length + 7, fast);
    next += length;
    return true;
  }
  bool stored(const unsigned char* from, unsigned length) {
    if (static_cast<std::size_t>(end - next) < length) return false;
    if (length > 0) std::memcpy(next, from, length);
    next += length;
    return true;
  }
};

// The rest of a match whose length is known: its distance code and extra bits.
template <typename Sink>
bool decodeDistance(BitReader& in, const Code& distances, unsigned length, Sink& sink, bool fast) {
  const std::int64_t d = distances.decode(in);
  std::uint32_t extra;
  if (d < 0 || !in.take(extraBitsOf(static_cast<std::uint32_t>(d)), &extra)) return false;
  return sink.match(valueOf(static_cast<std::uint32_t>(d)) + extra, length, fast);
}

// One symbol with every check on the input and the room: false on a fault or when the room
// is used up, *ended at the end-of-block.
template <typename Sink>
bool decodeSymbol(BitReader& in, const Codes& c, Sink& sink, bool* ended) {
  if (in.count < 48) in.refill();
  const std::int64_t found = c.literals.decode(in);
  if (found < 0) return false;
  const std::uint32_t e = static_cast<std::uint32_t>(found);
  *ended = isEnd(e);
  if (e & kLiteral) return sink.literalChecked(valueOf(e));
  if (*ended) return true;
  std::uint32_t extra;
  if (!in.take(extraBitsOf(e), &extra)) return false;
  return decodeDistance(in, c.distances, valueOf(e) + extra, sink, false);
}

// The symbols of one block up to its end-of-block code, into the sink. kFed: the input is
// still arriving (a loop of its own, so that the one over the whole input stays as it is).
template <typename Sink, bool kFed = false>
bool decodeBlock(BitReader& in, const Codes& c, Sink& sink) {
  constexpr std::uint64_t kMask = kRootSize - 1;
  const std::uint32_t* const literals = c.literals.root;
  const std::uint32_t* const distances = c.distances.root;
  bool ended = false;
  // While eight bytes of input and kFastRoom bytes of room are left, the bit buffer is
  // refilled after each round to at least 56 bits, all 64 of them input: room for three
  // literals or one match with root codewords and the lookup of the next codeword, so the
  // round needs no further checks on the input. That lookup is made before the refill and
  // the copy of a match, which then overlap with it. Longer or invalid codewords take the
  // careful road.
  //
  // Input still arriving: where the loop has reached the end of what has arrived, it waits
  // for more and goes on on the fast road, as it would on the whole input.
  while (!ended && (in.end - in.next >= 8 || (kFed && in.arrive(8))) && sink.roomy()) {
    std::uint64_t bits = in.bits;
    unsigned count = in.count;
    const unsigned char* next = in.next;
    const unsigned char* const stop = in.end - 8;
    Sink s = sink;  // kept in registers through the loop
    auto consume = [&](std::uint32_t entry) {
      bits >>= entry & 63;
      count -= entry & 63;
    };
    auto refill = [&] {
      std::uint64_t word;
      std::memcpy(&word, next, 8);  // little-endian machine
      bits |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
    };
    bool careful = false;
    refill();
    std::uint32_t e = literals[bits & kMask];
    for (;;) {
      if (e & kLiteral) {
        // Up to three literals, each test a branch of its own for the predictor.
        consume(e);
        s.literal(valueOf(e));
        e = literals[bits & kMask];
        if (e & kLiteral) {
          consume(e);
          s.literal(valueOf(e));
          e = literals[bits & kMask];
          if (e & kLiteral) {
            consume(e);
            s.literal(valueOf(e));
            e = literals[bits & kMask];
          }
        }
      } else if (e & kSpecial) {
        if (isEnd(e)) {
          consume(e);
          ended = true;
        } else {
          careful = true;
        }
        break;
      } else {
        const unsigned length = valueOf(e) + extraOf(e, bits);
        consume(e);
        const std::uint32_t d = distances[bits & kMask];
        if (d & kSpecial) {
          in.bits = bits;
          in.count = count;
          in.next = next;
          if (!decodeDistance(in, c.distances, length, s, true)) return false;
          bits = in.bits;
          count = in.count;
          next = in.next;
          if (next > stop || !s.roomy()) break;
          refill();
          e = literals[bits & kMask];
          continue;
        }
        const std::uint64_t distance = valueOf(d) + extraOf(d, bits);
        consume(d);
        e = literals[bits & kMask];
        if (!s.match(distance, length, true)) return false;
      }
      if (next > stop || !s.roomy()) break;
      refill();
    }
    in.bits = bits;
    in.count = count;
    in.next = next;
    sink = s;
    if (!careful) {
      if (kFed) continue;  // the loop's test waits for more input or finds its end
      break;
    }
    if (!decodeSymbol(in, c, sink, &ended)) return false;
  }
  while (!ended)
    if (!decodeSymbol(in, c, sink, &ended)) return false;
  return true;
}

template <typename Sink>
bool decodeStored(BitReader& in, Sink& sink) {
  in.toByte();
  if (!in.have(4)) return false;
  const unsigned length = in.next[0] | (in.next[1] << 8);
  const unsigned complement = in.next[2] | (in.next[3] << 8);
  if (length != (~complement & 0xffffu)) return false;
  in.next += 4;
  if (!in.have(length) || !sink.stored(in.next, length)) return false;
  in.next += length;
  return true;
}

// The walk's block and stored block: the count of decoded bytes goes on from *produced.
bool walkBlock(BitReader& in, const Codes& c, std::uint64_t* produced, std::uint64_t* reach) {
  Count k{*produced, reach};
  if (!decodeBlock(in, c, k)) return false;
  *produced = k.out;
  return true;
}

bool walkStored(BitReader& in, std::uint64_t* produced) {
  Count k{*produced, nullptr};
  if (!decodeStored(in, k)) return false;
  *produced = k.out;
  return true;
}

enum class Walked { End, Fault, Stopped };

// Blocks from the reader's position until the final one ends. atBlock(bit position counted
// from base) is asked before each block and stops the walk when it says so. reach as for
// walkBlock.
template <typename AtBlock>
Walked walkBlocks(BitReader& bits, const unsigned char* base, std::uint64_t* produced,
                  std::uint64_t* reach, bool lenient, AtBlock atBlock) {
  Codes dynamic;
  for (bool last = false; !last;) {
    const std::size_t position = static_cast<std::size_t>(bits.next - base) * 8 - bits.count;
    if (atBlock(position)) return Walked::Stopped;
    std::uint32_t head;
    if (!bits.take(3, &head)) return Walked::Fault;
    last = head & 1;
    switch (head >> 1) {
      case 0:
        if (!walkStored(bits, produced)) return Walked::Fault;
        break;
      case 1:
        if (!walkBlock(bits, fixedCodes(lenient), produced, reach)) return Walked::Fault;
        break;
      case 2:
        if (!readDynamic(bits, &dynamic, lenient) || !walkBlock(bits, dynamic, produced, reach))
          return Walked::Fault;
        break;
      default: return Walked::Fault;  // block type 3
    }
  }
  return Walked::End;
}

// A reader at a bit position of in[0 .. len).
BitReader readerAt(const unsigned char* in, std::size_t len, std::size_t bit) {
  BitReader r{in + bit / 8, in + len};
  r.refill();
  if (r.count < bit % 8) return BitReader{in + len, in + len};
  r.drop(static_cast<unsigned>(bit % 8));
  return r;
}

// The walk of a stream's second part. It looks from the middle on for a bit position where
// a dynamic block header reads and its first symbols walk without a fault, publishes that
// position, and walks from there to the end unless abandoned.
struct SecondPart {
  std::atomic<long long> from{-1};  // the block start it walks from; -2: none
  std::atomic<bool> abandon{false};
  Walked result = Walked::Fault;
  std::uint64_t produced = 0;
  std::uint64_t reach = 0;
  BitReader bits{nullptr, nullptr};

  void run(const unsigned char* in, std::size_t len) {
    Codes codes;
    for (std::size_t bit = len / 2 * 8, stop = len * 8; bit < stop; ++bit) {
      if ((bit & 1023) == 0 && abandon.load(std::memory_order_relaxed)) break;
      BitReader r = readerAt(in, len, bit);
      std::uint32_t head;
      if (!r.take(3, &head) || (head >> 1) != 2 || !readDynamic(r, &codes, false)) continue;
      std::uint64_t far = 0;
      bool ok = true, ended = false;
      Count k{0, &far};
      for (int n = 0; n < 256 && ok && !ended; ++n) ok = decodeSymbol(r, codes, k, &ended);
      if (!ok) continue;
      bits = readerAt(in, len, bit);
      from.store(static_cast<long long>(bit), std::memory_order_release);
      result = walkBlocks(bits, in, &produced, &reach, false,
                          [this](std::size_t) { return abandon.load(std::memory_order_relaxed); });
      return;
    }
    from.store(-2, std::memory_order_release);
  }
};

}  // namespace

InflateWalk walkInflate(const unsigned char* in, std::size_t inLen, bool zlibWrapper,
                        std::size_t splitFrom, bool waitForSecond, InflateRules rules) {
  const bool lenient = rules == InflateRules::Lenient;
  if (lenient) splitFrom = SIZE_MAX;
  InflateWalk walk;
  if (in == nullptr) return walk;
  const unsigned char* start = in;
  if (zlibWrapper) {
    // Header: method 8, a window of at most 32 KiB, the check bits, no preset dictionary.
    if (inLen < 2) return walk;
    const unsigned cmf = in[0], flg = in[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20))
      return walk;
    in += 2;
    inLen -= 2;
  }
  BitReader bits{in, in + inLen};
  std::uint64_t produced = 0;
  Walked result;
  if (inLen >= splitFrom) {
    // The second half is walked from a likely block start on a thread of its own; the
    // walk from the start takes it over when it meets that block start exactly.
    SecondPart second;
    std::thread aside;
    try {
      aside = std::thread([&second, in, inLen] { second.run(in, inLen); });
    } catch (const std::system_error&) {
      second.abandon = true;
    }
    if (waitForSecond && aside.joinable())
      while (second.from.load(std::memory_order_acquire) == -1) std::this_thread::yield();
    result = walkBlocks(bits, in, &produced, nullptr, false, [&second](std::size_t position) {
      const long long from = second.from.load(std::memory_order_acquire);
      if (from >= 0 && position == static_cast<std::size_t>(from)) return true;
      if (from >= 0 && position > static_cast<std::size_t>(from)) second.abandon = true;
      return false;
    });
    if (result != Walked::Stopped) second.abandon = true;
    if (aside.joinable()) aside.join();
    if (result == Walked::Stopped) {
      // The second walk covered the rest; its matches may reach into the output before.
      if (second.result != Walked::End || second.reach > produced) return walk;
      produced += second.produced;
      bits = second.bits;
      result = Walked::End;
      walk.parts = 2;
    }
  } else {
    result = walkBlocks(bits, in, &produced, nullptr, lenient, [](std::size_t) { return false; });
  }
  if (result != Walked::End) return walk;
  bits.toByte();
  if (zlibWrapper) {
    if (bits.end - bits.next < 4) return walk;
    bits.next += 4;
  }
  walk.accepted = true;
  walk.produced = produced;
  walk.used = static_cast<std::size_t>(bits.next - start);
  return walk;
}

namespace {

// The blocks of raw deflate data from bits on, which starts at in.
template <bool kFed>
bool inflateRaw(BitReader& bits, const unsigned char* in, unsigned char* out, std::size_t capacity,
                std::size_t* produced, std::size_t* used) {
  unsigned char none = 0;
  unsigned char* const to = out != nullptr ? out : &none;
  Write o{to, to, to + capacity};
  Codes dynamic;
  for (bool last = false; !last;) {
    std::uint32_t head;
    if (!bits.take(3, &head)) return false;
    last = head & 1;
    switch (head >> 1) {
      case 0:
        if (!decodeStored(bits, o)) return false;
        break;
      case 1:
        if (!decodeBlock<Write, kFed>(bits, fixedCodes(false), o)) return false;
        break;
      case 2:
        if (!readDynamic(bits, &dynamic, false) || !decodeBlock<Write, kFed>(bits, dynamic, o))
          return false;
        break;
      default: return false;  // block type 3
    }
  }
  bits.toByte();
  *produced = static_cast<std::size_t>(o.next - o.start);
  *used = static_cast<std::size_t>(bits.next - in);
  return true;
}

// The decode compiled for every x86-64 machine, and once more with BMI2, whose shifts by a
// count in any register and whose bit field extraction shorten the decoding loop's chains of
// dependent instructions (a tenth less time on sample channels). Everything the decode
// calls is compiled into each of them.
template <bool kFed>
[[gnu::flatten]] bool inflateRawBaseline(BitReader& bits, const unsigned char* in,
                                         unsigned char* out, std::size_t capacity,
                                         std::size_t* produced, std::size_t* used) {
  return inflateRaw<kFed>(bits, in, out, capacity, produced, used);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VDZ_INFLATE_BMI2 1
template <bool kFed>
[[gnu::flatten, gnu::target("bmi2")]] bool inflateRawBmi2(BitReader& bits, const unsigned char* in,
                                                          unsigned char* out, std::size_t capacity,
                                                          std::size_t* produced,
                                                          std::size_t* used) {
  return inflateRaw<kFed>(bits, in, out, capacity, produced, used);
}
#endif

std::atomic<bool> baselineOnly{false};

bool bmi2Decode() {
#ifdef VDZ_INFLATE_BMI2
  static const bool has = __builtin_cpu_supports("bmi2");
  return has && !baselineOnly.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

template <bool kFed>
bool inflateRawHere(BitReader& bits, const unsigned char* in, unsigned char* out,
                    std::size_t capacity, std::size_t* produced, std::size_t* used) {
#ifdef VDZ_INFLATE_BMI2
  if (bmi2Decode()) return inflateRawBmi2<kFed>(bits, in, out, capacity, produced, used);
#endif
  return inflateRawBaseline<kFed>(bits, in, out, capacity, produced, used);
}

}  // namespace

bool decodesWithBmi2(bool allowed) {
  baselineOnly.store(!allowed, std::memory_order_relaxed);
  return bmi2Decode();
}

bool inflateRawZlibRules(const unsigned char* in, std::size_t inLen, unsigned char* out,
                         std::size_t capacity, std::size_t* produced, std::size_t* used) {
  if (in == nullptr || (out == nullptr && capacity > 0)) return false;
  BitReader bits{in, in + inLen};
  return inflateRawHere<false>(bits, in, out, capacity, produced, used);
}

bool inflateRawZlibRulesFed(const unsigned char* in, std::size_t inLen, InflateFeed& feed,
                            unsigned char* out, std::size_t capacity, std::size_t* produced,
                            std::size_t* used) {
  if (in == nullptr || (out == nullptr && capacity > 0)) return false;
  BitReader bits{in, in, 0, 0, &feed, in, in + inLen};  // nothing has arrived yet
  return inflateRawHere<true>(bits, in, out, capacity, produced, used);
}

}  // namespace vdz::archive
