// Programs of the archive system that write and read shot archives declare CZipShot
// themselves, with the parameter types they have always used (char* and unsigned char*,
// non-const members). This program carries such a declaration of its own, not the
// library's header, takes the address of every member it declares and links against
// libvoridevedoz: a member exported with another signature leaves a symbol undefined and
// the link fails. Run, it checks that every address it took is set.
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// A forward declaration is enough, since the signatures use CParamSet just by pointer. The name
// has to stay in the global namespace, because it is part of the symbol of each member that takes
// such a pointer.
class CParamSet;

// Symbol names encode the class, the member, its parameter types and a const on the member
// function, so one changed type here asks the linker for another symbol. No data members are
// listed, so sizeof(CZipShot) says nothing about the real object and this program must not create
// one by value.
class CZipShot {
 public:
  static int ZLIB_LEVEL;

  CZipShot();
  virtual ~CZipShot();

  int LocalOpenCreate(char* diag, unsigned int shot, unsigned int subShot, const char* dir);
  int Close();
  int OpenForRead(char* media, char* diag, unsigned int shot, unsigned int subShot);
  int OpenForRead(const char* path);
  void releaseVar();
  const char* getZipFileShortName();
  static void setMountPoint(const char* mountPoint);
  static const char* getMountPoint();
  static void cnvSlash(char* text);
  static int frameFileType(const char* type);
  static const char* frameSuffixName(int fileType);
  static const char* frameSuffixName(const char* type);
  void setZipFileInfo(zip_fileinfo* info, long t);

