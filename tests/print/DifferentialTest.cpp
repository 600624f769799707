// SPDX-License-Identifier: Apache-2.0
// The engine against the C library's snprintf over generated formats, on the
// subset where both define the same text: "d" and "u" (32-bit, and 64-bit with
// "l"), with the flags "-", "+", " " and "0", a width and a precision.
//
// Where the two differ, by design of this engine, and therefore left out of
// the generated formats:
// - hexadecimal digits are always upper case, for "x" as for "X";
// - "X" zero-fills to the width by itself ('%8X' of 255 is '000000FF');
// - "% u" keeps the blank (" 31"), where C drops it for unsigned conversions;
// - a string precision larger than the text pads it on the left
//   ('%.5a' of "ab" is '   ab'); C only cuts;
// - a "." without digits leaves the precision at 1 ('%.d' of 0 is "0"),
//   where C takes it as 0 and prints nothing;
// - "," groups thousands (C has no such flag); "l" always means 64 bits;
//   "%c" of 0 prints a blank; "\n" prints "\r\n"; "%p" has no "0x".
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "PrintTestSupport.h"
#include "print/Print.h"

namespace {

struct Generated {
  std::string Format;
  bool Unsigned;
  bool Long;
};

Generated MakeFormat(std::mt19937_64& Random) {
  Generated G;
  G.Unsigned = Random() % 2 == 0;
  G.Long = Random() % 2 == 0;
  G.Format = "%";
  const char Flags[] = {'-', '+', ' ', '0'};
  for (unsigned I = 0, Count = unsigned(Random() % 4); I < Count; ++I) {
    const char F = Flags[Random() % 4];
    if (F == ' ' && G.Unsigned) continue;  // "% u" differs
    G.Format += F;
  }
  if (Random() % 3 != 0) G.Format += std::to_string(1 + Random() % 30);
  if (Random() % 2 == 0) G.Format += "." + std::to_string(Random() % 25);  // never a bare "."
  if (G.Long) G.Format += 'l';
  G.Format += G.Unsigned ? 'u' : 'd';
  return G;
}

UINT64 MakeValue(std::mt19937_64& Random) {
  static const UINT64 Edges[] = {0,
                                 1,
                                 9,
                                 10,
                                 UINT64(-1),
                                 UINT64(-10),
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 0x100000000ULL,
                                 0x7FFFFFFFFFFFFFFFULL,
                                 0x8000000000000000ULL,
                                 999999999999ULL};
  switch (Random() % 3) {
    case 0: return Edges[Random() % (sizeof Edges / sizeof Edges[0])];
    case 1: return Random() >> (Random() % 64);
    default: return UINT64(-INT64(Random() >> (Random() % 64)));
  }
}

std::string Reference(const Generated& G, UINT64 Value) {
  // The engine's "l" is 64 bits, C's "ll" on every host.
  std::string Format = G.Format;
  if (G.Long) Format.insert(Format.size() - 1, "l");
  char Text[128];
  if (G.Long && G.Unsigned)
    std::snprintf(Text, sizeof Text, Format.c_str(), static_cast<unsigned long long>(Value));
  else if (G.Long)
    std::snprintf(Text, sizeof Text, Format.c_str(), static_cast<long long>(Value));
  else if (G.Unsigned)
    std::snprintf(Text, sizeof Text, Format.c_str(), static_cast<unsigned>(Value));
  else
    std::snprintf(Text, sizeof Text, Format.c_str(), static_cast<int>(static_cast<INT32>(Value)));
  return Text;
}

TEST(Differential, DecimalMatchesSnprintf) {
  std::mt19937_64 Random(0x5EED1234);
  for (int I = 0; I < 20000; ++I) {
    const Generated G = MakeFormat(Random);
    const UINT64 Value = MakeValue(Random);
    const std::string Expected = Reference(G, Value);
    const std::string Format = "<" + G.Format + ">";
    const print_test::Output Out = print_test::RunAscii(Format, {Value}, 128);
    ASSERT_EQ(Out.Text, "<" + Expected + ">") << "format '" << G.Format << "' value " << Value;
    ASSERT_EQ(print_test::MeasureUtf16(print_test::Widen(Format), {Value}), Expected.size() + 2)
        << "measure of '" << G.Format << "' value " << Value;
  }
}

}  // namespace
