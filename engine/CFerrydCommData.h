// Receives of the connection class that the library's own layers use beyond the exported
// interface. Internal.
#ifndef CFERRYDCOMMDATA_H
#define CFERRYDCOMMDATA_H

#include "CFerrydComm.h"

class CFerrydCommData {
 public:
  // Chooses where the L bytes of a data part go, given the reply's status and body: room
  // for at least L bytes, or null for a new array.
  using DataRoom = CFerrydComm::DataRoom;

  // comm.recvParamsAndData, except that where room(context, status, body, L) gives room,
  // the data part is received there: *data stays null, *dataLength is L and nothing is
  // written beyond the L bytes (no NUL).
  static bool recvParamsAndData(CFerrydComm& comm, char** status, char** body, unsigned* bodyLength,
                                char** data, long* dataLength, int extraSeconds, DataRoom room,
                                void* context) {
    return comm.recvParamsAndData(status, body, bodyLength, data, dataLength, extraSeconds, room,
                                  context);
  }
};

#endif
