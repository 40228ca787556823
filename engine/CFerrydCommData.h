// Receives of the connection class that the library's own layers use beyond the exported
// interface. Internal.
#ifndef CFERRYDCOMMDATA_H
#define CFERRYDCOMMDATA_H

#include "CFerrydComm.h"

class CFerrydCommData {
 public:
  // Chooses where the L bytes of a data part go, given the reply's status and body: room
  // for at least L bytes, null for a new array, or refused() to take none of them.
  using DataRoom = CFerrydComm::DataRoom;
  // The room chooser's answer that refuses a data part: the receive fails with ERR_TOO_LONG
  // at step kRefusedStep before a byte of the part is taken, which leaves them on the
  // connection.
  static char* refused() { return CFerrydComm::refusedRoom(); }
  static constexpr int kRefusedStep = 32010;
  // Told, while a data part is received into the room given, how many of its bytes are
  // there (before the receive ends).
  using DataArrived = CFerrydComm::DataArrived;

  // comm.recvParamsAndData, except that where room(context, status, body, L) gives room,
  // the data part is received there: *data stays null, *dataLength is L and nothing is
  // written beyond the L bytes (no NUL). arrived (when not null) then hears of the bytes
  // as they come.
  static bool recvParamsAndData(CFerrydComm& comm, char** status, char** body, unsigned* bodyLength,
                                char** data, long* dataLength, int extraSeconds, DataRoom room,
                                void* context, DataArrived arrived = nullptr) {
    return comm.recvParamsAndData(status, body, bodyLength, data, dataLength, extraSeconds, room,
                                  arrived, context);
  }
};

#endif
