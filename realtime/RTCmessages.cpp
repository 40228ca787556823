// Message texts of the RTC codes.
#include <cstdint>
#include <cstdio>

#include "RTFerryClient.h"

namespace {

// The code is unsigned so that entries with the high bit set can be written as plain hexadecimal,
// without narrowing to a negative int.
struct CodeText {
  uint32_t code;
  const char* text;
};

// The table is searched from the top and the first match wins, so a code entered twice would show
// only its earlier text. Order has no other meaning, and new entries can go anywhere. Callers
// receive pointers to these literals, which stay valid for the whole run of the program.
const CodeText kMessages[] = {
    {0x0u, "SUCCESS"},
    {0x1u, "Timeout"},
    {0x2u, "Stopped"},
    {0x8fff000fu, "Wrong number of parameters"},
    {0x8fff0000u, "Internal BUG."},
    {0x8fff0001u, "Internal(OPEN) BUG."},
    {0x8fff0002u, "Internal(REPLY_BUFF) BUG."},
    {0x8fff0003u, "Internal(COMMAND_BUFF) BUG."},
    {0xf0000000u, "System error is occuerd"},
    {0x80000100u, "Illegal descriptor"},
    {0x80000200u, "Already open"},
    {0x80000300u, "Not open"},
    {0x80000400u, "'INDEXSEVERNAME' is invalid or undefined."},
    {0x80000500u, "Unconnected to index server"},
    {0x80000600u, "Diagnostics name not found"},
    {0x80000700u, "Host name not found"},
    {0x80000800u, "Not ready"},
    {0x80000900u, "Already started transfer"},
    {0x80000a00u, "Not starting transfer"},
    {0x80000b00u, "Invalid channel number"},
    {0x80000101u, "CTRL PORT: Already setup"},
    {0x80000201u, "CTRL PORT: Cannot setup"},
    {0x80000301u, "CTRL PORT: System error at SETUP"},
    {0x8000ff01u, "CTRL PORT: Response timeout"},
    {0x80000102u, "DATA PORT: Already setup"},
    {0x80000202u, "DATA PORT: Not setup"},
    {0x80000302u, "DATA PORT: Cannot setup"},
    {0x80000401u, "DATA PORT: System error at SETUP"},
    {0x80000502u, "DATA PORT: Not connected"},
    {0x80000602u, "DATA PORT: System error at thread"},
    {0x80000702u, "DATA PORT: Length of recieved data is short."},
    {0x8000ff02u, "DATA PORT: Timeout of recieve"},
    {0x800fff02u, "DATA PORT: Format error to recieved data."},
    {0x80010101u, "Recieved NACK at OPEN."},
    {0x80010201u, "Recieved NACK at OPEN_CH."},
    {0x80010301u, "Recieved NACK at CLOSE."},
    {0x80010401u, "Recieved NACK at CLOSE_CH."},
    {0x80010501u, "Recieved NACK at SETCH."},
    {0x80010601u, "Recieved NACK at GETCH."},
    {0x80010701u, "Recieved NACK at STARTTRAN_CH."},
    {0x80010801u, "Recieved NACK at STARTTRAN."},
    {0x80010901u, "Recieved NACK at ENDTRAN_CH."},
    {0x80010a01u, "Recieved NACK at ENDTRAN."},
    {0x80010c01u, "Recieved NACK at GETPARAMSNUM."},
    {0x80010d01u, "Recieved NACK at GETALLPARAMS."},
    {0x80010e01u, "Recieved NACK at GETPARAM."},
    {0x80010f01u, "Recieved NACK at RESETPACKET."},
    {0x80002101u, "ERROR:ACK format(GETCH) from RTFERRYD."},
    {0x80002201u, "ERROR:ACK format(GETPARAM) from RTFERRYD."},
    {0x80002301u, "ERROR:ACK format(GETALLPARAMS) from RTFERRYD."},
    {0x80002401u, "ERROR:ACK format(GETPARAMSNUM) from RTFERRYD."},
    {0x80002501u, "ERROR:ACK format(RESETPACKET) from RTFERRYD."},
};

}  // namespace

// The int is converted to uint32_t before comparing, which restores the original bit pattern:
// -2147483392 becomes 0x80000100 and finds "Illegal descriptor". A known code returns its literal
// and leaves the thread's buffer alone, so an earlier unknown text survives it.
extern "C" RTC_EXPORT const char* RTCerrorMessage(int code) {
  for (const CodeText& m : kMessages)
    if (m.code == uint32_t(code)) return m.text;
  // One buffer per thread: a text stays valid until this thread's next unknown code.
  static thread_local char unknown[64];
  // Code 5 gives "Unknown error code:0x5(5)". The longest text has 19 characters of prefix, 10 of
  // hexadecimal, 11 of decimal and 2 parentheses, 42 in all, so 64 bytes hold it with its
  // terminator.
  std::snprintf(unknown, sizeof unknown, "Unknown error code:%#x(%d)", unsigned(code), code);
  return unknown;
}
