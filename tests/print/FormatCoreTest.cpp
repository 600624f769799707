// SPDX-License-Identifier: Apache-2.0
// The engine's text, counts and truncation, each case in both output widths
// and in measure mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "PrintTestSupport.h"
#include "print/Print.h"

namespace {

using print_test::Args;
using print_test::ExpectBothWidths;
using print_test::Ptr;

// Compares the formatting engine's stored text, returned count and guard bytes with expectations
// written out by hand. Most cases are table rows that a loop hands to the helpers of
// PrintTestSupport.h; arguments travel as 64-bit values, so negative numbers go through Neg and
// pointers through Ptr. Other tests call FormatCore, FillChars and the BoundedLength functions
// directly, to set flags, sizes and addresses themselves. The two generated tests at the end have
// no expected text and instead hold measure mode, UTF-16 output and ASCII output against one
// another.
constexpr UINT64 Neg(INT64 V) { return UINT64(V); }
// Serves as -1 in 64 bits, as the largest unsigned argument and as the count at which measure mode
// saturates.
constexpr UINT64 AllOnes = ~UINT64(0);
// As a signed argument this is the most negative 64-bit number. As a width it lies past the signed
// range and pads nothing, while a precision this large is still counted in full.
constexpr UINT64 TopBit = UINT64(1) << 63;
// The engine's limit on BufferSize and on the length of a format, written
// out here rather than taken from the engine's header, so that a changed
// limit shows.
constexpr UINTN OneMillion = 1000000;

// Arguments are consumed from left to right, with the value for a star ahead of the value it
// formats. Expected is the complete text, before any cut by a buffer size.
struct Case {
  const char* Name;
  const char* Format;
  Args Arguments;
  std::string Expected;
};

// Suits cases that need only their full text. The truncation test loops over its own cases because
// it also varies the buffer size.
void RunTable(const std::vector<Case>& Cases) {
  for (const Case& C : Cases) ExpectBothWidths(C.Name, C.Format, C.Arguments, C.Expected);
}

// A number is built from the inside out: digits up to the precision, then the sign, then the
// width. For "%8.4d" of -42 that is 0042, then -0042, then three blanks to reach 8. A precision
// switches zero fill off, so "%08.3d" of 42 is 042 behind five blanks. With precision 0 the value
// 0 has no digits at all, though a requested plus sign is still stored.
TEST(FormatCore, Decimal) {
  // Without l or L only the low 32 bits of an argument count, so 0x1FFFFFFFF prints as -1. Digits
  // of a width wrap at 64 bits: 18446744073709551621 is 2^64 + 5 and acts as width 5. A width with
  // its top bit set pads nothing, whether it comes from digits or from a star. A later number
  // replaces an earlier one, so "%9-3d" is left-aligned in 3 characters.
  RunTable({
      {"negative", "%d", {Neg(-42)}, "-42"},
      {"width", "%5d|", {42}, "   42|"},
      {"left", "%-5d|", {42}, "42   |"},
      {"zero fill with sign", "%05d|", {Neg(-42)}, "-0042|"},
      {"left wins over zero", "%-05d|", {42}, "42   |"},
      {"%10d has no zero fill", "%010d|%10d|", {42, 42}, "0000000042|        42|"},
      {"32-bit takes low half", "%d", {0x1FFFFFFFFULL}, "-1"},
      {"most negative 32", "%d", {Neg(INT32_MIN)}, "-2147483648"},
      {"most negative 64", "%ld", {TopBit}, "-9223372036854775808"},
      {"largest 64", "%ld", {0x7FFFFFFFFFFFFFFFULL}, "9223372036854775807"},
      {"L like l", "%Ld", {Neg(-5)}, "-5"},
      {"plus on zero", "%+d", {0}, "+0"},
      {"space", "% d|% d", {7, Neg(-7)}, " 7|-7"},
      {"plus beats space", "%+ d", {7}, "+7"},
      {"plus precision", "%+.5d", {42}, "+00042"},
      {"plus zero fill", "%+06d", {42}, "+00042"},
      {"precision and width", "%8.4d|", {Neg(-42)}, "   -0042|"},
      {"zero fill ignored with precision", "%08.3d|", {42}, "     042|"},
      {"precision 0 of 0", "%.0d|", {0}, "|"},
      {"precision 0 of 0 padded", "%3.0d|", {0}, "   |"},
      {"precision 0 of 0 with plus", "%+.0d|", {0}, "+|"},
      {"precision 0 of 5", "%.0d", {5}, "5"},
      {"dot alone keeps 1", "%.d|", {0}, "0|"},
      {"star width", "%*d|", {6, 42}, "    42|"},
      {"star precision", "%.*d|", {6, 42}, "000042|"},
      {"star then digits replaces", "%*3d|", {9, 42}, " 42|"},
      {"later number replaces", "%9-3d|", {42}, "42 |"},
      {"star width top bit pads nothing", "%*d|", {TopBit, 42}, "42|"},
      {"star width top bit left", "%-*d|", {TopBit + 7, 42}, "42|"},
      {"star width top bit zero fill", "%0*d|", {TopBit + 7, 42}, "42|"},
      {"star width top bit X", "%*X|", {AllOnes, 0xAB}, "AB|"},
      {"star width all ones pads nothing", "%*d|", {AllOnes, 42}, "42|"},
      {"digit width top bit pads nothing", "%18446744073709551615d|", {42}, "42|"},
      {"digit width wraps", "%18446744073709551621d|", {42}, "   42|"},
  });
}

// Both x and X print uppercase digits; they differ in fill. "%8X" of 255 gives 000000FF without a
// 0 flag, while "%8x" pads with blanks, and left alignment turns the zeros of X off again.
// Conversion p also fills its width with zeros, and it reads all 64 bits without an l. A plus is
// dropped by u but kept by x, and p drops both plus and space.
TEST(FormatCore, UnsignedAndHex) {
  RunTable({
      {"u of -1", "%u", {Neg(-1)}, "4294967295"},
      {"lu of -1", "%lu", {Neg(-1)}, "18446744073709551615"},
      {"plus dropped by u", "%+u", {31}, "31"},
      {"space kept by u", "% u", {31}, " 31"},
      {"u zero fill", "%06u", {31}, "000031"},
      {"x", "%x", {255}, "FF"},
      {"x width", "%8x|", {255}, "      FF|"},
      {"X zero fills", "%8X|", {255}, "000000FF|"},
      {"X left", "%-8X|", {255}, "FF      |"},
      {"X without width", "%X", {0xABC}, "ABC"},
      {"x 32 of all ones", "%x", {AllOnes}, "FFFFFFFF"},
      {"lx all 16", "%lx", {AllOnes}, "FFFFFFFFFFFFFFFF"},
      {"x is never signed", "%x", {Neg(-1)}, "FFFFFFFF"},
      {"plus on hex", "%+x", {31}, "+1F"},
      {"space on hex", "% x", {31}, " 1F"},
      {"grouping ignored for hex", "%,x", {0x1234567}, "1234567"},
      {"hex zero fill with plus", "%+06x", {31}, "+0001F"},
      {"x precision", "%.4x", {31}, "001F"},
      {"x 0 precision 0", "%.0x|", {0}, "|"},
      {"p no width", "%p", {0x1234}, "1234"},
      {"p width zero fills", "%10p|", {0x1234}, "0000001234|"},
      {"p drops plus and space", "%+ p", {0xAB}, "AB"},
      {"p 64 bits", "%p", {0x123456789ABCDEF0ULL}, "123456789ABCDEF0"},
  });
}

// The comma turns off zero fill and precision, and the separators count towards the width. "%,08d"
// of 12345 is therefore 12,345, six characters, behind two blanks. Because the precision is
// ignored, "%,.0d" of 0 still prints 0, where "%.0d" prints nothing.
TEST(FormatCore, Grouping) {
  RunTable({
      {"millions", "%,d", {1234567}, "1,234,567"},
      {"negative", "%,d", {Neg(-1234)}, "-1,234"},
      {"three digits", "%,d", {123}, "123"},
      {"six digits", "%,d", {100000}, "100,000"},
      {"zero", "%,d", {0}, "0"},
      {"zero fill cleared", "%,08d|", {12345}, "  12,345|"},
      {"precision ignored", "%,.6d|", {1234567}, "1,234,567|"},
      {"precision 0 ignored", "%,.0d|", {0}, "0|"},
      {"left", "%-,10d|", {1234}, "1,234     |"},
      {"plus", "%+,d", {1000}, "+1,000"},
      {"unsigned largest", "%,lu", {AllOnes}, "18,446,744,073,709,551,615"},
      {"most negative", "%,ld", {TopBit}, "-9,223,372,036,854,775,808"},
  });
}

// Precision makes a field of exactly that many characters, cutting longer text and putting blanks
// in front of shorter text; width then pads that field. The minus flag acts on the width alone:
// "%-8.5a" of "ab" is three blanks and ab, then three more blanks behind. The text shown for a
// null pointer is cut and padded by the same rules.
TEST(FormatCore, StringsAndCharacters) {
  // The rows carry only the address of this array, so it has to live until RunTable returns.
  const char16_t Wide[] = u"wide";
  // Conversion c keeps the low 16 bits of its argument, so 0x10041 prints as A. A 0 prints as a
  // blank, which keeps a terminator from appearing in the middle of the text.
  RunTable({
      {"a", "%a|", {Ptr("abc")}, "abc|"},
      {"a null", "%a", {0}, "<null string>"},
      {"s", "%s|", {Ptr(Wide)}, "wide|"},
      {"S", "%S|", {Ptr(Wide)}, "wide|"},
      {"s null", "%s", {0}, "<null string>"},
      {"precision cuts", "%.1a", {Ptr("abc")}, "a"},
      {"precision pads", "%.5a|", {Ptr("ab")}, "   ab|"},
      {"width and precision", "%8.5a|", {Ptr("ab")}, "      ab|"},
      {"left with precision", "%-8.5a|", {Ptr("ab")}, "   ab   |"},
      {"width shorter than text", "%2a|", {Ptr("hello")}, "hello|"},
      {"empty string width", "%3a|", {Ptr("")}, "   |"},
      {"precision 0", "%.0a|", {Ptr("abc")}, "|"},
      {"precision cuts null text", "%.6s", {0}, "<null "},
      {"s precision", "%-6.2s|", {Ptr(Wide)}, "wi    |"},
      {"c", "%c", {'A'}, "A"},
      {"c of 0 is a blank", "%c|", {0}, " |"},
      {"c width", "%5c|", {'B'}, "    B|"},
      {"c low 16 bits", "%c", {0x10041}, "A"},
      {"c precision 0", "%.0c|", {'A'}, "|"},
  });
}

// An unknown conversion character prints as itself, obeys the width and consumes no argument, so
// "%k%d" with 7 gives k7. The letters h and i fall under this rule: "%hd" ends at the h, and the d
// after it is literal text.
TEST(FormatCore, LiteralsAndOddDirectives) {
  // A line feed becomes CR LF, and a neighbouring CR on either side is merged into that one pair;
  // a CR without a line feed stays as it is. As the character of a directive the pair takes two
  // places of the width, so "%5\n" stores three blanks first. A format that ends inside a
  // directive still pads: "abc%4" adds four blanks.
  RunTable({
      {"percent", "%%", {}, "%"},
      {"unknown", "%k", {}, "k"},
      {"h is a conversion", "%hd", {5}, "hd"},
      {"i is a conversion", "%i", {5}, "i"},
      {"unknown with width", "%3k|", {}, "  k|"},
      {"unknown takes no argument", "%k%d", {7}, "k7"},
      {"ends in percent", "abc%", {}, "abc"},
      {"ends inside directive pads", "abc%-5", {}, "abc     "},
      {"ends inside right-aligned", "abc%4", {}, "abc    "},
      {"ends inside precision", "abc%5.2", {}, "abc     "},
      {"lf", "a\nb", {}, "a\r\nb"},
      {"lf cr", "a\n\rb", {}, "a\r\nb"},
      {"cr lf", "a\r\nb", {}, "a\r\nb"},
      {"cr", "a\rb", {}, "a\rb"},
      {"cr cr", "a\r\rb", {}, "a\r\rb"},
      {"lf lf", "a\n\nb", {}, "a\r\n\r\nb"},
      {"directive lf", "%5\n|", {}, "   \r\n|"},
      {"directive lf cr", "%-4\n\r|", {}, "\r\n  |"},
      {"directive cr", "%3\r|", {}, "  \r|"},
      {"directive cr lf", "%\r\n|", {}, "\r\n|"},
      {"empty format", "", {}, ""},
      {"plain text", "hello world", {}, "hello world"},
  });
}

// Each conversion shows the missing 0 in its own way: a number prints 0, text prints the null text
// and c prints a blank. In "%*d|" both the width and the value are missing, which gives a 0 with
// no padding.
TEST(FormatCore, MissingArgumentsReadAsZero) {
  RunTable({
      {"d", "%d|%x|%u", {}, "0|0|0"},
      {"a and s", "%a|%s", {}, "<null string>|<null string>"},
      {"after the last", "%d %d", {1}, "1 0"},
      {"star", "%*d|", {}, "0|"},
      {"c", "%c|", {}, " |"},
  });
}

// Truncation: the result is the characters stored, always a prefix of the
// full text, terminated, and nothing is stored past the buffer.
TEST(FormatCore, TruncatesAtEveryBufferSize) {
  const char16_t Wide[] = u"wide";
  // The cases put signs, both kinds of fill, separators, a CR LF pair, null-free text and a GUID
  // into the output, so that a cut falls inside each of them at some size.
  const std::vector<Case> Cases = {
      {"literal", "hello world", {}, "hello world"},
      {"padded number", "[%-6d|%06x]", {Neg(-42), 255}, "[-42   |0000FF]"},
      {"grouping and crlf", "%,d\n%+5d", {1234567, 3}, "1,234,567\r\n   +3"},
      {"strings", "%8.3a%s%c", {Ptr("abcdef"), Ptr(Wide), 'Z'}, "     abcwideZ"},
      {"special", "%r %-12r|", {0x8000000000000002ULL, 0}, "Invalid Parameter Success     |"},
      {"device path directives",
       "Pci(0x%x,0x%x)/%02x%02x/%12d/%5X/%016lx/%lu/%a/%s/%g",
       {0x1C, 4, 0x0A, 0xFF, Neg(-4242), 0xAB, 0xFD0000ABCULL, AllOnes, Ptr("abc"), Ptr(Wide),
        Ptr(&EfiNvmExpressPassThruProtocolGuid)},
       "Pci(0x1C,0x4)/0AFF/       -4242/000AB/0000000FD0000ABC/18446744073709551615/abc/wide/"
       "52C78312-8EDC-4233-98F2-1A1AA5E388A5"},
  };
  for (const Case& C : Cases) {
    const std::string Full = C.Expected;
    // At a size of Full.size() + 1 the text and its terminator just fit. The two sizes after that
    // show that spare room changes neither text nor result.
    for (UINTN Size = 0; Size <= Full.size() + 3; ++Size) {
      SCOPED_TRACE(std::string(C.Name) + " at BufferSize " + std::to_string(Size));
      // One slot is kept for the terminator, so size 5 leaves 4 characters. Size 0 needs its own
      // branch because Size - 1 would wrap to the largest value.
      const UINT64 Expected = Size == 0 ? 0 : std::min<UINT64>(Full.size(), Size - 1);
      const print_test::Output A = print_test::RunAscii(C.Format, C.Arguments, Size);
      const print_test::Output W = print_test::RunUtf16(print_test::Widen(C.Format), C.Arguments, Size);
      // The size counts characters in both widths, not bytes, which is why one Expected serves
      // both outputs.
      for (const print_test::Output* O : {&A, &W}) {
        EXPECT_EQ(O->Result, Expected);
        EXPECT_TRUE(O->GuardIntact);
        if (Size == 0) {
          EXPECT_TRUE(O->Untouched) << "a rejected call stores nothing";
        } else {
          EXPECT_TRUE(O->Terminated);
          EXPECT_EQ(O->Text, Full.substr(0, Expected));
        }
      }
    }
    // The measured count leaves out the terminator, so a buffer for the whole text needs one slot
    // more than this.
    EXPECT_EQ(print_test::MeasureUtf16(print_test::Widen(C.Format), C.Arguments), Full.size()) << C.Name;
  }
}

// The expected values are literals here and do not depend on the formula used in the test above.
TEST(FormatCore, TruncationExamples) {
  const print_test::Output Five = print_test::RunAscii("hello world", {}, 5);
  EXPECT_EQ(Five.Text, "hell");
  EXPECT_EQ(Five.Result, 4u);
  // Size 1 has room for the terminator alone. Its result of 0 equals that of a rejected call, but
  // here a terminator is stored.
  const print_test::Output One = print_test::RunAscii("hello world", {}, 1);
  EXPECT_EQ(One.Text, "");
  EXPECT_TRUE(One.Terminated);
  EXPECT_EQ(One.Result, 0u);
  EXPECT_EQ(print_test::MeasureAscii("hello world", {}), 11u);
  // Measure mode counts what a text needs, not what a width leaves room for.
  EXPECT_EQ(print_test::MeasureUtf16(u"%2a|", {Ptr("hello")}), 6u);
}

// Huge widths and precisions are counted, not looped over: measure mode
// returns at once, write mode fills to the end slot.
TEST(FormatCore, ExtremeWidthAndPrecision) {
  // This is 4611686018427387907, the number spelled out in the "digit width" row. Its top bit is
  // clear, so it still counts as a width.
  const UINT64 Huge = (UINT64(1) << 62) + 3;
  // The full text is far too long to write down, so a case states its length and how it begins.
  struct Extreme {
    const char* Name;
    const char16_t* Format;
    Args Arguments;
    UINT64 Measured;
    std::string Lead;  // what write mode stores first, then Fill to the end
    char Fill;
  };
  // In "sum saturates" three fields of 2^63 - 1 characters add up to 2^64 + 2^63 - 3, so the count
  // stays at AllOnes. "left width" begins with its digits and "zero fill width with sign" with the
  // minus, ahead of the fill.
  const std::vector<Extreme> Cases = {
      {"star width", u"%*d", {Huge, 42}, Huge, "", ' '},
      {"digit width", u"%4611686018427387907d", {42}, Huge, "", ' '},
      {"left width", u"%-*d", {Huge, 42}, Huge, "42", ' '},
      {"zero fill width", u"%0*d", {Huge, 42}, Huge, "", '0'},
      {"zero fill width with sign", u"%0*d", {Huge, Neg(-42)}, Huge, "-", '0'},
      {"precision", u"%.*d", {Huge, 42}, Huge, "", '0'},
      {"string precision", u"%.*a", {Huge, Ptr("ab")}, Huge, "", ' '},
      {"largest signed width", u"%*c", {0x7FFFFFFFFFFFFFFFULL, 'x'}, 0x7FFFFFFFFFFFFFFFULL, "", ' '},
      {"end of format width", u"%*", {Huge}, Huge, "", ' '},
      {"precision above the top bit", u"%.*d", {TopBit + 5, 7}, TopBit + 5, "", '0'},
      // Three runs that together exceed 64 bits: the count stops at the
      // largest value instead of wrapping to a short length.
      {"sum saturates", u"%*d%*d%*d", {TopBit - 1, 1, TopBit - 1, 2, TopBit - 1, 3}, AllOnes, "", ' '},
  };
  for (const Extreme& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(print_test::MeasureUtf16(C.Format, C.Arguments), C.Measured);
    // These sizes leave room for 0, 1 and 63 characters. With the Lead "42" the cut thus falls
    // before it, inside it and well into the fill.
    for (UINTN Size : {UINTN(1), UINTN(2), UINTN(64)}) {
      const print_test::Output W = print_test::RunUtf16(C.Format, C.Arguments, Size);
      EXPECT_EQ(W.Result, Size - 1);
      // Size fill characters are more than can be stored, and substr cuts the surplus. For "left
      // width" at size 2 the expected text is just 4.
      EXPECT_EQ(W.Text, (C.Lead + std::string(Size, C.Fill)).substr(0, Size - 1));
      EXPECT_TRUE(W.Terminated && W.GuardIntact);
      // The formats in this table hold ASCII characters only, so dropping the upper byte of each
      // unit loses nothing.
      std::string Narrow;
      for (char16_t U : std::u16string(C.Format)) Narrow.push_back(char(U));
      const print_test::Output A = print_test::RunAscii(Narrow, C.Arguments, Size);
      EXPECT_EQ(A.Text, W.Text);
      EXPECT_EQ(A.Result, W.Result);
    }
  }
  // A write as large as the engine accepts stops exactly at its end slot.
  const print_test::Output Max = print_test::RunAscii("%*d", {Huge, 1}, OneMillion);
  EXPECT_EQ(Max.Result, OneMillion - 1);
  EXPECT_TRUE(Max.Terminated && Max.GuardIntact);
}

// A rejected call returns 0 and leaves the buffer as it was. A null buffer is refused only when
// writing; the measure rows fail for their null format or their size.
TEST(FormatCore, RejectedCalls) {
  const char16_t Format16[] = u"abc";
  // If a row were accepted by mistake, it would store at most abc and a terminator. That fits in
  // these 8 bytes even where the row claims a larger size.
  UINT8 Buffer[8];
  // Format is untyped because the flags decide whether it is read as ASCII or UTF-16. A row must
  // pair its flags with the matching kind of text.
  struct Rejected {
    const char* Name;
    VOID* Buffer;
    UINTN Size;
    PrintFlags Flags;
    const VOID* Format;
  };
  const std::vector<Rejected> Cases = {
      {"write, null buffer", nullptr, 8, 0, "abc"},
      {"write, null format", Buffer, 8, 0, nullptr},
      {"write, size 0", Buffer, 0, 0, "abc"},
      {"write, size 0, null buffer", nullptr, 0, 0, "abc"},
      {"write UTF-16, null buffer", nullptr, 4, 0x140, Format16},
      {"measure, null format", nullptr, 0, 0x2140, nullptr},
      {"write, size above the limit", Buffer, OneMillion + 1, 0, "abc"},
      {"measure, size above the limit", nullptr, OneMillion + 1, 0x2140, Format16},
  };
  for (const Rejected& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Refilled before each row, so that a stray store is reported only for the row that made it.
    std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
    EXPECT_EQ(FormatCore(C.Buffer, C.Size, C.Flags, C.Format, PrintArgList{nullptr, 0}), 0u);
    for (UINT8 B : Buffer) EXPECT_EQ(B, 0xEE) << "nothing is stored, not even a terminator";
  }
}

// The limit is on the characters of the format, not on those of the output. One million are
// accepted and one more gives 0.
TEST(FormatCore, FormatLengthLimit) {
  const std::string AtLimit(OneMillion, 'x');
  const std::string Over(OneMillion + 1, 'x');
  EXPECT_EQ(print_test::MeasureAscii(AtLimit, {}), OneMillion);
  // An empty text also measures as 0, so the count alone does not tell a rejected format from an
  // empty result.
  EXPECT_EQ(print_test::MeasureAscii(Over, {}), 0u);
  EXPECT_EQ(print_test::MeasureUtf16(print_test::Widen(Over), {}), 0u);
  // Format and buffer are both at the limit, and the terminator costs the last character.
  const print_test::Output Write = print_test::RunAscii(AtLimit, {}, OneMillion);
  EXPECT_EQ(Write.Result, OneMillion - 1) << "the largest buffer is accepted";
  const print_test::Output Rejected = print_test::RunAscii(Over, {}, 16);
  EXPECT_EQ(Rejected.Result, 0u);
  EXPECT_TRUE(Rejected.Untouched);
  // A format of exactly the limit that ends in a directive is measured in
  // full, its last directive included, in both format widths.
  const std::string DirectiveLast = std::string(OneMillion - 3, 'x') + "%4d";
  // The 999997 literal characters and the three of "%4d" make exactly one million.
  ASSERT_EQ(DirectiveLast.size(), OneMillion);
  // The directive turns its three characters into a field of four, so the result is 1000001.
  // Output may be longer than the longest format.
  EXPECT_EQ(print_test::MeasureAscii(DirectiveLast, {7}), OneMillion + 1);
  EXPECT_EQ(print_test::MeasureUtf16(print_test::Widen(DirectiveLast), {7}), OneMillion + 1);
  const std::string PercentLast = std::string(OneMillion - 1, 'x') + "%";
  // A percent sign at the very end stores nothing, which leaves the 999999 literal characters.
  EXPECT_EQ(print_test::MeasureAscii(PercentLast, {}), OneMillion - 1);
  EXPECT_EQ(print_test::MeasureUtf16(print_test::Widen(PercentLast), {}), OneMillion - 1);
  // Measure mode ignores the buffer size up to the limit.
  std::vector<PrintArg> None;
  EXPECT_EQ(FormatCore(nullptr, OneMillion, PRINT_MEASURE_ONLY, "abc", PrintArgList{nullptr, 0}), 3u);
}

// The width of the format and the width of the output are chosen by separate flags, and this test
// combines them crosswise.
TEST(FormatCore, MixedWidths) {
  // A UTF-16 format into ASCII output keeps the low 8 bits of each unit.
  const char16_t Format[] = {u'A', 0x4142, u'%', u'c', 0};
  UINT8 Out[8] = {};
  // Cut to 8 bits, 0x1243 becomes 0x43, which is C, just as 0x4142 in the format becomes 0x42, B.
  PrintArg Arg{0x1243};
  EXPECT_EQ(FormatCore(Out, sizeof Out, PRINT_FMT_UTF16, Format, PrintArgList{&Arg, 1}), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Out)), "ABC");

  // Unknown conversions and "%c" with widths, cut at every buffer size: the
  // text is the ASCII format's, and nothing past the one character of the
  // directive is read (the sanitizer build checks) or stored.
  const std::string Odd = "%3k|%-4.2c|%.0q|%%";
  const std::u16string Odd16 = print_test::Widen(Odd);
  // The ASCII run is the reference. "%3k" gives two blanks and k, "%-4.2c" gives a blank, Z and
  // two blanks, "%.0q" gives nothing and "%%" a percent sign: 11 characters with the bars.
  const print_test::Output Whole = print_test::RunAscii(Odd, {'Z'}, 32);
  ASSERT_EQ(Whole.Text, "  k| Z  ||%");
  for (UINTN Size = 1; Size <= Whole.Text.size() + 2; ++Size) {
    SCOPED_TRACE("BufferSize " + std::to_string(Size));
    // The largest size tried is 13, so reading Cut[Size] below stays inside the array.
    UINT8 Cut[24];
    std::fill(std::begin(Cut), std::end(Cut), UINT8(0xA5));
    const PrintArg Z{'Z'};
    const UINT64 Stored = std::min<UINT64>(Whole.Text.size(), Size - 1);
    EXPECT_EQ(FormatCore(Cut, Size, PRINT_FMT_UTF16, Odd16.c_str(), PrintArgList{&Z, 1}), Stored);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Cut)), Whole.Text.substr(0, Stored));
    // The output is ASCII, so Size bytes are the whole buffer and this is the first byte behind
    // it.
    EXPECT_EQ(Cut[Size], 0xA5);
  }

  // An 8-bit text into UTF-16 output gives code units 0 to 255; UTF-16
  // format characters and "%s" text are copied whole.
  const char Latin[] = "\xE9\xFF";
  // 0xD83D and 0xDE00 form a surrogate pair. Each half is copied as a unit of its own, so the pair
  // takes two places in the result.
  const char16_t Text[] = {0x20AC, 0xD83D, 0xDE00, 0};
  const char16_t Format16[] = {0x00E4, u'%', u'a', u'%', u's', u'%', u'c', 0};
  const print_test::Output W = print_test::RunUtf16(Format16, {Ptr(Latin), Ptr(Text), 0x263A}, 16);
  EXPECT_EQ(W.Units, (std::u16string{0x00E4, 0x00E9, 0x00FF, 0x20AC, 0xD83D, 0xDE00, 0x263A}));

  // An unknown conversion character of a UTF-16 format prints as itself,
  // whole, above U+00FF too (U+0394, U+2603), with the directive's width.
  const char16_t Unknown16[] = {u'%', 0x0394, u'|', u'%', u'3', 0x2603, u'|', u'%', u'-', u'2', 0x0394, u'|', 0};
  // Width 3 puts two blanks before U+2603, and "-2" puts one blank behind the second U+0394.
  const std::u16string UnknownText = {0x0394, u'|', u' ', u' ', 0x2603, u'|', 0x0394, u' ', u'|'};
  EXPECT_EQ(print_test::RunUtf16(Unknown16, {}, 16).Units, UnknownText);
  EXPECT_EQ(print_test::MeasureUtf16(Unknown16, {}), UnknownText.size());

  // An ASCII format into UTF-16 output, and into measure mode.
  UINT8 Wide[16] = {};
  // Size 8 means eight 16-bit characters, all 16 bytes of the array. Arg is still 0x1243, which is
  // 4675 in decimal, so the text is a4675b.
  EXPECT_EQ(FormatCore(Wide, 8, PRINT_OUT_UTF16, "a%db", PrintArgList{&Arg, 1}), 6u);
  EXPECT_EQ(Wide[0], 'a');
  EXPECT_EQ(Wide[1], 0);
  EXPECT_EQ(Wide[2], '4');
  // Six characters fill bytes 0 to 11, and the terminator takes the two bytes after them.
  EXPECT_EQ(Wide[12], 0);
  EXPECT_EQ(Wide[13], 0);
}

