// Fixtures of the archive tests: a temporary folder, file helpers, zlib helpers and a
// byte builder for zip files with any field values.
#ifndef VDZ_TESTS_ARCHIVE_FIXTURES_H
#define VDZ_TESTS_ARCHIVE_FIXTURES_H

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vdz_test {

using Bytes = std::string;

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  // When mkdtemp fails, path_ stays empty and nothing is thrown, so a test that depends on the
  // folder can check path() first.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; without that test the folder would land directly under the
    // root.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vdz-archive-XXXXXX";
    // mkdtemp replaces the X's in place and needs a writable, null-terminated buffer, hence the
    // copy with an added '\0'.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) {
      // The quotes keep a path with spaces together as one shell argument.
      std::string cmd = "rm -rf '" + path_ + "'";
      (void)!std::system(cmd.c_str());
    }
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Works like mkdir -p: "/tmp/a//b" makes "/tmp/", "/tmp/a/" and "/tmp/a/b/" in turn. Results of
// mkdir are ignored because leading folders usually exist already.
inline void makeDirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (std::getline(ss, part, '/')) {
    // A leading or doubled slash yields an empty part, which names no folder.
    if (part.empty()) continue;
    cur += part + "/";
    ::mkdir(cur.c_str(), 0777);
  }
}

inline void writeFile(const std::string& path, const Bytes& data) {
  std::size_t slash = path.rfind('/');
  // A bare file name has no slash and goes into the current folder.
  if (slash != std::string::npos) makeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does; fileExists tells
// the two apart.
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for folders too. stat follows symbolic links, so a dangling link counts as missing.
inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run.
inline Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Compressible samples: a slow ramp with a little noise.
inline Bytes rampBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n, '\0');
  // The ramp rises by one every 64 bytes and the noise adds 0 to 2: at i = 130 the value is 2 to
  // 4. It wraps round after 16384 bytes.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i / 64) + (rng() % 3));
  return out;
}

inline unsigned int crcOf(const Bytes& b) {
  // crc32 with Z_NULL returns the starting value; crc32_z takes a size_t length where crc32 takes
  // a uInt.
  return static_cast<unsigned int>(
      crc32_z(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.data()), b.size()));
}

// zlib stream (header, deflate, Adler-32) of data.
inline Bytes zlibStream(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
  // n is the buffer's capacity going into compress2 and the length really written coming out,
  // which the resize then uses.
  uLongf n = compressBound(data.size());
  Bytes out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
            data.size(), level);
  out.resize(n);
  return out;
}

