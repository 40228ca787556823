// One thread sets a text field of a request message of the gRPC road while another
// serialises the message, with no lock ("unlocked") or under one ("locked"). The copy the
// serialisation makes of the text runs inside the protobuf library, which is not built with
// TSan: the race is reported only when the suppressions leave that library's accesses alone.
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "quorix_data.pb.h"

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "locked") != 0 && std::strcmp(argv[1], "unlocked") != 0))
    return 2;
  const bool locked = std::strcmp(argv[1], "locked") == 0;
  quorix::data::ShotRequest request;
  request.set_shot(12345);
  std::mutex m;
  const std::string a(100, 'a'), b(300, 'b');
  std::thread filler([&] {
    for (int i = 0; i < 20000; ++i) {
      std::unique_lock<std::mutex> lock(m, std::defer_lock);
      if (locked) lock.lock();
      request.set_diag(i % 2 ? a : b);
    }
  });
  // Serialised into small blocks, as the gRPC road's stream of slices takes it: a text
  // longer than a block is copied by the protobuf library's own code.
  char wire[1024];
  long longest = 0;
  for (int i = 0; i < 20000; ++i) {
    std::unique_lock<std::mutex> lock(m, std::defer_lock);
    if (locked) lock.lock();
    google::protobuf::io::ArrayOutputStream out(wire, sizeof wire, 64);
    if (!request.SerializeToZeroCopyStream(&out)) return 1;
    if (out.ByteCount() > longest) longest = out.ByteCount();
  }
  filler.join();
  return longest > static_cast<long>(a.size()) ? 0 : 1;
}