// The result has to match a call with flags 0: the digit and the bar, with no sign and no padding.
TEST(FormatCore, IgnoresNonCallerFlagBits) {
  // Per-directive bits passed by a caller are cleared before any element.
  UINT8 Out[16] = {};
  PrintArg Arg{5};
  EXPECT_EQ(FormatCore(Out, sizeof Out, 0x0001 | 0x0002 | 0x0020 | 0x0200, "%d|", PrintArgList{&Arg, 1}), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Out)), "5|");
}

// FillChars returns the position behind the last character it stored, so the distance from Start
// is the number of bytes written. It stops at the count or at End, whichever comes first.
TEST(FillChars, StoresWithinCountAndEnd) {
  // The units differ: Count is in characters, Room and Expected are in bytes. In "two-byte end
  // stops" five characters are asked for, but 4 bytes hold only two.
  struct FillCase {
    const char* Name;
    INT64 Count;
    UINTN Room;  // bytes before End
    UINTN CharSize;
    std::vector<UINT8> Expected;
  };
  // Adding the largest count to a pointer would overflow, so in that row the room has to be what
  // limits the fill.
  const std::vector<FillCase> Cases = {
      {"zero count", 0, 6, 1, {}},
      {"negative count", -3, 6, 1, {}},
      {"count fits", 3, 6, 1, {0x41, 0x41, 0x41}},
      {"end stops", 9, 4, 1, {0x41, 0x41, 0x41, 0x41}},
      {"two-byte low first", 2, 6, 2, {0x41, 0x12, 0x41, 0x12}},
      {"two-byte end stops", 5, 4, 2, {0x41, 0x12, 0x41, 0x12}},
      {"largest count", INT64(0x7FFFFFFFFFFFFFFF), 3, 1, {0x41, 0x41, 0x41}},
  };
  for (const FillCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The largest Room is 6, so one guard byte lies in front of the filled range and at least five
    // behind it.
    std::vector<UINT8> Area(12, 0xEE);
    // Starting at index 1 also makes the two-byte rows store to an odd address.
    UINT8* Start = Area.data() + 1;
    // One-byte rows keep only the low byte, 0x41. Two-byte rows store 0x41 and then 0x12.
    UINT8* End = FillChars(Start, Start + C.Room, C.Count, 0x1241, C.CharSize);
    EXPECT_EQ(UINTN(End - Start), C.Expected.size());
    EXPECT_EQ(std::vector<UINT8>(Start, Start + C.Expected.size()), C.Expected);
    // This covers the unused part of Room as well as the bytes behind End.
    for (UINTN I = 1 + C.Expected.size(); I < Area.size(); ++I) EXPECT_EQ(Area[I], 0xEE);
    EXPECT_EQ(Area[0], 0xEE);
  }
}

