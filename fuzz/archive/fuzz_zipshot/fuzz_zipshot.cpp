// Fuzz target: CZipShot readers over a zip archive or loose files made from the input.
//
// Input: byte 0 chooses the form (even: the rest is the zip archive of sub-shot 1; odd:
// loose files), byte 1 splits the rest for the loose form. Files go to a folder of their
// own on tmpfs (minizip reads files only). Every reader runs over the entry names the
// archive holds and the names the class forms; results must be consistent: lengths as
// reported, kinds 0..3, no buffer on failure.
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CZipShot.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

std::string root() {
  static std::string dir = [] {
    char tmpl[] = "/dev/shm/vdz-fuzz-zipshot-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    std::string r = d;
    static std::string removeAtExit;
    removeAtExit = "rm -rf '" + r + "'";
    std::atexit([] { (void)!std::system(removeAtExit.c_str()); });
    ::mkdir((r + "/m01").c_str(), 0777);
    ::mkdir((r + "/m01/F").c_str(), 0777);
    ::mkdir((r + "/m01/F/000000-000099").c_str(), 0777);
    ::mkdir((r + "/m01/F/F-1-1").c_str(), 0777);
    ::mkdir((r + "/m01/F/F-1-1/F-1-1-1").c_str(), 0777);
    CZipShot::setMountPoint(r.c_str());
    return r;
  }();
  return dir;
}

void put(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (n > 0) std::fwrite(data, 1, n, f);
  std::fclose(f);
}

// Touches every reported byte, so that a length beyond the buffer faults under ASan.
volatile unsigned g_sink;
void touch(const char* p, unsigned long n) {
  unsigned s = 0;
  for (unsigned long i = 0; i < n; ++i) s += static_cast<unsigned char>(p[i]);
  g_sink = s;
}

void checkBuffer(int rc, char* out, unsigned long len, int kind) {
  if (rc != 0) {
    if (out != nullptr || len != 0) std::abort();
    return;
  }
  if (kind < 0 || kind > 3) std::abort();
  if (out != nullptr) {
    touch(out, len + 1);
    if (out[len] != '\0') std::abort();
  } else if (len != 0) {
    std::abort();
  }
  delete[] out;
}

void checkText(int rc, std::string* s, int kind) {
  if (rc != 0) {
    if (s != nullptr) std::abort();
    return;
  }
  if (s == nullptr || kind < 0 || kind > 3) std::abort();
  touch(s->data(), s->size());
  delete s;
}

void readNamed(CZipShot* z, const std::string& name) {
  char* out = nullptr;
  unsigned long len = 0, raw = 0;
  checkBuffer(z->readWithUncompress(name.c_str(), &out, &len), out, len, 0);
  checkBuffer(z->readWithRAW(name.c_str(), &out, &len, &raw), out, len, 0);
  std::string* s = nullptr;
  checkText(z->readWithRAW(name.c_str(), &s, &raw), s, 0);
  checkBuffer(z->readWithoutZip(name.c_str(), &out, &len), out, len, 0);
  checkBuffer(z->readDIO(name.c_str(), &out, &len), out, len, 0);
}

void readByKind(CZipShot* z, long total) {
  for (int ch = 1; ch <= 2; ++ch) {
    char* out = nullptr;
    unsigned long len = 0, raw = 0;
    int kind = -1;
    checkBuffer(z->GetChannelDataWithRAW(ch, &out, &len, &kind, &raw), out, len, kind);
    std::string* s = nullptr;
    checkText(z->GetChannelDataWithRAW(ch, &s, &kind, &raw), s, kind);
    for (int n = 1; n <= 2; ++n) {
      checkBuffer(z->GetSegmentDataWithRAW(ch, n, &out, &len, &kind, &raw), out, len, kind);
      checkBuffer(z->GetFrameDataWithRAW(ch, n, &out, &len, &kind, &raw), out, len, kind);
      checkBuffer(z->GetFrameDataWithRAW_X(ch, n, &out, &len, &kind, n, &raw), out, len, kind);
      checkText(z->GetFrameDataWithRAW_X(ch, n, &s, &kind, 2, &raw), s, kind);
    }
    int rc = z->GetChannelDataWithSEG(ch, 3, total, &out, &len);
    if (rc == 0 && static_cast<long>(len) > total) std::abort();
    checkBuffer(rc, out, len, 0);
    checkText(z->GetChannelDataWithSEG(ch, 2, total, &s), s, 0);
  }
  delete z->GetShotParam();
  delete z->GetChannelParam(1);
  CParamSet a, b;
  z->GetShotParam(&a, &b);
}

// Entry names the archive holds (at most a few), read with minizip directly.
std::vector<std::string> entryNames(const std::string& path) {
  std::vector<std::string> names;
  unzFile u = unzOpen64(path.c_str());
  if (u == nullptr) return names;
  char name[512];
  int rc = unzGoToFirstFile(u);
  while (rc == UNZ_OK && names.size() < 8) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(u, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    // minizip leaves the name unterminated when it fills the buffer.
    names.emplace_back(name, info.size_filename < sizeof name ? info.size_filename : sizeof name);
    rc = unzGoToNextFile(u);
  }
  unzClose(u);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const std::string r = root();
  const std::string zip = r + "/m01/F/000000-000099/F-1-1.zip";
  const std::string loose = r + "/m01/F/F-1-1/F-1-1-";
  const uint8_t* body = data + 2;
  const size_t n = size - 2;
  const long total = static_cast<long>(data[1]) * 97;
  if ((data[0] & 1) == 0) {
    put(zip, body, n);
    unlink((loose + "1.zlib").c_str());
    unlink((loose + "1.dio").c_str());
    unlink((loose + "1/F-1-1-1-1.zlib").c_str());
    unlink((loose + "1/F-1-1-1-2.dio").c_str());
  } else {
    unlink(zip.c_str());
    size_t cut = n * data[1] / 255;
    put(loose + "1.zlib", body, cut);
    put(loose + "1.dio", body + cut, n - cut);
    put(loose + "1/F-1-1-1-1.zlib", body + cut, n - cut);
    put(loose + "1/F-1-1-1-2.dio", body, cut);
    put(r + "/m01/F/F-1-1.shot", body, cut);
  }
  CZipShot z;
  z.OpenForRead("m01", "F", 1, 1);
  std::vector<std::string> names = entryNames(zip);
  names.push_back(z.shotParamName());
  names.push_back(z.channelDataName(1));
  names.push_back(z.segmentDataName(1, 1));
  for (const std::string& name : names) readNamed(&z, name);
  readByKind(&z, total);
  return 0;
}