// Raw deflate data of data, with the given level and strategy.
inline Bytes rawDeflate(const Bytes& data, int level = Z_DEFAULT_COMPRESSION,
                        int strategy = Z_DEFAULT_STRATEGY, bool syncFlushMidway = false) {
  // Zeroed allocator fields make zlib use its own default allocator; deflateInit2 reads them.
  z_stream s{};
  // Negative window bits leave out the zlib header and checksum, which is the form zip entries
  // hold.
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // deflateBound reckons with a single finishing call; the extra 64 bytes leave room for what the
  // midway flush adds.
  Bytes out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  if (syncFlushMidway) {
    s.avail_in = static_cast<uInt>(data.size() / 2);
    // Ends the current block on a byte boundary with an empty stored block, so the result has
    // several blocks. deflate has moved next_in forward, so the second half needs just a new
    // avail_in: 5 bytes are split into 2 and 3.
    deflate(&s, Z_SYNC_FLUSH);
    s.avail_in = static_cast<uInt>(data.size() - data.size() / 2);
  } else {
    s.avail_in = static_cast<uInt>(data.size());
  }
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Byte builder for zip files: entries with chosen header fields, then the central
// directory and its end record.
class ZipBuilder {
 public:
  // build() writes these fields without comparing them with data, so a test can make headers that
  // contradict the content.
  struct Entry {
    std::string name;
    Bytes data;  // bytes as stored
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compSize = 0;  // as written in the headers
    uint64_t rawSize = 0;
    bool zip64 = false;  // sizes in a zip64 extra field
  };

  // A stored entry with true sizes and CRC.
  static Entry stored(const std::string& name, const Bytes& data) {
    Entry e;
    e.name = name;
    e.data = data;
    e.crc = crcOf(data);
    e.compSize = e.rawSize = data.size();
    return e;
  }
  // A deflated entry with true sizes and CRC.
  static Entry deflated(const std::string& name, const Bytes& raw) {
    Entry e;
    e.name = name;
    e.data = rawDeflate(raw);
    e.method = 8;
    // The CRC and rawSize describe the content before compression, compSize the deflated bytes.
    e.crc = crcOf(raw);
    e.compSize = e.data.size();
    e.rawSize = raw.size();
    return e;
  }

  ZipBuilder& add(const Entry& e) {
    entries_.push_back(e);
    return *this;
  }

  // Writes the local entries to out while gathering the directory in central, which must follow
  // them all but needs their offsets.
  Bytes build() const {
    Bytes out;
    Bytes central;
    for (const Entry& e : entries_) {
      // Taken before the entry's first byte is appended, because the directory must point at its
      // local header.
      uint64_t offset = out.size();
      Bytes extra = e.zip64 ? zip64Extra(e) : Bytes();
      // All ones sends the reader to the zip64 extra field. Otherwise the low 32 bits are kept:
      // 0x100000005 is written as 5.
      uint32_t cs = e.zip64 ? 0xffffffffu : static_cast<uint32_t>(e.compSize);
      uint32_t rs = e.zip64 ? 0xffffffffu : static_cast<uint32_t>(e.rawSize);
      put32(&out, 0x04034b50);
      // Version needed to extract: 4.5 for zip64, 2.0 otherwise.
      put16(&out, e.zip64 ? 45 : 20);
      put16(&out, e.flags);
      put16(&out, e.method);
      put16(&out, 0);
      // The DOS date 1980-01-01: year 0, month 1 shifted left by 5, day 1. A zero date would have
      // no valid month or day.
      put16(&out, 0x21);
      put32(&out, e.crc);
      put32(&out, cs);
      put32(&out, rs);
      put16(&out, static_cast<uint16_t>(e.name.size()));
      put16(&out, static_cast<uint16_t>(extra.size()));
      out += e.name + extra + e.data;

      put32(&central, 0x02014b50);
      put16(&central, 20);
      put16(&central, e.zip64 ? 45 : 20);
      put16(&central, e.flags);
      put16(&central, e.method);
      put16(&central, 0);
      put16(&central, 0x21);
      put32(&central, e.crc);
      put32(&central, cs);
      put32(&central, rs);
      put16(&central, static_cast<uint16_t>(e.name.size()));
      put16(&central, static_cast<uint16_t>(extra.size()));
      put16(&central, 0);
      put16(&central, 0);
      put16(&central, 0);
      put32(&central, 0);
      put32(&central, static_cast<uint32_t>(offset));
      central += e.name + extra;
    }
    // Must be read before central is appended, or the end record would point past the directory.
    uint64_t cdOffset = out.size();
    out += central;
    put32(&out, 0x06054b50);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, static_cast<uint16_t>(entries_.size()));
    put16(&out, static_cast<uint16_t>(entries_.size()));
    put32(&out, static_cast<uint32_t>(central.size()));
    put32(&out, static_cast<uint32_t>(cdOffset));
    put16(&out, 0);
    return out;
  }

 private:
  // Zip fields are little-endian, so the low byte goes first; put32 and put64 build on this, and
  // 0x04034b50 becomes 50 4b 03 04.
  static void put16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<char>(v & 0xff));
    b->push_back(static_cast<char>(v >> 8));
  }
  static void put32(Bytes* b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v & 0xffff));
    put16(b, static_cast<uint16_t>(v >> 16));
  }
  static void put64(Bytes* b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v & 0xffffffffu));
    put32(b, static_cast<uint32_t>(v >> 32));
  }
  // Header id 1, then the length 16 of the two 8-byte sizes. The format puts the raw size before
  // the compressed one, the reverse of the fixed headers.
  static Bytes zip64Extra(const Entry& e) {
    Bytes x;
    put16(&x, 0x0001);
    put16(&x, 16);
    put64(&x, e.rawSize);
    put64(&x, e.compSize);
    return x;
  }

  std::vector<Entry> entries_;
};

}  // namespace vdz_test

#endif