  int writeWithDEFLATED(char* name, unsigned char* data, unsigned long len, long t);
  int writeZLIB(char* name, unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                unsigned int crc, long t);
  int writeWithTHROUGH(char* name, unsigned char* data, unsigned long len, long t);
  int WriteShotParam(char* text, unsigned long len, long t);
  int WriteChannelParam(int ch, char* text, unsigned long len, long t);
  int WriteChannelData(int ch, unsigned char* data, unsigned long len, long t);
  int WriteFrameData(int ch, int frame, unsigned char* data, unsigned long len, long t);
  int WriteChannelZLIB(int ch, unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                       unsigned int crc, long t);
  int WriteFrameZLIB(int ch, int frame, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  // Three overloads share this name and differ in what stands before zdata: nothing more, a const
  // char* type or an int fileType. Each has its own symbol and so needs its own TAKE line in main.
  int WriteFrameZLIB(int ch, int frame, const char* type, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  int WriteFrameZLIB(int ch, int frame, int fileType, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  int WriteSegmentZLIB(int ch, int segment, unsigned char* zdata, unsigned long zlen,
                       unsigned long rawLen, unsigned int crc, long t);
  int WriteFrameJPEGLS(int ch, int frame, unsigned char* data, unsigned long len, long t);

  int readWithUncompress(char* name, char** out, unsigned long* len);
  int readWithRAW(char* name, char** out, unsigned long* len, unsigned long* rawSize);
  int readWithRAW(char* name, std::string** out, unsigned long* rawSize);
  int readWithoutZip(char* name, char** out, unsigned long* len);
  int readWithoutZip(char* name, std::string** out);
  int readDIO(char* name, char** out, unsigned long* len);
  int readDIO(char* name, std::string** out);

  int GetChannelDataWithRAW(int ch, char** out, unsigned long* len, int* kind,
                            unsigned long* rawSize);
  int GetChannelDataWithRAW(int ch, std::string** out, int* kind, unsigned long* rawSize);
  int GetSegmentDataWithRAW(int ch, int segment, char** out, unsigned long* len, int* kind,
                            unsigned long* rawSize);
  int GetSegmentDataWithRAW(int ch, int segment, std::string** out, int* kind,
                            unsigned long* rawSize);
  int GetFrameDataWithRAW(int ch, int frame, char** out, unsigned long* len, int* kind,
                          unsigned long* rawSize);
  int GetFrameDataWithRAW(int ch, int frame, std::string** out, int* kind, unsigned long* rawSize);
  int GetFrameDataWithRAW_X(int ch, int frame, char** out, unsigned long* len, int* kind,
                            int fileType, unsigned long* rawSize);
  int GetFrameDataWithRAW_X(int ch, int frame, std::string** out, int* kind, int fileType,
                            unsigned long* rawSize);

  CParamSet* GetShotParam();
  CParamSet* GetChannelParam(int ch);
  int GetShotParam(CParamSet* first, CParamSet* second);
  int GetChannelDataWithSEG(int ch, int segments, long total, char** out, unsigned long* len);
  int GetChannelDataWithSEG(int ch, int segments, long total, std::string** out);

  static int ungz(char* out, unsigned long* len, const char* in, unsigned int inLen);
  static int ungz_l(char* out, long* len, const char* in, long inLen);
};

namespace {

int g_missing = 0;
int g_taken = 0;
// A volatile store counts as a visible effect, so the compiler has to produce the bytes of each
// address, and with them the reference that the linker must resolve.
volatile unsigned char g_sink = 0;

// Stores the bytes of a pointer (to a function, a member function or a variable) where
// the compiler cannot drop them, and counts it as missing when they are all zero.
template <typename P>
void take(const char* what, P p) {
  // The size follows from P: under the Itanium C++ ABI on a 64-bit system a plain pointer has 8
  // bytes and a pointer to member function 16. memcpy is used because a pointer to member cannot
  // be cast to void*.
  unsigned char bytes[sizeof(P)];
  std::memcpy(bytes, &p, sizeof(P));
  bool set = false;
  // One non-zero byte is enough. On a little-endian machine the address 0x401000 begins with the
  // byte 0x00, followed by 0x10 and 0x40, so a look at the first byte alone would report it
  // missing. The loop has no early exit, so the remaining bytes reach g_sink too.
  for (std::size_t i = 0; i < sizeof(P); ++i) {
    g_sink = bytes[i];
    set = set || bytes[i] != 0;
  }
  ++g_taken;
  // A missing address does not end the run, so one run lists them all. Overloads print the same
  // name, as both forms of OpenForRead do.
  if (!set) {
    std::fprintf(stderr, "zipshot_signatures: no address for %s\n", what);
    ++g_missing;
  }
}

using S = std::string;
using Z = CZipShot;

}  // namespace

// The constructor and the destructor are linked through this function, never called: the
// declaration above does not give the object's size.
void constructAndDestroy(void* place) {
  // Placement new uses the memory it is given, so the unknown object size does not matter. The
  // line is here for its reference to the constructor, whose address C++ does not let a program
  // take. The function stays outside the unnamed namespace: with internal linkage and no caller,
  // the compiler could drop it together with both references.
  CZipShot* z = new (place) CZipShot;
  // The qualified name makes this a direct call of the destructor. A plain z->~CZipShot() would go
  // through the virtual table and need not refer to the symbol.
  z->CZipShot::~CZipShot();
}

// The cast picks one overload by its full type and fails to compile if the class above declares
// none like it, so a declaration and its TAKE line must change together. Static members yield
// ordinary pointers, hence (*) and not (Z::*). Commas inside a type are enclosed in parentheses,
// so the preprocessor still sees two arguments.
#define TAKE(type, member) take(#member, static_cast<type>(&Z::member))

int main() {
  take("ZLIB_LEVEL", &Z::ZLIB_LEVEL);
  TAKE(int(Z::*)(char*, unsigned, unsigned, const char*), LocalOpenCreate);
  TAKE(int(Z::*)(), Close);
  TAKE(int(Z::*)(char*, char*, unsigned, unsigned), OpenForRead);
  TAKE(int(Z::*)(const char*), OpenForRead);
  TAKE(void(Z::*)(), releaseVar);
  TAKE(const char* (Z::*)(), getZipFileShortName);
  TAKE(void (*)(const char*), setMountPoint);
  TAKE(const char* (*)(), getMountPoint);
  TAKE(void (*)(char*), cnvSlash);
  TAKE(int (*)(const char*), frameFileType);
  TAKE(const char* (*)(int), frameSuffixName);
  TAKE(const char* (*)(const char*), frameSuffixName);
  TAKE(void(Z::*)(zip_fileinfo*, long), setZipFileInfo);

  TAKE(int(Z::*)(char*, unsigned char*, unsigned long, long), writeWithDEFLATED);
  TAKE(int(Z::*)(char*, unsigned char*, unsigned long, unsigned long, unsigned, long), writeZLIB);
  TAKE(int(Z::*)(char*, unsigned char*, unsigned long, long), writeWithTHROUGH);
  TAKE(int(Z::*)(char*, unsigned long, long), WriteShotParam);
  TAKE(int(Z::*)(int, char*, unsigned long, long), WriteChannelParam);
  TAKE(int(Z::*)(int, unsigned char*, unsigned long, long), WriteChannelData);
  TAKE(int(Z::*)(int, int, unsigned char*, unsigned long, long), WriteFrameData);
  TAKE(int(Z::*)(int, unsigned char*, unsigned long, unsigned long, unsigned, long),
       WriteChannelZLIB);
  TAKE(int(Z::*)(int, int, unsigned char*, unsigned long, unsigned long, unsigned, long),
       WriteFrameZLIB);
  TAKE(int(Z::*)(int, int, const char*, unsigned char*, unsigned long, unsigned long, unsigned,
                 long),
       WriteFrameZLIB);
  TAKE(int(Z::*)(int, int, int, unsigned char*, unsigned long, unsigned long, unsigned, long),
       WriteFrameZLIB);
  TAKE(int(Z::*)(int, int, unsigned char*, unsigned long, unsigned long, unsigned, long),
       WriteSegmentZLIB);
  TAKE(int(Z::*)(int, int, unsigned char*, unsigned long, long), WriteFrameJPEGLS);

  TAKE(int(Z::*)(char*, char**, unsigned long*), readWithUncompress);
  TAKE(int(Z::*)(char*, char**, unsigned long*, unsigned long*), readWithRAW);
  // std::string is part of this symbol, and libstdc++ has two string types with different symbol
  // names, chosen by _GLIBCXX_USE_CXX11_ABI. Program and library need the same setting for the
  // string overloads to link.
  TAKE(int(Z::*)(char*, S**, unsigned long*), readWithRAW);
  TAKE(int(Z::*)(char*, char**, unsigned long*), readWithoutZip);
  TAKE(int(Z::*)(char*, S**), readWithoutZip);
  TAKE(int(Z::*)(char*, char**, unsigned long*), readDIO);
  TAKE(int(Z::*)(char*, S**), readDIO);

  TAKE(int(Z::*)(int, char**, unsigned long*, int*, unsigned long*), GetChannelDataWithRAW);
  TAKE(int(Z::*)(int, S**, int*, unsigned long*), GetChannelDataWithRAW);
  TAKE(int(Z::*)(int, int, char**, unsigned long*, int*, unsigned long*), GetSegmentDataWithRAW);
  TAKE(int(Z::*)(int, int, S**, int*, unsigned long*), GetSegmentDataWithRAW);
  TAKE(int(Z::*)(int, int, char**, unsigned long*, int*, unsigned long*), GetFrameDataWithRAW);
  TAKE(int(Z::*)(int, int, S**, int*, unsigned long*), GetFrameDataWithRAW);
  TAKE(int(Z::*)(int, int, char**, unsigned long*, int*, int, unsigned long*),
       GetFrameDataWithRAW_X);
  TAKE(int(Z::*)(int, int, S**, int*, int, unsigned long*), GetFrameDataWithRAW_X);

  TAKE(CParamSet * (Z::*)(), GetShotParam);
  TAKE(CParamSet * (Z::*)(int), GetChannelParam);
  TAKE(int(Z::*)(CParamSet*, CParamSet*), GetShotParam);
  TAKE(int(Z::*)(int, int, long, char**, unsigned long*), GetChannelDataWithSEG);
  TAKE(int(Z::*)(int, int, long, S**), GetChannelDataWithSEG);

  TAKE(int (*)(char*, unsigned long*, const char*, unsigned), ungz);
  TAKE(int (*)(char*, long*, const char*, long), ungz_l);

  if (g_missing != 0) return 1;
  std::printf("zipshot_signatures: %d members linked\n", g_taken);
  return 0;
}