// A result of OneMillion + 1 stands for any longer or unterminated text, which keeps it distinct
// from a text of exactly one million characters. A null pointer counts as an empty text.
TEST(BoundedLength, CountsUpToTheLimit) {
  EXPECT_EQ(BoundedLengthAscii(nullptr), 0u);
  EXPECT_EQ(BoundedLengthUtf16(nullptr), 0u);
  EXPECT_EQ(BoundedLengthAscii(""), 0u);
  EXPECT_EQ(BoundedLengthUtf16(u""), 0u);
  EXPECT_EQ(BoundedLengthAscii("abc"), 3u);
  EXPECT_EQ(BoundedLengthUtf16(u"abc\x1234"), 4u);

  std::string AtLimit(OneMillion, 'x');
  EXPECT_EQ(BoundedLengthAscii(AtLimit.c_str()), OneMillion);
  std::u16string AtLimit16(OneMillion, u'x');
  EXPECT_EQ(BoundedLengthUtf16(AtLimit16.c_str()), OneMillion);

  // No terminator at all: the scan stops after OneMillion + 1 characters
  // (the sanitizer build catches a read past them).
  std::vector<CHAR8> Unterminated(OneMillion + 1, 'x');
  EXPECT_EQ(BoundedLengthAscii(Unterminated.data()), OneMillion + 1);
  std::vector<CHAR16> Unterminated16(OneMillion + 1, u'x');
  EXPECT_EQ(BoundedLengthUtf16(Unterminated16.data()), OneMillion + 1);

  // Unaligned UTF-16 text.
  alignas(2) UINT8 Odd[] = {0, 'a', 0, 'b', 0, 0, 0};
  // Odd is aligned to 2, so Odd + 1 is an odd address. Read from there, the bytes form the units
  // a, b and 0.
  EXPECT_EQ(BoundedLengthUtf16(reinterpret_cast<const CHAR16*>(Odd + 1)), 2u);
}

}  // namespace

