// A request layer made of pieces held in memory, for the assembly's tests and fuzzer. Every
// request is recorded ("CH sub" or "SEG sub seg") so tests can tell what was asked for.
#ifndef FAKEPIECEREQUESTS_H
#define FAKEPIECEREQUESTS_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ChannelPieces.h"

struct FakePiece {
  int refusal = 0;  // non-zero: the request fails with this code
  long rawLength = 0;
  std::string method;
  std::string bytes;
};

struct FakeSubShot {
  FakePiece channel;
  std::vector<FakePiece> segments;  // segment n at n - 1; beyond: refused with -20008
};

class FakePieceRequests : public vdz_pieces::PieceRequests {
 public:
  std::vector<FakeSubShot> subShots;
  size_t current = 0;
  bool spansSubShots = true;
  int code = 0;
  int step = 0;
  std::vector<std::string> requests;

  int fetchChannel(vdz_pieces::FetchedPiece* piece) override {
    requests.push_back("CH " + std::to_string(current + 1));
    return hand(subShots.at(current).channel, piece);
  }
  int fetchSegment(int seg, vdz_pieces::FetchedPiece* piece) override {
    requests.push_back("SEG " + std::to_string(current + 1) + " " + std::to_string(seg));
    const auto& segs = subShots.at(current).segments;
    if (seg < 1 || size_t(seg) > segs.size()) return fail(-20008, 5014);
    return hand(segs[size_t(seg) - 1], piece);
  }
  // With land set, pieces that may land are moved to the room offered, as a receive
  // straight into it leaves them.
  bool land = false;
  int fetchChannelInto(vdz_pieces::FetchedPiece* piece, char* room, long size) override {
    const int rc = fetchChannel(piece);
    if (rc == 0) landIn(piece, room, size);
    return rc;
  }
  int fetchSegmentInto(int seg, vdz_pieces::FetchedPiece* piece, char* room, long size) override {
    const int rc = fetchSegment(seg, piece);
    if (rc == 0) landIn(piece, room, size);
    return rc;
  }
  int readSegment(int seg, char* buffer, long size, long* length) override {
    return vdz_pieces::segmentIntoBuffer(*this, seg, buffer, size, length);
  }
  bool hasNextSubShot() override { return spansSubShots && current + 1 < subShots.size(); }
  int nextSubShot() override {
    ++current;
    return 0;
  }
  int fail(int c, int s) override {
    code = c;
    step = s;
    return c;
  }
  int errorCode() override { return code; }

 private:
  int hand(const FakePiece& p, vdz_pieces::FetchedPiece* out) {
    if (p.refusal != 0) return fail(p.refusal, 5004);
    code = 0;
    out->rawLength = p.rawLength;
    out->compLength = long(p.bytes.size());
    out->method = new char[p.method.size() + 1];
    std::memcpy(out->method, p.method.c_str(), p.method.size() + 1);
    out->count = long(p.bytes.size());
    // The bytes that arrived and the one more every receive makes its arrays with, so a
    // read beyond that faults under ASan.
    out->bytes = new char[p.bytes.size() + 1];
    std::memcpy(out->bytes, p.bytes.data(), p.bytes.size());
    return 0;
  }
  void landIn(vdz_pieces::FetchedPiece* p, char* room, long size) {
    if (!land || !vdz_pieces::landsWhole(p->method, p->rawLength, p->count, size)) return;
    if (p->count > 0) std::memcpy(room, p->bytes, size_t(p->count));
    delete[] p->bytes;
    p->bytes = nullptr;
    p->landed = true;
  }
};

#endif
