// The shot of the pool benchmarks: zlib channels of 16-bit samples in a zip archive under
// a temporary root, served by its own loopback test transfer server, and the roads that
// read it (pooled, serial, on one descriptor per channel, by a plain client, by the fast
// inflate alone).
#ifndef VDZ_BENCH_POOL_SHOT_H
#define VDZ_BENCH_POOL_SHOT_H

#include <libdeflate.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CZipShot.h"
#include "CretrieveDescriptor.h"
#include "bench_socket.h"
#include "transfer_server.h"

namespace vdz_pool_bench {

const char* const kPath = "\\\\store\\vol1";
inline std::string samples(int ch, size_t count) {
  std::string raw(count * 2, '\0');
  unsigned x = 12345u * unsigned(ch);
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    int v = int(1000 * std::sin(double(i) * 0.001 * ch)) + int((x >> 16) & 0x3f);
    raw[2 * i] = char(v & 0xff);
    raw[2 * i + 1] = char((v >> 8) & 0xff);
  }
  return raw;
}

inline unsigned crcOf(const std::string& s) {
  return unsigned(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// One shot of `channels` zlib channels of `bytes` each under a temporary root, served by
// its own test transfer server, in this process or (given the server program) in a child
// process, whose memory then counts no more in this one's; the CRC-32 of each channel's
// bytes checks every read.
struct Shot {
  unsigned number;
  int channels;
  size_t bytes;
  std::string root;
  std::unique_ptr<ferryd_test::TransferServer> server;
  pid_t child = -1;
  int childPort = 0;
  std::vector<unsigned> crc;
  std::vector<std::string> streams;  // each channel's zlib stream as stored
  std::set<int> checked;             // the roads (thread counts) whose bytes were checked

  Shot(unsigned shotNumber, int channelCount, size_t channelBytes,
       const char* serverProgram = nullptr)
      : number(shotNumber), channels(channelCount), bytes(channelBytes) {
    char tmpl[] = "/tmp/vdz_pool_bench_XXXXXX";
    root = mkdtemp(tmpl);
    std::string common;
    CZipShot::CreateCommonPath(&common, "Magnetics", number, 1);
    std::string dir = root + "/vol1/" + common.substr(0, common.rfind('/'));
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
    CZipShot zip;
    if (zip.LocalOpenCreate("Magnetics", number, 1, dir.c_str()) != 0) std::abort();
    CParamSet shotSet;
    shotSet.AddParam("Shot", int(number));
    shotSet.AddParam("ChannelNumber", channels);
    std::string s = shotSet.GetString() ? shotSet.GetString() : "";
    zip.WriteShotParam(s.c_str(), s.size(), 0);
    for (int ch = 1; ch <= channels; ++ch) {
      std::string r = samples(ch, bytes / 2);
      crc.push_back(crcOf(r));
      uLongf n = compressBound(uLong(r.size()));
      std::string z(n, '\0');
      compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(r.data()),
                uLong(r.size()), 1);
      z.resize(n);
      streams.push_back(z);
      CParamSet p;
      p.AddParam("ChannelNumber", ch);
      p.AddParam("DataLength(byte)", long(r.size()));
      p.AddParam("DataType", "RAW");
      std::string pt = p.GetString() ? p.GetString() : "";
      zip.WriteChannelParam(ch, pt.c_str(), pt.size(), 0);
      zip.WriteChannelZLIB(ch, reinterpret_cast<const unsigned char*>(z.data()), z.size(), r.size(),
                           crcOf(r), 0);
    }
    zip.Close();
    if (serverProgram != nullptr) {
      startChild(serverProgram);
    } else {
      ferryd_test::TransferServer::Options o;
      o.root = root;
      server.reset(new ferryd_test::TransferServer(o));
      if (!server->start()) std::abort();
    }
    CretrieveDescriptor::SetCritical();
  }
  ~Shot() {
    if (server) server->stop();
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    std::system(("rm -rf '" + root + "'").c_str());
  }

  int port() const { return server ? server->port() : childPort; }

  // Runs the server program on the root and waits (up to 30 s) for the port it writes.
  void startChild(const char* program) {
    const std::string portFile = root + "/port";
    child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      execl(program, program, root.c_str(), "--port-file", portFile.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 3000 && childPort <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(portFile);
      if (!(in >> childPort)) childPort = 0;
    }
    if (childPort <= 0) std::abort();
  }

  // Every channel, through a pool of `threads` transfer threads (the default count for -4)
  // or (0) one after another.
  // The buffer readAll reads into, of one channel's bytes.
  std::string& callerBuffer() const {
    static std::string buf;
    buf.resize(bytes);
    return buf;
  }

  // The caller's buffer is kept from read to read, as a program reading shot after shot
  // keeps it (and as the other roads keep theirs).
  int readAll(int threads) {
    std::string& buf = callerBuffer();
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    int bad = 0;
    d->SetDirect("Magnetics", "127.0.0.1", kPath, number, 1, port(), 0);
    if (d->Open() != 0) bad = 1;
    if (!bad && threads != 0) {
      CretrieveDescriptor::DEF_TRANS_THREADS = threads;
      std::vector<int> chs;
      for (int ch = 1; ch <= channels; ++ch) chs.push_back(ch);
      if (d->CreateChannelPool(channels, chs.data(), false) <= 0) bad = 1;
      CretrieveDescriptor::DEF_TRANS_THREADS = -4;
    }
    // The bytes are checked on the first read of each road only: the check would weigh
    // on both roads alike and hide the difference.
    bool check = checked.insert(threads).second;
    for (int ch = 1; !bad && ch <= channels; ++ch) {
      long got = 0;
      if (d->ChData(ch, &buf[0], long(buf.size()), &got) != 0 || got != long(buf.size()) ||
          (check && crcOf(buf) != crc[size_t(ch - 1)]))
        bad = 1;
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
    return bad;
  }

  // Every channel's stream inflated by the fast decoder alone: one after another, or on
  // `threads` threads at once, each taking the next channel, as the pool's decoders do.
  // The parallel run is the reference for a pooled read's CPU: decoders side by side cost
  // more per byte than one alone (shared caches, clock), whoever wrote them.
  int inflateAll(int threads = 1) {
    static std::vector<std::string> bufs;
    bufs.resize(size_t(threads));
    for (std::string& b : bufs) b.resize(bytes);
    std::atomic<size_t> next{0};
    std::atomic<int> bad{0};
    auto work = [&](std::string& buf) {
      libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
      if (dec == nullptr) bad = 1;
      while (dec != nullptr) {
        const size_t i = next++;
        if (i >= streams.size()) break;
        size_t got = 0;
        if (libdeflate_zlib_decompress(dec, streams[i].data(), streams[i].size(), &buf[0], bytes,
                                       &got) != LIBDEFLATE_SUCCESS ||
            got != bytes)
          bad = 1;
      }
      libdeflate_free_decompressor(dec);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, std::ref(bufs[size_t(t)]));
    work(bufs[0]);
    for (std::thread& h : helpers) h.join();
    return bad.load();
  }

  // What a user would do without a pool: one thread per channel, each with its own
  // descriptor on its own connection reading into its own buffer.
  int readOnDescriptors() {
    static std::vector<std::string> bufs;
    bufs.resize(size_t(channels));
    const bool check = checked.insert(-1).second;
    std::atomic<int> bad{0};
    auto work = [&](int ch) {
      std::string& buf = bufs[size_t(ch - 1)];
      buf.resize(bytes);
      int h = 0;
      auto d = CretrieveDescriptor::newDescriptor(&h);
      long got = 0;
      d->SetDirect("Magnetics", "127.0.0.1", kPath, number, 1, port(), 0);
      if (d->Open() != 0 || d->ChData(ch, &buf[0], long(buf.size()), &got) != 0 ||
          got != long(buf.size()) || (check && crcOf(buf) != crc[size_t(ch - 1)]))
        bad = 1;
      d->Close();
      CretrieveDescriptor::deleteDescriptor(h);
    };
    std::vector<std::thread> threads;
    for (int ch = 1; ch <= channels; ++ch) threads.emplace_back(work, ch);
    for (std::thread& t : threads) t.join();
    return bad.load();
  }

  // A plain client of the same server: one thread per channel, each on its own socket
  // (with the options the library's connections have) sending the request lines itself,
  // receiving the reply into a buffer it keeps and inflating it with the fast decoder.
  int readPlain() {
    static std::vector<std::string> bufs, received;
    bufs.resize(size_t(channels));
    received.resize(size_t(channels));
    const bool check = checked.insert(-2).second;
    std::atomic<int> bad{0};
    auto work = [&](int ch) {
      std::string& buf = bufs[size_t(ch - 1)];
      buf.resize(bytes);
      const int fd = vdz_bench::connectLikeTheLibrary(port());
      if (fd < 0 || !plainOpen(fd) || !plainChannel(fd, ch, &received[size_t(ch - 1)], &buf) ||
          (check && crcOf(buf) != crc[size_t(ch - 1)]))
        bad = 1;
      if (fd >= 0) {
        CFerrydComm::sendWithOutINTR(fd, "CL\n", 3, MSG_NOSIGNAL);
        close(fd);
      }
    };
    std::vector<std::thread> threads;
    for (int ch = 1; ch <= channels; ++ch) threads.emplace_back(work, ch);
    for (std::thread& t : threads) t.join();
    return bad.load();
  }

  static bool recvAll(int fd, char* to, size_t n) {
    while (n > 0) {
      const ssize_t r = recv(fd, to, n, 0);
      if (r <= 0) return false;
      to += r;
      n -= size_t(r);
    }
    return true;
  }

  // A decimal count ended by a comma.
  static bool recvCount(int fd, size_t* n) {
    *n = 0;
    for (int digits = 0; digits < 20; ++digits) {
      char c = 0;
      if (!recvAll(fd, &c, 1)) return false;
      if (c == ',') return digits > 0;
      if (c < '0' || c > '9') return false;
      *n = *n * 10 + size_t(c - '0');
    }
    return false;
  }

  static bool plainOpen(int fd) {
    const char line[] = "OP,1.0.0,0\n";
    size_t n = 0;
    std::string reply;
    if (CFerrydComm::sendWithOutINTR(fd, line, sizeof line - 1, MSG_NOSIGNAL) !=
            long(sizeof line - 1) ||
        !recvCount(fd, &n))
      return false;
    reply.resize(n);
    return recvAll(fd, &reply[0], n) && reply.compare(0, 3, "OK,") == 0;
  }

  // One channel's data request: "N,OK,<answer>,L,<L bytes>".
  bool plainChannel(int fd, int ch, std::string* z, std::string* out) const {
    const std::string line = "GS,CHDT,\\\\127.0.0.1\\vol1,Magnetics," + std::to_string(number) +
                             ",1," + std::to_string(ch) + "\n";
    size_t n = 0, length = 0;
    std::string answer;
    if (CFerrydComm::sendWithOutINTR(fd, line.data(), line.size(), MSG_NOSIGNAL) !=
            long(line.size()) ||
        !recvCount(fd, &n))
      return false;
    answer.resize(n);
    char comma = 0;
    if (!recvAll(fd, &answer[0], n) || answer.compare(0, 3, "OK,") != 0 ||
        !recvAll(fd, &comma, 1) || comma != ',' || !recvCount(fd, &length))
      return false;
    z->resize(length);
    if (!recvAll(fd, &(*z)[0], length)) return false;
    static thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        dec(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    // The archive's entries arrive as raw deflate ("GZIP"), loose zlib files as they are.
    const bool raw = answer.find("CompressionMethod=GZIP") != std::string::npos;
    size_t got = 0;
    const libdeflate_result rc =
        !dec ? LIBDEFLATE_BAD_DATA
        : raw
            ? libdeflate_deflate_decompress(dec.get(), z->data(), z->size(), &(*out)[0], bytes,
                                            &got)
            : libdeflate_zlib_decompress(dec.get(), z->data(), z->size(), &(*out)[0], bytes, &got);
    return rc == LIBDEFLATE_SUCCESS && got == bytes;
  }

  // Every channel's bytes as the server sends them (raw deflate, the zip entry's data)
  // decoded in memory by the library's own decoder of such pieces, each channel on a
  // thread of its own, into a buffer kept from call to call: a pooled read without its
  // transfers.
  int decodeInMemory() {
    static std::vector<std::string> bufs;
    bufs.resize(size_t(channels));
    const bool check = checked.insert(-3).second;
    std::atomic<int> bad{0};
    auto work = [&](size_t i) {
      std::string& buf = bufs[i];
      buf.resize(bytes);
      // A zlib stream less its 2-byte header and 4-byte check value is its raw deflate.
      const std::string& z = streams[i];
      long produced = long(bytes);
      if (z.size() < 6 ||
          CZipShot::ungz_l(&buf[0], &produced, z.data() + 2, long(z.size() - 6)) != 0 ||
          produced != long(bytes) || (check && crcOf(buf) != crc[i]))
        bad = 1;
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < streams.size(); ++i) threads.emplace_back(work, i);
    if (!streams.empty()) work(0);
    for (std::thread& t : threads) t.join();
    return bad.load();
  }

  // The slowest of the channels' decodes, each alone on one thread: the least wall time
  // any road that decodes the channels side by side can take.
  double slowestDecode() {
    static std::string buf;
    buf.resize(bytes);
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    double slowest = -1;
    for (size_t i = 0; dec && i < streams.size(); ++i) {
      size_t got = 0;
      const auto t0 = std::chrono::steady_clock::now();
      if (libdeflate_zlib_decompress(dec, streams[i].data(), streams[i].size(), &buf[0], bytes,
                                     &got) != LIBDEFLATE_SUCCESS ||
          got != bytes) {
        slowest = -1;
        break;
      }
      slowest = std::max(
          slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    libdeflate_free_decompressor(dec);
    return slowest;
  }

  double mib() const { return double(channels) * double(bytes) / double(1 << 20); }
};

}  // namespace vdz_pool_bench

#endif