namespace {

// Random formats over the directive syntax (numbers, characters, status,
// literals, line ends, unknown conversions, a format ending inside a
// directive): measure mode must count
// exactly what write mode stores, both widths must give the same text, and a
// smaller buffer must hold a prefix of it.
TEST(FormatCore, GeneratedFormatsAgreeAcrossModes) {
  // The percent sign is listed twice among the 24 pieces, so it is drawn twice as often as each
  // other piece and more directives arise.
  const std::vector<std::string> Pieces = {"%", "-", "+", " ", ",", ".", "l", "0",  "7",  "12", "*",  "d",
                                           "u", "x", "X", "p", "c", "r", "%", "\n", "\r", "k",  "bq", "|"};
  // Numbers only: the text conversions, which take pointers, have their own test below.
  const std::vector<UINT64> Values = {0, 1, 5, 12, Neg(-1), 0x8000000000000002ULL, 31, 1234567, TopBit, 0xFFFFFFFF};
  // The fixed seed gives the same formats on each run, so a failure can be repeated. It must not
  // be 0, because the shifts and xors below would then return 0 forever.
  UINT64 State = 0x243F6A8885A308D3ULL;
  // State is captured by reference, so all draws share one sequence. Adding or moving a call to
  // Next changes everything drawn after it.
  auto Next = [&State]() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  };
  for (int I = 0; I < 5000; ++I) {
    std::string Format;
    for (UINT64 N = 1 + Next() % 12; N > 0; --N) Format += Pieces[Next() % Pieces.size()];
    Args A;
    // Six values can be too few: "%*d" four times asks for eight. The missing ones then read as 0
    // in every mode.
    for (int K = 0; K < 6; ++K) A.push_back(Values[Next() % Values.size()]);
    const std::u16string Wide16 = print_test::Widen(Format);
    SCOPED_TRACE("format '" + Format + "'");
    const UINT64 Measured = print_test::MeasureUtf16(Wide16, A);
    ASSERT_EQ(print_test::MeasureAscii(Format, A), Measured);
    // Without this check a saturated count would make Measured + 1 wrap to 0 below.
    if (Measured > 4096) continue;  // a "*" took a huge width; covered above
    const print_test::Output Full = print_test::RunUtf16(Wide16, A, Measured + 1);
    ASSERT_EQ(Full.Result, Measured);
    const print_test::Output Narrow = print_test::RunAscii(Format, A, Measured + 1);
    ASSERT_EQ(Narrow.Result, Measured);
    ASSERT_EQ(Narrow.Text, Full.Text);
    // The remainder runs from 0 to Measured, so Cut runs from 1 to Measured + 1, the exact fit.
    // Size 0 is left out because it would be a rejected call.
    const UINTN Cut = UINTN(Next() % (Measured + 1)) + 1;
    const print_test::Output Part = print_test::RunUtf16(Wide16, A, Cut);
    ASSERT_EQ(Part.Text, Full.Text.substr(0, Cut - 1));
    ASSERT_TRUE(Part.GuardIntact && Full.GuardIntact && Narrow.GuardIntact);
  }
}

