// Deflate decoding under zlib's inflate rules: a walk that writes no output and tells
// whether zlib would decode a stream to its end, and the one-pass decoder of raw deflate
// data built on the same decoding loop. The fast decoder accepts a few streams zlib
// refuses (symbols that zlib's tables mark invalid, header counts beyond its limits,
// codewords an incomplete code leaves unused); walked under the fast decoder's rules
// instead, the walk tells which streams those are, so that tests can name every stream on
// which the two decoders differ. Internal.
#ifndef VDZ_INFLATE_CHECK_H
#define VDZ_INFLATE_CHECK_H

#include <cstddef>
#include <cstdint>

namespace vdz::archive {

struct InflateWalk {
  bool accepted = false;       // zlib would reach the end of the stream without an error
  std::uint64_t produced = 0;  // bytes the stream decodes to (valid when accepted)
  std::size_t used = 0;        // input bytes up to the stream's end, wrapper included
  int parts = 1;               // walks that covered the stream (2: split in two)
};

enum class InflateRules {
  Zlib,     // zlib's inflate
  Lenient,  // the fast decoder's: up to 288 literal/length and 32 distance codes in a
            // header; length symbols 286 and 287 read as 258 with no extra bits, distance
            // symbols 30 and 31 as 24577 with 13; an empty code reads every codeword as
            // symbol 0 of one bit, a code of one one-bit codeword reads both one-bit
            // codewords as its symbol, the code length code included; a repeat of code
            // lengths may run past the header's count (the surplus is dropped)
};

// From this input size on, the second half of the stream is walked on a thread of its own.
constexpr std::size_t kWalkSplitFrom = std::size_t(4) << 20;

// Walks in[0 .. inLen). zlibWrapper: a zlib stream (header, deflate data, four check
// bytes, whose value is not looked at); otherwise raw deflate data. A stream that needs
// more input than given, or anything zlib would refuse, is not accepted. The walk may
// refuse a few streams zlib decodes; it never accepts one that zlib refuses, apart from
// the check value and the room for the output.
//
// From splitFrom input bytes on, a second thread looks for a block start in the second
// half and walks from there; the walk from the start stops where it meets that position
// as a block start of its own (and walks on alone when it passes it otherwise).
// waitForSecond (for tests): the walk from the start waits until the second one has
// chosen its start, so that the two meet wherever they can. Under the lenient rules the
// stream is walked in one part.
InflateWalk walkInflate(const unsigned char* in, std::size_t inLen, bool zlibWrapper,
                        std::size_t splitFrom = kWalkSplitFrom, bool waitForSecond = false,
                        InflateRules rules = InflateRules::Zlib);

// Decodes raw deflate data in[0 .. inLen) into out (capacity bytes) in one pass under
// zlib's rules: true, with the bytes produced and the input used up to the stream's end,
// only where zlib's inflate decodes the stream to the same bytes. False for anything zlib
// would refuse, for a stream that needs more room or input than given, and for the few
// streams the walk refuses though zlib decodes them (out may then hold anything within its
// capacity).
bool inflateRawZlibRules(const unsigned char* in, std::size_t inLen, unsigned char* out,
                         std::size_t capacity, std::size_t* produced, std::size_t* used);

// Input that is still arriving into a fixed array: the bytes in[0 .. n) may be read once
// waitFor has answered n.
class InflateFeed {
 public:
  // Blocks until at least `count` bytes of the input have arrived, or until it is known
  // that no more will; answers how many have arrived (fewer than `count` only in the
  // second case). An answer is never below an earlier one.
  virtual std::size_t waitFor(std::size_t count) = 0;

 protected:
  ~InflateFeed() = default;
};

// inflateRawZlibRules over in[0 .. inLen) while those bytes are still arriving: no byte is
// read before feed.waitFor has answered past it, so the decode can run beside the receive.
// When the feed delivers all inLen bytes, the answer, the bytes written, *produced and
// *used are exactly those of inflateRawZlibRules on the whole input. When the feed stops
// early (answers fewer than inLen), the input is taken as ending there. Where the decoder
// has caught up with the input, it asks for a long step ahead (64 KiB, at most to inLen),
// so that it waits a few times per input rather than once per word.
bool inflateRawZlibRulesFed(const unsigned char* in, std::size_t inLen, InflateFeed& feed,
                            unsigned char* out, std::size_t capacity, std::size_t* produced,
                            std::size_t* used);

// Whether the one-pass decoders run the decoding loop compiled for BMI2 (on a machine that
// has it, unless not allowed; otherwise the one compiled for every machine): for tests that
// compare the two. Process-wide; the answer is the setting now in force.
bool decodesWithBmi2(bool allowed);

}  // namespace vdz::archive

#endif
