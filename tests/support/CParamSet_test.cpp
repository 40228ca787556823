/*
 * Checks CParamSet, an ordered list of named, typed parameters, through its two text forms, its
 * cursor, copying and moving, lookups, appends and time texts. Text goes in through PutString or
 * PutStringFormDB and comes back through GetString or GetStringForDB, and small helpers turn those
 * results into std::string and free what the caller owns. Two rules run through the tests: a
 * printed text is kept until ReleaseString, so later changes do not show before that, and the
 * cursor must not outlive the parameters it pointed to.
 */
#include "CParamSet.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

// Reads a parameter's internal type code. The low byte is the type, 256 is added for the unsigned
// small types, and 512 for a non-text type whose value is held as text. So 4 read from a line
// gives 512 + 4 = 516, while an int added directly gives 4.
struct CParamProbe {
  static int code(const CParam& p) { return p.code_; }
};

// Shows the set's name and the cursor index, which is -1 while no parameter is current.
struct CParamSetProbe {
  static const char* name(const CParamSet& s) { return s.name_; }
  static int cursor(const CParamSet& s) { return s.cursor_; }
};

namespace {

// The returned pointer stays the property of the set, so it is copied and not freed.
std::string text(CParamSet& s) {
  const char* t = s.GetString();
  return t ? t : "<null>";
}

// Unlike GetString, the array literal is a new[] allocation that belongs to the caller; the
// unique_ptr frees it.
std::string db(const CParamSet& s) {
  std::unique_ptr<char[]> t(s.GetStringForDB());
  return t ? t.get() : "<null>";
}

int code(const CParamSet& s, const char* name) {
  CParam* p = s.existParam(name);
  return p ? CParamProbe::code(*p) : -1;
}

// GetParam allocates the text only on success, so the early return has nothing to free.
std::string value(const CParamSet& s, const char* name) {
  char* v = nullptr;
  if (!s.GetParam(name, &v)) return "<absent>";
  std::string r = v;
  delete[] v;
  return r;
}

TEST(CParamSet, TextFormReadsLinesAndPrintsThemBack) {
  CParamSet s;
  ASSERT_TRUE(s.PutString("S,a,1,4\nS,b,\"x y\",1\nS,c,3,4"));
  EXPECT_STREQ(CParamSetProbe::name(s), "S");
  ASSERT_EQ(s.GetParamCount(), 2);  // the unterminated third line is not read
  EXPECT_EQ(code(s, "a"), 516);
  EXPECT_EQ(code(s, "b"), 1);
  EXPECT_EQ(value(s, "b"), "x y");
  EXPECT_EQ(text(s), "S,a,1,4\nS,b,\"x y\",1\n");
  // The two printed lines have 8 and 12 characters, line ends included.
  EXPECT_EQ(s.GetLengthString(), 20);
}

TEST(CParamSet, TextFormSkipsTheFirstFieldOfLaterLinesAndBadLines) {
  CParamSet s;
  // The set takes its name from the first line only; the T of the second line is dropped without a
  // check, and b still goes in. A bad line is passed over and does not stop the read.
  ASSERT_TRUE(s.PutString("S,a,1,4\nT,b,2,4\nS,nocomma\nS,c,3\nS,d,4,4\n"));
  EXPECT_STREQ(CParamSetProbe::name(s), "S");
  EXPECT_EQ(s.GetParamCount(), 3);  // a, b and d; "nocomma" and "c,3" yield nothing
  EXPECT_NE(s.existParam("b"), nullptr);
  EXPECT_NE(s.existParam("d"), nullptr);
  EXPECT_EQ(s.existParam("c"), nullptr);
}

TEST(CParamSet, TextFormWithoutCommaChangesNothing) {
  CParamSet s;
  s.AddParam("k", 1);
  EXPECT_FALSE(s.PutString(nullptr));
  EXPECT_FALSE(s.PutString("no comma here\n"));
  // A refused text leaves both the existing parameter and the unset name alone, whereas the array
  // form below clears the set even when it fails.
  EXPECT_EQ(s.GetParamCount(), 1);
  EXPECT_EQ(CParamSetProbe::name(s), nullptr);
}

TEST(CParamSet, PrefixFilterKeepsOrDropsMatchingNames) {
  const char* t = "S,SN_time,5,4\nS,Shot,7,4\nS,SN,1,4\n";
  CParamSet keep;
  keep.PutString(t, "SN_", true);
  ASSERT_EQ(keep.GetParamCount(), 1);
  EXPECT_NE(keep.existParam("SN_time"), nullptr);
  CParamSet drop;
  drop.PutString(t, "SN_", false);
  // "SN" is shorter than the prefix and so does not match it; dropping matches therefore removes
  // SN_time alone.
  ASSERT_EQ(drop.GetParamCount(), 2);
  EXPECT_NE(drop.existParam("Shot"), nullptr);
  EXPECT_NE(drop.existParam("SN"), nullptr);
  // The prefix is compared with the name only, never with the value after it.
  CParamSet names;
  // The raw line "a,b,1" does begin with "a,", but the name is just "a", so nothing is kept.
  names.PutString("S,a,b,1\nS,ab,c,1\n", "a,", true);
  EXPECT_EQ(names.GetParamCount(), 0);
}

TEST(CParamSet, NameWithLengthStopsAtTheEndOfTheText) {
  CParamSet s;
  // The length is an upper bound: 2 cuts "abc" to "ab", while 100 stops at the terminator instead
  // of reading past it.
  s.setName("abc", 2);
  s.AddParam("p", 1);
  EXPECT_EQ(text(s), "ab,p,1,4\n");
  s.ReleaseString();
  s.setName("ab", 100);
  EXPECT_EQ(text(s), "ab,p,1,4\n");
  CParam p("x", 1);
  p.setNameParam("xy", 50);
  EXPECT_STREQ(p.GetParamName(), "xy");
}

TEST(CParamSet, EmptySetPrintsEmptyForms) {
  CParamSet s;
  EXPECT_EQ(text(s), "");
  EXPECT_EQ(db(s), "'{}'");
}

TEST(CParamSet, ArrayFormRoundTrips) {
  CParamSet s;
  s.AddParam("a", 1);
  s.AddParam("b", "x y");
  s.AddParam("q", "it's");
  // Double quotes are put round "x y" because of its blank. The single quote in it's is doubled
  // for SQL, but needs no double quotes.
  EXPECT_EQ(db(s), "'{{a,1,4},{b,\"x y\",1},{q,it''s,1}}'");
  CParamSet r;
  // Reading takes the bare array as the database returns it, without the outer single quotes of
  // the literal.
  ASSERT_TRUE(r.PutStringFormDB("{{a,1,4},{b,\"x y\",1}}"));
  ASSERT_EQ(r.GetParamCount(), 2);
  EXPECT_EQ(code(r, "a"), 516);
  EXPECT_EQ(code(r, "b"), 1);
  EXPECT_EQ(value(r, "b"), "x y");
}

TEST(CParamSet, ArrayFormReadResults) {
  struct Case {
    const char* in;
    bool ok;
    int count;
  };
  const Case cases[] = {
      {"{{a},{a,b},{c,1,4}}", true, 1},           // one and two fields are skipped
      {"{{a,1,4},{b,2,4,5},{c,3,4}}", false, 2},  // b's first three fields are read
      {"no braces", false, 0},
      {"{{a,1,4}", true, 1},  // the outer array need not be closed
      {"{a,1,4}", true, 0},   // the only brace is the outer one
      {"{}", true, 0},
      {"{{ a , 1,4}}", true, 1},
      {"{{a,1", false, 0},
      {"{{a,1,4", false, 0},          // no closing brace at all
      {"{{a,1,4},{b,2,4", false, 2},  // the text ends in b's type: b, then false
      {"{{a,1,4},{b,2,", false, 2},   // b with an empty type field, then false
      {"{{a", false, 0},
      {"}{a,1,4}{", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    CParamSet s;
    // The old parameter shows that every read starts by emptying the set, including those that
    // return false. On failure the set holds what was read before the fault, not its former
    // content.
    s.AddParam("old", 1);
    EXPECT_EQ(s.PutStringFormDB(c.in), c.ok);
    EXPECT_EQ(s.GetParamCount(), c.count);
    EXPECT_EQ(s.existParam("old"), nullptr);
  }
  CParamSet n;
  n.AddParam("old", 1);
  // Null counts as an empty array: the result is true, and the old parameter is gone.
  EXPECT_TRUE(n.PutStringFormDB(nullptr));
  EXPECT_EQ(n.GetParamCount(), 0);
}

TEST(CParamSet, ArrayFormWithLengthReadsOnlyThoseBytes) {
  const std::string full = "{{a,1,4},{b,2,4}}";
  // Whole elements within the length are read; an element cut by it gives false.
  struct Case {
    int len;
    bool ok;
    int count;
  };
  const Case cases[] = {
      {static_cast<int>(full.size()), true, 2},
      {9, true, 1},  // "{{a,1,4},": both kinds of brace present, b lies outside
      {8, true, 1},
      {7, false, 0},   // "{{a,1,4" - no closing brace at all
      {13, false, 1},  // "{{a,1,4},{b,2" - b cut in its value
      {15, false, 1},  // "{{a,1,4},{b,2,4" - b cut in its type
      {0, false, 0},
      {-5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // An exact-size heap copy without terminator: an over-read faults under ASan.
    size_t n = c.len > 0 ? static_cast<size_t>(c.len) : 0;
    // new char[0] would be valid but give no byte to point at, so the two cases without input get
    // a one-byte buffer that must not be read.
    std::unique_ptr<char[]> buf(new char[n ? n : 1]);
    std::memcpy(buf.get(), full.data(), n);
    CParamSet s;
    EXPECT_EQ(s.PutStringFormDB(buf.get(), c.len), c.ok);
    EXPECT_EQ(s.GetParamCount(), c.count);
  }
}

TEST(CParamSet, CursorIsResetWhenParametersGo) {
  CParamSet s;
  s.AddParam("a", 1);
  s.AddParam("b", 2);
  // Puts the cursor before the first parameter, so the first nextParam reaches a and the second
  // reaches b.
  ASSERT_TRUE(s.initialNextParam());
  ASSERT_TRUE(s.nextParam());
  ASSERT_TRUE(s.nextParam());
  long v = 0;
  EXPECT_TRUE(s.currentGetParam(&v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(s.nextParam());
  EXPECT_TRUE(s.currentGetParam(&v));  // past the end the current one stays
  char key[8];
  s.currentParamKey(key, sizeof key);
  EXPECT_STREQ(key, "b");

  // The cursor pointed to b, which is now gone. Reads must fail and the key must become empty
  // instead of reaching into freed parameters.
  s.releaseData();
  EXPECT_FALSE(s.currentGetParam(&v));
  s.currentParamKey(key, sizeof key);
  EXPECT_STREQ(key, "");

  s.AddParam("c", 3);
  s.initialNextParam();
  s.nextParam();
  // The read replaces c, the current parameter, by d. Although index 0 exists again, the cursor
  // goes back to -1, and d becomes current only after nextParam.
  EXPECT_TRUE(s.PutStringFormDB("{{d,4,4}}"));
  double d = 0;
  EXPECT_FALSE(s.currentGetParam(&d));
  EXPECT_EQ(CParamSetProbe::cursor(s), -1);
  ASSERT_TRUE(s.nextParam());
  EXPECT_TRUE(s.currentGetParam(&d));
  EXPECT_EQ(d, 4.0);

  CParamSet other;
  // Moving hands the parameters to the other set, so the source's cursor must be dropped as well;
  // otherwise it would point past an empty list.
  s.MoveParamTo(&other);
  char* text = nullptr;
  EXPECT_FALSE(s.currentGetParam(&text));
  EXPECT_EQ(other.GetParamCount(), 1);
}

TEST(CParamSet, CopiesAreDeepAndSelfOperationsAreNoOps) {
  CParamSet s;
  s.setName("S");
  s.AddParam("a", "x");
  s.AddParam("b", 2);
  CParamSet copy(s);
  CParamSet fromPtr(&s);
  CParamSet assigned;
  assigned.AddParam("old", 1);
  assigned = s;
  // The source is changed after the copying. A copy that shared its name or values would now print
  // T or "changed".
  s.ReplaceParam("a", "changed", 1);
  s.setName("T");
  for (CParamSet* c : {&copy, &fromPtr, &assigned}) {
    EXPECT_EQ(text(*c), "S,a,x,1\nS,b,2,4\n");
  }
  CParamSet& alias = assigned;
  // Assignment that releases the target before copying would destroy its own source here; the
  // count of 2 shows that it does not.
  assigned = alias;
  EXPECT_EQ(assigned.GetParamCount(), 2);
  s.MoveParamTo(&s);
  EXPECT_EQ(s.GetParamCount(), 2);
  // With no target the parameters stay where they are and are not lost.
  s.MoveParamTo(nullptr);
  EXPECT_EQ(s.GetParamCount(), 2);
  CParamSet none(static_cast<const CParamSet*>(nullptr));
  EXPECT_EQ(none.GetParamCount(), 0);
}

TEST(CParamSet, MoveAppendsInOrderAndKeepsPrintedTexts) {
  CParamSet a, b;
  a.AddParam("x", 1);
  a.AddParam("y", 2);
  b.AddParam("w", 0);
  // A set without a name prints an empty first field, which is why the lines begin with a comma.
  EXPECT_EQ(text(b), ",w,0,4\n");
  a.MoveParamTo(&b);
  EXPECT_EQ(a.GetParamCount(), 0);
  ASSERT_EQ(b.GetParamCount(), 3);
  // The move added x and y, but b still returns the text printed before. Only the release below
  // brings out all three, with the moved ones after w.
  EXPECT_EQ(text(b), ",w,0,4\n");
  b.ReleaseString();
  EXPECT_EQ(text(b), ",w,0,4\n,x,1,4\n,y,2,4\n");
}

TEST(CParamSet, PrintedTextIsKeptUntilReleased) {
  CParamSet s;
  s.AddParam("a", 1);
  EXPECT_EQ(text(s), ",a,1,4\n");
  s.AddParam("b", 2);
  EXPECT_EQ(text(s), ",a,1,4\n");
  s.ReleaseString();
  EXPECT_EQ(text(s), ",a,1,4\n,b,2,4\n");
}

TEST(CParamSet, LookupsIgnoreCaseAndTakeTheFirstMatch) {
  CParamSet s;
  s.AddParam("Shot", 1);
  s.AddParam("shot", 2);
  s.AddParam("T", "abc");
  int v = 0;
  ASSERT_TRUE(s.GetParam("SHOT", &v));
  // Both names match without regard to case, and the one added first wins. The failed lookup after
  // it leaves v at 1.
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(s.GetParam("none", &v));
  EXPECT_EQ(v, 1);
  EXPECT_STREQ(s.GetParamName("abc"), "T");
  // Searching by value does respect case, unlike searching by name.
  EXPECT_EQ(s.GetParamName("ABC"), nullptr);
  EXPECT_STREQ(s.GetParamName(""), "Shot");  // non-text values compare as empty
  unsigned u = 0;
  long l = 0;
  unsigned long ul = 0;
  double d = 0;
  EXPECT_TRUE(s.GetParam("shot", &u));
  EXPECT_TRUE(s.GetParam("shot", &l));
  EXPECT_TRUE(s.GetParam("shot", &ul));
  EXPECT_TRUE(s.GetParam("shot", &d));
  // Each of the three reads yields 1, the value of the first match, whatever integer type receives
  // it.
  EXPECT_EQ(u + l + ul, 3u);
  EXPECT_EQ(d, 1.0);
}

TEST(CParamSet, IndexedReadsCheckIndexAndBuffers) {
  CParamSet s;
  s.AddParam("name", "value");
  s.AddParam("n", 42L);
  s.PutParam("u,1,258", 7);
  char name[4], val[4];
  int type = 0;
  EXPECT_FALSE(s.GetParam(-1, name, sizeof name, val, sizeof val, &type));
  // The set has three parameters, so 3 is the first index out of range.
  EXPECT_FALSE(s.GetParam(3, name, sizeof name, val, sizeof val, &type));
  ASSERT_TRUE(s.GetParam(0, name, sizeof name, val, sizeof val, &type));
  // Four bytes hold three characters and the terminator, so longer texts are cut and still end
  // properly.
  EXPECT_STREQ(name, "nam");
  EXPECT_STREQ(val, "val");
  EXPECT_EQ(type, 1);
  ASSERT_TRUE(s.GetParam(1, name, sizeof name, val, sizeof val, &type));
  // The stored type of a long is 7, but the printed line further down says "n,42,4", since the
  // value fits into 32 bits.
  EXPECT_EQ(type, 7);
  ASSERT_TRUE(s.GetParam(2, name, sizeof name, val, sizeof val, &type));
  EXPECT_EQ(type, 2);  // low byte of 770
  std::memset(name, 'z', sizeof name);
  EXPECT_FALSE(s.GetParam(0, name, 0, val, sizeof val, &type));
  // The name buffer is usable here and only the value size is bad; the name stays untouched
  // because both sizes are checked before anything is written.
  EXPECT_FALSE(s.GetParam(0, name, sizeof name, val, -1, &type));
  EXPECT_EQ(name[0], 'z');
  char* n = nullptr;
  char* v = nullptr;
  // This form allocates both texts with new[], and the caller has to free them.
  ASSERT_TRUE(s.GetParam(0, &n, &v, &type));
  EXPECT_STREQ(n, "name");
  EXPECT_STREQ(v, "value");
  delete[] n;
  delete[] v;
  CParamSet empty;
  EXPECT_FALSE(empty.GetParam(0, &n, &v, &type));
  EXPECT_STREQ(s.RetrieveParamString(1), "n,42,4");
  EXPECT_EQ(s.RetrieveParamString(3), nullptr);
  char buf[3];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_FALSE(s.GetParam("name", buf, 0));
  EXPECT_EQ(buf[0], 'z');
  EXPECT_TRUE(s.GetParam("name", buf, sizeof buf));
  EXPECT_STREQ(buf, "va");
  char key[1];
  s.initialNextParam();
  s.nextParam();
  s.currentParamKey(key, sizeof key);
  // One byte leaves room for the terminator alone. Sizes of 0 and below write nothing at all.
  EXPECT_STREQ(key, "");
  char untouched[2] = {'z', 'z'};
  s.currentParamKey(untouched, 0);
  s.currentParamKey(untouched, -1);
  EXPECT_EQ(untouched[0], 'z');
}

TEST(CParamSet, TypedTextAppendsAndChecks) {
  CParamSet s;
  // The typed forms return a number: 0 for success, 1 for a type that is not accepted, such as 0,
  // 9 or 11, and 2 from CheckAndAddParam when the name exists with another value.
  EXPECT_EQ(s.AddParam("x", "5", 9), 1);
  EXPECT_EQ(s.AddParam("x", "5", 0), 1);
  EXPECT_EQ(s.GetParamCount(), 0);
  EXPECT_EQ(s.AddParam("x", "5", 4), 0);
  EXPECT_EQ(code(s, "x"), 516);
  EXPECT_EQ(s.AddParam("y", "\"a b\"", "1"), 0);
  EXPECT_EQ(value(s, "y"), "a b");
  // The same name with the same value counts as success but adds nothing, so the total further
  // down is 3: x, y and z.
  EXPECT_EQ(s.CheckAndAddParam("x", "5", 4), 0);
  EXPECT_EQ(s.CheckAndAddParam("x", "6", 4), 2);
  EXPECT_EQ(s.CheckAndAddParam("z", "6", "4"), 0);
  EXPECT_EQ(s.CheckAndAddParam("w", "6", "11"), 1);
  EXPECT_EQ(s.GetParamCount(), 3);
  // The untyped form returns a bool and refuses an existing name, here found as x despite the
  // capital letter.
  EXPECT_FALSE(s.CheckAndAddParam("X", 1));
  EXPECT_TRUE(s.CheckAndAddParam("v", 1.5));
  EXPECT_TRUE(s.ReplaceParam("v", "2", "6"));
  EXPECT_EQ(code(s, "v"), 518);
  EXPECT_FALSE(s.ReplaceParam("missing", "2", 6));
  EXPECT_TRUE(s.AddParam("\"", "\""));
  // A lone quote as a value loses its quoting and leaves an empty text; as a name it is kept.
  EXPECT_EQ(value(s, "\""), "");
}

TEST(CParamSet, EveryAppendFormHasItsCode) {
  CParamSet s;
  EXPECT_TRUE(s.AddParam("c", static_cast<char>(1)));
  EXPECT_TRUE(s.AddParam("s", static_cast<short>(1)));
  EXPECT_TRUE(s.AddParam("i", 1));
  EXPECT_TRUE(s.AddParam("f", 1.0f));
  EXPECT_TRUE(s.AddParam("d", 1.0));
  EXPECT_TRUE(s.AddParam("l", 1L));
  EXPECT_TRUE(s.AddParam("ul", 1UL));
  EXPECT_TRUE(s.AddParam("uc", static_cast<unsigned char>(1)));
  EXPECT_TRUE(s.AddParam("us", static_cast<unsigned short>(1)));
  EXPECT_TRUE(s.AddParam("ui", 1u));
  // Adding a finished parameter keeps its own code, here 4 for an int.
  CParam p("p", 3);
  EXPECT_TRUE(s.AddParam(&p));
  const std::pair<const char*, int> want[] = {{"c", 2},    {"s", 3},    {"i", 4},  {"f", 5},
                                              {"d", 6},    {"l", 7},    {"ul", 7}, {"uc", 258},
                                              {"us", 259}, {"ui", 260}, {"p", 4}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.first);
    EXPECT_EQ(code(s, w.first), w.second);
  }
}

TEST(CParamSet, TimeTextsSplitBack) {
  CParamSet s;
  tm t = {};
  // tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 30;
  t.tm_wday = 2;
  const char* locales[] = {"C", "de_DE.UTF-8"};
  for (const char* loc : locales) {
    // A locale that is not installed is left out; the C locale always runs.
    if (!std::setlocale(LC_ALL, loc)) continue;
    SCOPED_TRACE(loc);
    CParamSet one;
    ASSERT_TRUE(one.AddParamTime("t", &t));
    std::string v = value(one, "t");
    // Day and month names stay English under the German locale, or timeSeparate could not read the
    // month back. The first 24 characters leave out the zone, which depends on the machine.
    EXPECT_EQ(v.substr(0, 24), "Tue 05 Mar 2024 10:20:30");
    short y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    CParamSet::timeSeparate(v.c_str(), &y, &mo, &d, &h, &mi, &sec);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(mi, 20);
    EXPECT_EQ(sec, 30);
  }
  std::setlocale(LC_ALL, "C");
  short y = -1, mo = -1, d = -1, h = -1, mi = -1, sec = -1;
  CParamSet::timeSeparate("Tue 05 Mar 24 10:20:30", &y, &mo, &d, &h, &mi, &sec);
  // A two-digit year is taken as 20xx, so 24 gives 2024.
  EXPECT_EQ(y, 2024);
  CParamSet::timeSeparate("Tue 05 Mrz 2024", &y, &mo, &d, &h, &mi, &sec);
  EXPECT_EQ(mo, 0);
  y = mo = d = h = mi = sec = -1;
  CParamSet::timeSeparate("Tue", &y, &mo, &d, &h, &mi, &sec);
  // Text that ends after the weekday sets the month to 0 but leaves year and day at -1.
  EXPECT_EQ(mo, 0);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(d, -1);
  CParamSet::timeSeparate(nullptr, &y, &mo, &d, &h, &mi, &sec);
  EXPECT_TRUE(s.AddParamTime("zero", 0L));
  EXPECT_EQ(value(s, "zero"), "");
  EXPECT_TRUE(s.AddParamTime("now", static_cast<long>(std::time(nullptr))));
  // The 24 characters up to the seconds are followed by a blank and a five-character zone offset.
  EXPECT_EQ(value(s, "now").size(), 30u);
  EXPECT_FALSE(s.AddParamTime("null", static_cast<const tm*>(nullptr)));
}

TEST(CParamSet, TimeTextsFromManyThreadsAreTheirOwnLocalTimes) {
  // Sets are filled on worker threads: each text must be the local time of its own value.
  const int threads = 8, perThread = 300;
  std::vector<std::thread> pool;
  std::atomic<int> wrong{0};
  for (int k = 0; k < threads; ++k)
    pool.emplace_back([k, &wrong] {
      for (int i = 0; i < perThread; ++i) {
        // Each thread starts about a year after the one before and covers less than 13 days, so no
        // two threads use the same time. A result taken from another thread's buffer would
        // therefore differ.
        long t = 86400L * 365 * (k + 1) + 3601L * i;
        time_t tt = static_cast<time_t>(t);
        tm local;
        // localtime_r fills the caller's own struct, so the expected text cannot be disturbed by
        // other threads.
        localtime_r(&tt, &local);
        char want[64];
        strftime(want, sizeof want, "%a %d %b %Y %H:%M:%S %z", &local);  // "C" locale
        CParamSet s;
        s.AddParamTime("t", t);
        if (value(s, "t") != want) ++wrong;
      }
    });
  // All threads must have finished before the count is read and the atomic goes out of scope.
  for (auto& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CParamSet, QuoteInAValueIsDoubledInTheArrayLiteral) {
  CParamSet s;
  s.AddParam("x", "x';DROP TABLE t;--");
  // Two kinds of quoting meet: double quotes because the value has blanks, and a doubled single
  // quote so that the literal does not end at x.
  EXPECT_EQ(db(s), "'{{x,\"x'';DROP TABLE t;--\",1}}'");
}

}  // namespace
