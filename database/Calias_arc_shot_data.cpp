/*
 * Fills, compares and frees one data location record. The set overloads end in two basic forms,
 * one parsing number texts and one taking integers; both replace the owned texts through setTexts,
 * and the longer forms add the timeout afterwards. None of them touches port, which isSameService
 * compares together with the host, so port has to be stored separately before that comparison can
 * tell servers apart by it.
 */
#include "Calias_arc_shot_data.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Read when a record is constructed, so a change affects later records and not existing ones.
int Calias_arc_shot_data::defaultRetrieveTimeout = 30;

namespace {

// A null result means either no text or no memory, as the nothrow allocation reports failure by
// null.
char* copyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// Leading decimal digits of a text; null and empty read 0. Values beyond 32 bits keep their
// low 32 bits, as an unsigned column read with a 64-bit conversion would.
unsigned long long number(const char* text) {
  if (!text) return 0;
  return std::strtoull(text, nullptr, 10);
}

int signedNumber(const char* text) {
  if (!text) return 0;
  long long v = std::strtoll(text, nullptr, 10);
  // The mask keeps the low 32 bits, which the cast then reads as signed: "4294967295" becomes -1.
  return static_cast<int>(static_cast<unsigned long long>(v) & 0xffffffffull);
}

}  // namespace

Calias_arc_shot_data::Calias_arc_shot_data()
    : alias_subshot(0),
      real_arcshot(0),
      real_subshot(0),
      host(nullptr),
      media(nullptr),
      note(nullptr),
      regist_no(0),
      retrieve_timeout(defaultRetrieveTimeout),
      port(0) {}

Calias_arc_shot_data::~Calias_arc_shot_data() {
  delete[] host;
  delete[] media;
  delete[] note;
}

// The old texts are freed before the new ones are copied, so no argument may point into this
// record's own texts.
void Calias_arc_shot_data::setTexts(const char* h, const char* m, const char* n) {
  delete[] host;
  delete[] media;
  delete[] note;
  host = copyText(h);
  media = copyText(m ? m : "");
  note = copyText(n ? n : "");
}

void Calias_arc_shot_data::set(unsigned alias, const char* realShot, const char* realSub,
                               const char* h, const char* m, const char* n, const char* regist) {
  alias_subshot = alias;
  // The cast drops the upper bits: "4294967301" is stored as 5.
  real_arcshot = static_cast<unsigned>(number(realShot));
  real_subshot = static_cast<unsigned>(number(realSub));
  setTexts(h, m, n);
  regist_no = signedNumber(regist);
}

void Calias_arc_shot_data::set(unsigned alias, const char* realShot, const char* realSub,
                               const char* h, const char* m, const char* n, const char* regist,
                               const char* timeout) {
  set(alias, realShot, realSub, h, m, n, regist);
  retrieve_timeout = signedNumber(timeout);
}

void Calias_arc_shot_data::set(const char* alias, const char* realShot, const char* realSub,
                               const char* h, const char* m, const char* n, const char* regist,
                               const char* timeout) {
  set(static_cast<unsigned>(number(alias)), realShot, realSub, h, m, n, regist, timeout);
}

void Calias_arc_shot_data::set(unsigned alias, unsigned realShot, unsigned realSub, const char* h,
                               const char* m, const char* n, int regist) {
  alias_subshot = alias;
  real_arcshot = realShot;
  real_subshot = realSub;
  setTexts(h, m, n);
  regist_no = regist;
}

void Calias_arc_shot_data::set(unsigned alias, unsigned realShot, unsigned realSub, const char* h,
                               const char* m, const char* n, int regist, int timeout) {
  set(alias, realShot, realSub, h, m, n, regist);
  retrieve_timeout = timeout;
}

namespace {
bool sameText(const char* a, const char* b) {
  // Two nulls match, but null and an empty text do not.
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}
}  // namespace

// The real shot numbers, media, port and timeout are left out, so records differing only there are
// equal.
bool Calias_arc_shot_data::equal(Calias_arc_shot_data* other) {
  if (!other) return false;
  return alias_subshot == other->alias_subshot && regist_no == other->regist_no &&
         sameText(host, other->host) && sameText(note, other->note);
}

bool Calias_arc_shot_data::isSameService(Calias_arc_shot_data* other) {
  if (!other) return false;
  return port == other->port && sameText(host, other->host);
}

void Calias_arc_shot_data::resetServerName(const char* h) {
  delete[] host;
  host = copyText(h);
}