// The text conversions with pointer arguments, generated the same way.
TEST(FormatCore, GeneratedTextDirectivesAgreeAcrossModes) {
  static const EFI_GUID Guid = EfiPciIoProtocolGuid;
  static const EFI_TIME Time{2026, 12, 22, 15, 30};
  // The literal is split so that the escape ends after 263A. In one piece, the letters d and e
  // would be read as further hex digits.
  static const char16_t Wide[] =
      u"w\u263A"
      u"de";
  // Value is the raw argument: an address for the text, GUID and time letters, a status for r and
  // a character for c.
  struct Conversion {
    char Letter;
    UINT64 Value;
  };
  // Each pointer conversion appears with a null too, with s and S sharing the 16-bit text case.
  // Status 77 has no text of its own and takes the hexadecimal fallback.
  const std::vector<Conversion> Conversions = {{'a', Ptr("text")}, {'a', 0},          {'s', Ptr(Wide)},
                                               {'S', 0},           {'g', Ptr(&Guid)}, {'g', 0},
                                               {'t', Ptr(&Time)},  {'t', 0},          {'r', 0x8000000000000007ULL},
                                               {'r', 77},          {'c', 0x263A},     {'c', 0}};
  const std::vector<std::string> Flags = {"", "-", "0", "5", "-12", ".3", ".0", "40.2", ".", "-.9", "*", ".*"};
  for (const Conversion& C : Conversions) {
    for (const std::string& F : Flags) {
      // The angle brackets mark where the field begins and ends, so padding on either side lies
      // inside the compared text.
      const std::string Format = "<%" + F + C.Letter + ">";
      SCOPED_TRACE("format '" + Format + "'");
      // Both star forms take one argument ahead of the value; the 7 becomes the width in one and
      // the precision in the other.
      const Args A = F.find('*') != std::string::npos ? Args{7, C.Value} : Args{C.Value};
      const std::u16string Wide16 = print_test::Widen(Format);
      const UINT64 Measured = print_test::MeasureUtf16(Wide16, A);
      const print_test::Output Full = print_test::RunUtf16(Wide16, A, Measured + 1);
      EXPECT_EQ(Full.Result, Measured);
      const print_test::Output Narrow = print_test::RunAscii(Format, A, Measured + 1);
      EXPECT_EQ(Narrow.Result, Measured);
      EXPECT_EQ(Narrow.Text, Full.Text);
    }
  }
}

}  // namespace
