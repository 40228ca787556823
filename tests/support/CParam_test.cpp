/*
 * Checks CParam, one named and typed value, in both directions: values given to constructors are
 * printed as "name,value,type" lines, and lines or separate fields are read back. Further tests
 * cover conversion between text and numbers, cut buffers, locales, copies and replacement. A
 * parameter builds its line on request and keeps it, so the order of changing, releasing and
 * printing decides what a test sees. Reading works only on an empty parameter, which is why the
 * tests use a new one for each text.
 */
#include "CParam.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

// Shows the internal code, which says more than the printed type: a value read from text as type 4
// has code 516, and an unsigned int has 260, though both print type 4.
struct CParamProbe {
  static int code(const CParam& p) { return p.code_; }
};

namespace {

std::string line(CParam& p) {
  const char* s = p.GetString();
  return s ? s : "<null>";
}

// GetValueString without a buffer returns a new[] text that the caller owns; the unique_ptr frees
// it after the copy.
std::string valueText(const CParam& p) {
  std::unique_ptr<char[]> v(p.GetValueString());
  return v ? v.get() : "<null>";
}

// The result of the read is ignored on purpose of the callers: a malformed text yields a parameter
// that is still empty, with code 0.
CParam parsed(const std::string& text) {
  CParam p;
  p.PutString(text.data(), static_cast<int>(text.size()));
  return p;
}

TEST(CParam, TypedValuesPrintTheirLineWithTheSignedTypeOfTheirWidth) {
  struct Case {
    CParam param;
    const char* line;
    int code;
  };
  // A long prints type 4 when its value fits into a signed 32-bit integer and type 7 otherwise:
  // -2147483648 still gives 4, -2147483649 gives 7. The code stays 7 in both cases. Unsigned
  // values print the signed type of their width, so 65535 appears with type 3. Only type 1 text is
  // put in quotes for a blank or comma.
  Case cases[] = {
      {CParam("c", static_cast<char>(-5)), "c,-5,2", 2},
      {CParam("s", static_cast<short>(-300)), "s,-300,3", 3},
      {CParam("i", 123456), "i,123456,4", 4},
      {CParam("f", 1.5f), "f,1.5,5", 5},
      {CParam("d", 0.1), "d,0.1,6", 6},
      {CParam("l5", 5L), "l5,5,4", 7},
      {CParam("l31", 2147483648L), "l31,2147483648,7", 7},
      {CParam("lneg", -2147483649L), "lneg,-2147483649,7", 7},
      {CParam("lmin", -2147483648L), "lmin,-2147483648,4", 7},
      {CParam("uc", static_cast<unsigned char>(200)), "uc,200,2", 258},
      {CParam("us", static_cast<unsigned short>(65535)), "us,65535,3", 259},
      {CParam("ui", 4294967295u), "ui,4294967295,4", 260},
      {CParam("ul", 7UL), "ul,7,4", 7},
      {CParam("t", "x"), "t,x,1", 1},
      {CParam("tb", "x y"), "tb,\"x y\",1", 1},
      {CParam("tc", "a,b"), "tc,\"a,b\",1", 1},
      {CParam("th", "x y", 4), "th,x y,4", 516},
      {CParam(nullptr, 1), ",1,4", 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line(c.param), c.line);
    EXPECT_EQ(CParamProbe::code(c.param), c.code);
    // The length belongs to the line just built, without its terminator.
    EXPECT_EQ(c.param.GetLengthString(), static_cast<int>(std::strlen(c.line)));
  }
}

TEST(CParam, ParsedLinesGiveTextHeldValuesAndPrintBackUnchanged) {
  struct Case {
    const char* in;
    int code;
    const char* value;
    const char* out;  // null: the input
  };
  // A type outside the known ones, such as 0 or 258, keeps its code plus 512 but loses the value,
  // so "u,9,258" prints as "u,,258". In the last row the quoted field runs to the comma, and its
  // first and last characters are dropped: "ab"cd becomes ab"c.
  const Case cases[] = {
      {"b,\"x, y\",1", 1, "x, y", nullptr},
      {"a,1,4", 516, "1", nullptr},
      {"r,1.5,6", 518, "1.5", nullptr},
      {"e,,1", 1, "", nullptr},
      {"t,x y,4", 516, "x y", nullptr},
      {"crlf,7,4\r", 516, "7", "crlf,7,4"},
      {"z,5,0", 512, "", "z,,0"},
      {"u,9,258", 770, "", "u,,258"},
      {"q,\"ab\"cd,1", 1, "ab\"c", "q,ab\"c,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    CParam p = parsed(c.in);
    EXPECT_EQ(CParamProbe::code(p), c.code);
    EXPECT_EQ(valueText(p), c.value);
    EXPECT_EQ(line(p), c.out ? c.out : c.in);
  }
}

TEST(CParam, MalformedLinesLeaveTheParameterEmpty) {
  // These lack a comma, a type field, a closing quote, or the comma after it. Nothing of such a
  // line is kept, not even its name.
  const char* const cases[] = {
      "nocomma", "a,1", "a,", "a,\"x y,1", "a,\"x y\"", "",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    CParam p = parsed(c);
    EXPECT_EQ(CParamProbe::code(p), 0);
    EXPECT_EQ(p.GetString(), nullptr);
    EXPECT_EQ(p.GetLengthString(), 0);
  }
}

TEST(CParam, LineReadStaysInsideItsLength) {
  // The type field is cut by the length: "4" is read, the "2" beyond it is not.
  const char text[] = "a,1,42";
  CParam p;
  // Five characters cover "a,1,4", so the code is 512 + 4.
  ASSERT_TRUE(p.PutString(text, 5));
  EXPECT_EQ(CParamProbe::code(p), 516);
  // A comma beyond the length does not count.
  CParam q;
  EXPECT_FALSE(q.PutString(text, 3));
  CParam r;
  EXPECT_FALSE(r.PutString(text, -4));
  // An exact-size unterminated copy on the heap: any over-read faults under ASan.
  std::unique_ptr<char[]> heap(new char[5]);
  std::memcpy(heap.get(), "b,\"x\"", 5);
  CParam s;
  // The buffer ends right at the closing quote. Looking for the comma behind it must stop at the
  // length.
  EXPECT_FALSE(s.PutString(heap.get(), 5));  // no comma after the quote
  std::memcpy(heap.get(), "b,2,7", 5);
  CParam t;
  ASSERT_TRUE(t.PutString(heap.get(), 5));
  EXPECT_EQ(CParamProbe::code(t), 519);
}

TEST(CParam, FieldFormStripsQuotesAndReadsTheType) {
  struct Case {
    const char* name;
    const char* value;
    const char* type;
    int code;
    const char* text;
  };
  // A leading quote makes the value lose its first and last characters, whatever the last one is;
  // so "\"x" ends up empty. Blanks before the type digit are skipped, and an empty type counts as
  // 0, which leaves just 512.
  const Case cases[] = {
      {"a", "1", "4", 516, "1"}, {"b", "\"x y\"", "1", 1, "x y"}, {"c", "\"", "1", 1, ""},
      {"d", "\"x", "1", 1, ""},  {"e", "", "1", 1, ""},           {"f", "2.5", " 6", 518, "2.5"},
      {"g", "3", "", 512, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParam p;
    ASSERT_TRUE(p.PutString(c.name, static_cast<int>(std::strlen(c.name)), c.value,
                            static_cast<int>(std::strlen(c.value)), c.type,
                            static_cast<int>(std::strlen(c.type))));
    EXPECT_EQ(CParamProbe::code(p), c.code);
    EXPECT_STREQ(p.GetParamName(), c.name);
    EXPECT_EQ(valueText(p), c.text);
  }
  // Exact-size heap fields without terminators: an over-read faults under ASan.
  std::unique_ptr<char[]> n1(new char[2]), v1(new char[3]), t1(new char[2]);
  std::memcpy(n1.get(), "ab", 2);
  std::memcpy(v1.get(), "\"x\"", 3);
  std::memcpy(t1.get(), "12", 2);
  CParam h;
  ASSERT_TRUE(h.PutString(n1.get(), 2, v1.get(), 3, t1.get(), 1));
  EXPECT_STREQ(h.GetParamName(), "ab");
  EXPECT_EQ(CParamProbe::code(h), 1);  // the type field is "1": the "2" lies beyond it
  EXPECT_STREQ(h.GetStringValue(), "x");
  // Negative lengths count as 0.
  CParam n;
  ASSERT_TRUE(n.PutString("abc", -1, "5", -3, "4", -1));
  EXPECT_STREQ(n.GetParamName(), "");
  // The lengths turn all three fields into empty ones, so neither the name nor the digits that
  // stand there are read.
  EXPECT_EQ(CParamProbe::code(n), 512);
}

TEST(CParam, QuotedTextConstructorsDropTheEnclosingCharacters) {
  CParam a("a", "\"abc\"");
  EXPECT_STREQ(a.GetStringValue(), "abc");
  CParam b("b", "\"abc\"", 1);
  EXPECT_STREQ(b.GetStringValue(), "abc");
  CParam c("c", "\"12\"", 4);
  // Quotes are removed for number types too, not only for type 1.
  EXPECT_EQ(valueText(c), "12");
  // A lone quote stores the empty text.
  CParam d("d", "\"");
  EXPECT_STREQ(d.GetStringValue(), "");
  CParam e("e", "\"", 4);
  EXPECT_EQ(valueText(e), "");
  CParam f("f", static_cast<const char*>(nullptr));
  EXPECT_EQ(line(f), "f,,1");
}

TEST(CParam, ReplaceValueStoresTheTextAndDropsTheLine) {
  CParam p("p", 5);
  // Printing first matters: the line "p,5,4" is now kept, and the next print shows whether
  // ReplaceValue dropped it.
  EXPECT_EQ(line(p), "p,5,4");
  p.ReplaceValue("\"abc\"", 1);
  EXPECT_EQ(CParamProbe::code(p), 1);
  EXPECT_EQ(line(p), "p,abc,1");
  p.ReplaceValue(nullptr, 4);
  // Null is stored as an empty text and not as a missing value, so the code still carries the 512.
  EXPECT_EQ(CParamProbe::code(p), 516);
  EXPECT_EQ(valueText(p), "");
  p.ReplaceValue("\"", 1);
  EXPECT_STREQ(p.GetStringValue(), "");
  p.ReplaceValue("x y", 3);
  EXPECT_EQ(line(p), "p,x y,3");
}

TEST(CParam, AccessorsConvertTextAndNumbers) {
  CParam r = parsed("r,1.5,6");
  EXPECT_DOUBLE_EQ(r.GetValueDouble(), 1.5);
  // Conversion to an integer cuts the fraction towards zero: 1.5 gives 1 and -2.9 gives -2.
  EXPECT_EQ(r.GetValueInt(), 1);
  CParam n = parsed("n,-2.9,5");
  EXPECT_EQ(n.GetValueInt(), -2);
  EXPECT_EQ(n.GetValueInt64(), -2);
  CParam t("t", "  42abc");
  // Leading blanks are skipped and reading stops at the first character that is not part of the
  // number; with no digits the result is 0.
  EXPECT_EQ(t.GetValueInt(), 42);
  EXPECT_DOUBLE_EQ(t.GetValueDouble(), 42.0);
  CParam none("x", "abc");
  EXPECT_EQ(none.GetValueInt(), 0);
  // 64-bit texts keep their low 32 bits in the 32-bit accessors.
  CParam big("b", "4294967297");
  // 4294967297 is 2^32 + 1, so the low half is 1.
  EXPECT_EQ(big.GetValueInt(), 1);
  EXPECT_EQ(big.GetValueUInt(), 1u);
  EXPECT_EQ(big.GetValueInt64(), 4294967297LL);
  CParam sat("s", "99999999999999999999");
  // A text beyond the 64-bit range stops at the limit and does not wrap.
  EXPECT_EQ(sat.GetValueInt64(), std::numeric_limits<int64_t>::max());
  // Stored numbers: sign- and zero-extension.
  CParam neg("c", static_cast<char>(-1));
  // The char -1 is widened with its sign, which sets all 64 bits. The unsigned 4294967295 below is
  // widened with zeros and turns into -1 only in the 32-bit signed read.
  EXPECT_EQ(neg.GetValueULong(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(neg.GetValueUInt(), 0xFFFFFFFFu);
  CParam u("u", 4294967295u);
  EXPECT_EQ(u.GetValueInt64(), 4294967295LL);
  EXPECT_EQ(u.GetValueInt(), -1);
  EXPECT_DOUBLE_EQ(u.GetValueDouble(), 4294967295.0);
  CParam ul("ul", std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(ul.GetValueULong(), std::numeric_limits<uint64_t>::max());
  // Codes outside the table give 0 everywhere.
  CParam odd = parsed("o,12,258");
  EXPECT_EQ(odd.GetValueInt(), 0);
  EXPECT_EQ(odd.GetValueInt64(), 0);
  EXPECT_EQ(odd.GetValueDouble(), 0.0);
}

TEST(CParam, FloatingValuesBeyondTheIntegerRangeSaturate) {
  struct Case {
    double value;
    int64_t i64;
    int i32;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A floating value is first brought into the 64-bit range, and the 32-bit result is its low
  // half. Infinity gives INT64_MAX, whose low bits are all ones, hence -1; minus infinity gives
  // INT64_MIN, whose low half is 0. A plain cast of such values would be undefined behaviour. NaN
  // gives 0.
  const Case cases[] = {
      {std::nan(""), 0, 0},   {inf, INT64_MAX, -1},   {-inf, INT64_MIN, 0},
      {1e300, INT64_MAX, -1}, {-1e300, INT64_MIN, 0}, {4294967296.0 + 7.9, 4294967303LL, 7},
      {-0.5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CParam d("d", c.value);
    EXPECT_EQ(d.GetValueInt64(), c.i64);
    EXPECT_EQ(d.GetValueInt(), c.i32);
    // The unsigned read goes the same way and reinterprets the signed result, so negative values
    // wrap.
    EXPECT_EQ(d.GetValueULong(), static_cast<uint64_t>(c.i64));
  }
  CParam finf("f", std::numeric_limits<float>::infinity());
  EXPECT_EQ(finf.GetValueInt64(), INT64_MAX);
  CParam fnan("f", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(fnan.GetValueUInt(), 0u);
  // Numbers held as text follow the same limits once they are parsed.
  CParam text = parsed("t,1e30,6");
  EXPECT_EQ(text.GetValueInt64(), INT64_MAX);
  CParam nan = parsed("t,nan,5");
  EXPECT_EQ(nan.GetValueInt(), 0);
}

TEST(CParam, ValueStringIntoBufferIsCutAndTerminated) {
  CParam p("p", 12345);
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // The size includes the terminator, so 4 leaves room for "123". A size of 0 or less leaves the
  // buffer as it was.
  p.GetValueString(buf, 4);
  EXPECT_STREQ(buf, "123");
  std::memset(buf, 'x', sizeof buf);
  p.GetValueString(buf, 0);
  EXPECT_EQ(buf[0], 'x');
  p.GetValueString(buf, -3);
  EXPECT_EQ(buf[0], 'x');
  p.GetValueString(buf, 1);
  EXPECT_STREQ(buf, "");
  p.GetValueString(buf, sizeof buf);
  EXPECT_STREQ(buf, "12345");
}

TEST(CParam, NumberTextsMatchTheCLocaleEvenUnderADecimalComma) {
  const double values[] = {1.5, -0.1,      1e-7, 123456789.123, 6.02214076e23,
                           0.0, -2.5e-300, 3.0,  1.0 / 3.0};
  const char* locales[] = {"C", "de_DE.UTF-8"};
  for (const char* loc : locales) {
    SCOPED_TRACE(loc);
    // The expected texts must be made before the locale changes, because gcvt would otherwise
    // write a decimal comma as well.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // The oracle: glibc gcvt and strtod in the C locale.
    std::vector<std::string> want;
    for (double v : values) {
      char b[64];
      // Doubles are expected with 15 significant digits and floats with 7. The texts are stored in
      // turn, double then float, and k walks through them in that order below.
      want.push_back(gcvt(v, 15, b));
      want.push_back(gcvt(static_cast<double>(static_cast<float>(v)), 7, b));
    }
    if (!std::setlocale(LC_ALL, loc)) {
      // Ends the whole test as skipped; the rows for the C locale have already been checked by
      // then.
      if (std::string(loc) != "C") GTEST_SKIP() << "locale " << loc << " is not installed";
    }
    size_t k = 0;
    for (double v : values) {
      SCOPED_TRACE(v);
      CParam d("d", v);
      EXPECT_EQ(valueText(d), want[k++]);
      CParam f("f", static_cast<float>(v));
      EXPECT_EQ(valueText(f), want[k++]);
      // Read back from a line the value is the same number.
      std::string l = line(d);
      CParam back = parsed(l);
      char* end = nullptr;
      // strtod obeys the locale, so the expected number is read under C. The tested locale is put
      // back before GetValueDouble, which must cope with it.
      std::setlocale(LC_ALL, "C");
      double oracle = std::strtod(valueText(d).c_str(), &end);
      std::setlocale(LC_ALL, loc);
      EXPECT_EQ(back.GetValueDouble(), oracle);
    }
    std::setlocale(LC_ALL, "C");
  }
}

TEST(CParam, CopiesAreDeepAndEmptySourcesGiveEmptyCopies) {
  CParam a("a", "x y");
  // Builds the line before copying, so the copies are taken from a source that already holds a
  // printed text.
  a.GetString();
  CParam b(a);
  CParam c(&a);
  CParam d;
  d = a;
  // Changes the value and the name of the source; copies that shared memory with it would show "z"
  // or "renamed".
  a.ReplaceValue("z", 1);
  a.setNameParam("renamed");
  for (CParam* p : {&b, &c, &d}) {
    EXPECT_STREQ(p->GetParamName(), "a");
    EXPECT_STREQ(p->GetStringValue(), "x y");
    EXPECT_EQ(line(*p), "a,\"x y\",1");
  }
  CParam empty;
  CParam e(empty);
  EXPECT_EQ(CParamProbe::code(e), 0);
  CParam f(static_cast<const CParam*>(nullptr));
  EXPECT_EQ(CParamProbe::code(f), 0);
  CParam& alias = d;
  // Self-assignment must not free the text before it is copied.
  d = alias;
  EXPECT_STREQ(d.GetStringValue(), "x y");
}

TEST(CParam, SetNameKeepsTheLineUntilReleased) {
  CParam p("a", 1);
  EXPECT_EQ(line(p), "a,1,4");
  p.setNameParam("bcdef", 2);
  EXPECT_STREQ(p.GetParamName(), "bc");
  // A new name does not drop the kept line, whereas ReplaceValue does. Anyone who renames a
  // printed parameter has to call ReleaseString to see it.
  EXPECT_EQ(line(p), "a,1,4");
  p.ReleaseString();
  EXPECT_EQ(line(p), "bc,1,4");
  p.setNameParam("x", -1);
  // A negative length gives an empty name, and so does a null pointer.
  EXPECT_STREQ(p.GetParamName(), "");
  p.setNameParam(nullptr);
  EXPECT_STREQ(p.GetParamName(), "");
}

// Only commas and blanks make a text need quotes. A tab does not, and null is treated like an
// empty text.
TEST(CParam, CsvCheckFindsCommasAndBlanks) {
  EXPECT_TRUE(CParam::check_csv("a b"));
  EXPECT_TRUE(CParam::check_csv("a,b"));
  EXPECT_FALSE(CParam::check_csv("ab"));
  EXPECT_FALSE(CParam::check_csv(""));
  EXPECT_FALSE(CParam::check_csv(nullptr));
  EXPECT_FALSE(CParam::check_csv("a\tb"));
}

TEST(CParam, FilledParameterIgnoresAFurtherRead) {
  CParam p("a", 1);
  // The text is well formed, so the refusal comes from the parameter being filled already; its
  // content stays as it was.
  EXPECT_FALSE(p.PutString("b,2,4", 5));
  EXPECT_EQ(line(p), "a,1,4");
}

}  // namespace
