// IDL, PV-WAVE and Fortran bindings of the physical-value calls and the YUV conversions.
#include <cstdint>

#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

constexpr int kWrongCount = -2;

// retrieveChV_ex with the count cell a4: plain IDL passes its 32-bit value in and stores
// the low 32 bits back, IdlEx passes its 64-bit variable, PV-WAVE starts from 0 and stores
// 64 bits; the stores follow every call.
int values(const Args& a, int precision) {
  const long capacity = long(a.size(3));
  if (a.form() == Form::IdlEx)
    return retrieveChV_ex(a.i32(0), a.i32(1), a.ptr(2), capacity, a.ptr<int64_t>(4), precision);
  int64_t count = a.pvw() ? 0 : a.i32(4);
  const int rc = retrieveChV_ex(a.i32(0), a.i32(1), a.ptr(2), capacity, &count, precision);
  a.setLength(4, count);
  return rc;
}

int chV(const Args& a) { return a.count() == 6 ? values(a, a.i32(5)) : kWrongCount; }
int chVolts(const Args& a) { return a.count() == 5 ? values(a, 1) : kWrongCount; }
int chVoltsDbl(const Args& a) { return a.count() == 5 ? values(a, 2) : kWrongCount; }

int synthesizedNumber(const Args& a) {
  return a.count() == 2 ? retrieveChVsynthesizedNumber(a.i32(0), a.i32(1)) : kWrongCount;
}

// PV-WAVE refuses a wrong count of the image conversions with -1, IDL with -2.
int wrongImageCount(const Args& a) { return a.pvw() ? -1 : kWrongCount; }

int rgbFromYuv422(const Args& a) {
  if (a.count() != 4) return wrongImageCount(a);
  return RGBfromYUV422(a.ptr<unsigned char>(0), a.ptr<const unsigned char>(1), a.i32(2), a.i32(3));
}

int rgbFromYuy2(const Args& a) {
  if (a.count() != 3) return wrongImageCount(a);
  return RGBfromYUY2(a.ptr<unsigned char>(0), a.ptr<const unsigned char>(1), a.i32(2));
}

int fortranVolts(int handle, int ch, void* values, long capacity, int* count, int precision) {
  return vdz_c::guarded([&] {
    vdz_bind::Low32 n(count);
    return retrieveChV_ex(handle, ch, values, capacity, n.work(), precision);
  });
}

}  // namespace

extern "C" {
VDZ_BIND_PAIR(RetrieveChV, chV)
VDZ_BIND_IDL(RetrieveChVEx, Form::IdlEx, chV)
VDZ_BIND_PAIR(RetrieveChVolts, chVolts)
VDZ_BIND_IDL(RetrieveChVoltsEx, Form::IdlEx, chVolts)
VDZ_BIND_PAIR(RetrieveChVoltsDbl, chVoltsDbl)
VDZ_BIND_IDL(RetrieveChVoltsDblEx, Form::IdlEx, chVoltsDbl)
VDZ_BIND_PAIR(RetrieveChVsynthesizedNumber, synthesizedNumber)
VDZ_BIND_PAIR(RGBfromYUV422, rgbFromYuv422)
VDZ_BIND_PAIR(RGBfromYUY2, rgbFromYuy2)

int forretrievechvolts_(int handle, int ch, float* values, long capacity, int* count) {
  return fortranVolts(handle, ch, values, capacity, count, 1);
}
int forretrievechvoltsdbl_(int handle, int ch, double* values, long capacity, int* count) {
  return fortranVolts(handle, ch, values, capacity, count, 2);
}
}
