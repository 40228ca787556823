// Channel and segment data of the descriptor: the request layer's pieces decoded and
// joined over the request's sub-shots (the assembly itself is ChannelPieces').
#include "ChannelPieces.h"
#include "CarcChInfo.h"
#include "CretrieveDescriptor.h"

namespace {

// The descriptor's request layer for one channel, as the assembly sees it.
class DescriptorPieces : public vdz_pieces::PieceRequests {
 public:
  DescriptorPieces(CretrieveDescriptor& d, int ch, int current)
      : d_(d), ch_(ch), current_(current), last_(d.locations.getLastAliasSub()) {}
  DescriptorPieces(CretrieveDescriptor& d, int ch) : DescriptorPieces(d, ch, currentSub(d)) {}

  static int currentSub(CretrieveDescriptor& d) {
    return d.locations.hasCurrent() ? int(d.locations.getAliasSub()) : -1;
  }

  int fetchChannel(vdz_pieces::FetchedPiece* p) override {
    return d_.getChData(ch_, &p->rawLength, &p->compLength, &p->method, &p->bytes, &p->count);
  }
  int fetchSegment(int seg, vdz_pieces::FetchedPiece* p) override {
    return d_.getSegData(ch_, seg, &p->rawLength, &p->compLength, &p->method, &p->bytes, &p->count);
  }
  int fetchChannelInto(vdz_pieces::FetchedPiece* p, char* room, long size) override {
    vdz_ferryd::Landing landing{room, size};
    const int rc = d_.getChData(ch_, &p->rawLength, &p->compLength, &p->method, &p->bytes,
                                &p->count, &landing);
    p->landed = landing.landed;
    return rc;
  }
  int fetchSegmentInto(int seg, vdz_pieces::FetchedPiece* p, char* room, long size) override {
    vdz_ferryd::Landing landing{room, size};
    const int rc = d_.getSegData(ch_, seg, &p->rawLength, &p->compLength, &p->method, &p->bytes,
                                 &p->count, &landing);
    p->landed = landing.landed;
    return rc;
  }
  int readSegment(int seg, char* buffer, long size, long* length) override {
    return d_.segDataWithPool(ch_, seg, buffer, size, length);
  }
  bool hasNextSubShot() override {
    // Sub-shot numbers are 16-bit on the request; -1 as the last one means all from the
    // first on.
    return short(d_.subShot) != d_.lastSubShot && current_ >= 0 && current_ < last_;
  }
  int nextSubShot() override {
    ++current_;
    int rc = d_.resetWithSubShot(unsigned(current_), true);
    // A positive result means the cursor could not move: the read ends with what the
    // descriptor recorded.
    return rc == 0 ? 0 : rc > 0 ? d_.errorCode : rc;
  }
  int fail(int code, int step) override { return d_.set_error(code, step); }
  int errorCode() override { return d_.errorCode; }

 private:
  CretrieveDescriptor& d_;
  int ch_;
  int current_;
  int last_;
};

// The channel's information, loaded or cached. A refused parameter request leaves its
// code in the descriptor only, so the code is cleared first and read back after.
int channelInfo(CretrieveDescriptor& d, int ch) {
  d.set_error(0, 7000);
  int rc = d.reconnectIfClosed();
  if (rc != 0) return rc;
  rc = d.setChInfos(ch);
  if (rc == 0) rc = d.errorCode;
  if (rc == 0 && (!d.chInfo || d.currentChannel != ch)) rc = d.set_error(-13, 7000);
  return rc;
}

// Loads the channel's information for a read that starts at the cursor's alias sub-shot.
// The lookup may move the cursor to the last sub-shot for the length over all of them, so
// the cursor goes back.
int loadChannel(CretrieveDescriptor& d, int ch, int* start) {
  *start = DescriptorPieces::currentSub(d);
  int rc = channelInfo(d, ch);
  if (rc == 0 && *start >= 0 && DescriptorPieces::currentSub(d) != *start) {
    int moved = d.resetWithSubShot(unsigned(*start), true);
    if (moved != 0)
      rc = moved < 0 ? moved : d.errorCode != 0 ? d.errorCode : d.set_error(-105, 7000);
  }
  return rc;
}

}  // namespace

void CretrieveDescriptor::boundChannelPiece(int ch, vdz_ferryd::Landing* landing) const {
  if (chInfo && currentChannel == ch)
    landing->maxData = vdz_ferryd::channelPieceBound(long(chInfo->dataLength));
}

int CretrieveDescriptor::chData(int ch, char* buffer, long size, long* length) {
  long produced = 0;
  int start = -1;
  int rc = loadChannel(*this, ch, &start);
  if (rc != 0) {
    if (length) *length = 0;
    return rc;
  }
  DescriptorPieces pieces(*this, ch, start);
  rc = vdz_pieces::channelIntoBuffer(pieces, chInfo->segSize != 0, long(chInfo->dataLength), buffer,
                                     size, &produced);
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::chData(int ch, char** data, long* length) {
  long produced = 0;
  char* out = nullptr;
  int start = -1;
  int rc = loadChannel(*this, ch, &start);
  if (rc == 0) {
    DescriptorPieces pieces(*this, ch, start);
    rc = vdz_pieces::channelIntoArray(pieces, chInfo->segSize != 0, long(chInfo->dataLength), &out,
                                      &produced);
  }
  if (data)
    *data = out;
  else
    delete[] out;
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::segData(int ch, int seg, char* buffer, long size, long* length) {
  long produced = 0;
  DescriptorPieces pieces(*this, ch);
  int rc = vdz_pieces::segmentIntoBuffer(pieces, seg, buffer, size, &produced);
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::segData(int ch, int seg, char** data, long* length) {
  long produced = 0;
  char* out = nullptr;
  DescriptorPieces pieces(*this, ch);
  int rc = vdz_pieces::segmentIntoArray(pieces, seg, &out, &produced);
  if (data)
    *data = out;
  else
    delete[] out;
  if (length) *length = produced;
  return rc;
}

// The pool readers (chDataWithPool, segDataWithPool) live with the channel pool.

// The information is loaded before the cursor goes to the first sub-shot: the lookup
// itself may move the cursor, and moving it once saves a connection.
int CretrieveDescriptor::ChData(int ch, char* buffer, long size, long* length) {
  if (timeRangeValid()) return rangedChData(ch, buffer, size, length);
  if (length) *length = 0;
  int rc = channelInfo(*this, ch);
  if (rc == 0) rc = resetWithSubShot(firstSubShot, true);
  if (rc < 0) return rc;
  return chDataWithPool(ch, buffer, size, length);
}

int CretrieveDescriptor::ChData(int ch, char** data, long* length) {
  if (timeRangeValid()) return rangedChData(ch, data, length);
  if (data) *data = nullptr;
  if (length) *length = 0;
  int rc = channelInfo(*this, ch);
  if (rc == 0) rc = resetWithSubShot(firstSubShot, true);
  if (rc < 0) return rc;
  return chDataWithPool(ch, data, length);
}
