// The sample shot as the gRPC test double serves it: the same parameter texts and the same
// stored bytes the test transfer server sends for a sub-shot, so a request reads the same
// over both protocols.
#ifndef VDZ_TESTS_POOL_GRPC_SHOT_H
#define VDZ_TESTS_POOL_GRPC_SHOT_H

#include <string>

#include "grpc_double.h"
#include "transfer_server.h"

// Copies what the archive under root holds for one sub-shot (channels 1 to channels, their
// data, segments and frames) into the double, under the real sub-shot servedAs.
inline void serveOverGrpc(GrpcDouble& g, const std::string& root, const std::string& media,
                          const std::string& diag, unsigned shot, unsigned sub, unsigned servedAs,
                          int channels) {
  std::string text;
  if (ferryd_test::archivedText(root, media, diag, shot, sub, 0, &text))
    g.setShotText(diag, shot, servedAs, text);
  auto blob = [](const ferryd_test::ArchivedData& d) {
    GrpcDouble::Blob b;
    b.bytes = d.bytes;
    b.method = d.method;
    b.dataLength = d.dataLength;
    b.imageType = d.imageType;
    b.width = std::atoi(d.widthText.c_str());
    b.height = std::atoi(d.heightText.c_str());
    return b;
  };
  for (int ch = 1; ch <= channels; ++ch) {
    if (ferryd_test::archivedText(root, media, diag, shot, sub, ch, &text))
      g.setChText(diag, shot, servedAs, ch, text);
    ferryd_test::ArchivedData d;
    if (ferryd_test::archivedData(root, media, diag, shot, sub, "CHDT", ch, 0, &d))
      g.setData(diag, shot, servedAs, ch, blob(d));
    for (int item = 1; item <= 16; ++item) {
      if (ferryd_test::archivedData(root, media, diag, shot, sub, "SGDT", ch, item, &d))
        g.setSegment(diag, shot, servedAs, ch, item, blob(d));
      if (ferryd_test::archivedData(root, media, diag, shot, sub, "FRDT", ch, item, &d))
        g.setFrame(diag, shot, servedAs, ch, item, blob(d));
    }
  }
}

#endif
