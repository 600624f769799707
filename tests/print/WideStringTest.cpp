// SPDX-License-Identifier: Apache-2.0
// "%s" of UTF-16 strings into 8-bit output, measure mode and UTF-16 output,
// against a unit-by-unit reference: terminators at every position within a
// block of code units and at every start alignment, code units above 0x7F
// and unpaired surrogates (whose low byte is what 8-bit output keeps), a
// precision or the buffer cutting a run, and strings that end at the last
// bytes of a page followed by a page that may not be read.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "print/Print.h"

namespace {

// The bytes of the text before the terminator a write stored (Result of
// them), or a note when the call wrote past them.
std::string Stored(const std::vector<UINT8>& Out, UINT64 Result) {
  if (Result >= Out.size() || Out[Result] != 0) return "<not terminated at " + std::to_string(Result) + ">";
  return std::string(reinterpret_cast<const char*>(Out.data()), Result);
}

// What the engine gives for Units: the low byte of each unit before the
// first zero unit, at most Limit of them.
std::string LowBytes(const UINT8* Units, size_t Limit) {
  std::string S;
  for (size_t I = 0; I < Limit; ++I) {
    const UINT16 U = UINT16(Units[2 * I] | (Units[2 * I + 1] << 8));
    if (U == 0) break;
    S.push_back(char(U & 0xFF));
  }
  return S;
}

// Formats Format with the one pointer argument S into 8-bit output of
// BufferSize characters and returns the stored text.
std::string Narrowed(const char* Format, const UINT8* S, UINTN BufferSize, UINT64 Extra = 0) {
  std::vector<UINT8> Out(BufferSize + 1, 0xA5);
  const PrintArg Items[2] = {{Extra}, {reinterpret_cast<UINT64>(S)}};
  const bool TakesPrecision = std::strchr(Format, '*') != nullptr;
  const PrintArgList List = TakesPrecision ? PrintArgList{Items, 2} : PrintArgList{Items + 1, 1};
  const UINT64 Result = FormatCore(Out.data(), BufferSize, 0, Format, List);
  if (Out[BufferSize] != 0xA5) return "<stored past the buffer>";
  return Stored(Out, Result);
}

UINT64 Measured(const char* Format, const UINT8* S) {
  const PrintArg Item{reinterpret_cast<UINT64>(S)};
  return FormatCore(nullptr, 0, PRINT_MEASURE_ONLY, Format, PrintArgList{&Item, 1});
}

// Code units, low byte first, at byte offset Skew of a fresh area; the
// bytes after the terminator are not zero, so a scan that ran past it would
// show.
struct Placed {
  std::vector<UINT8> Area;
  const UINT8* Text;
  Placed(const std::u16string& Units, size_t Skew) : Area(Skew + 2 * Units.size() + 2 + 64, 0x41) {
    UINT8* P = Area.data() + Skew;
    for (size_t I = 0; I < Units.size(); ++I) {
      P[2 * I] = UINT8(Units[I]);
      P[2 * I + 1] = UINT8(Units[I] >> 8);
    }
    P[2 * Units.size()] = 0;
    P[2 * Units.size() + 1] = 0;
    Text = P;
  }
};

std::u16string Letters(size_t N) {
  std::u16string S;
  for (size_t I = 0; I < N; ++I) S.push_back(char16_t(u'a' + I % 26));
  return S;
}

TEST(WideString, TerminatorAtEveryOffsetAndAlignment) {
  for (size_t Length = 0; Length <= 50; ++Length) {
    for (size_t Skew = 0; Skew < 34; ++Skew) {
      SCOPED_TRACE("length " + std::to_string(Length) + ", start at byte " + std::to_string(Skew));
      const Placed S(Letters(Length), Skew);
      const std::string Want = LowBytes(S.Text, Length);
      EXPECT_EQ(Narrowed("%s", S.Text, 128), Want);
      EXPECT_EQ(Narrowed("<%s>", S.Text, 128), "<" + Want + ">");
      EXPECT_EQ(Measured("%s", S.Text), Length);
      // The buffer cuts the text at every length below it.
      for (UINTN Size = 1; Size <= Length; Size += 7) EXPECT_EQ(Narrowed("%s", S.Text, Size), Want.substr(0, Size - 1));
    }
  }
}

TEST(WideString, UnitsAboveAsciiKeepTheirLowByte) {
  struct UnitCase {
    const char* Name;
    std::u16string Units;
  };
  const std::vector<UnitCase> Cases = {
      {"Latin-1", {0x00E9, 0x00FF, 0x0080}},
      {"above Latin-1", {0x20AC, 0x0141, 0x7F7F}},
      {"low byte zero is no terminator", {0x0100, 0x4100, 0xFF00}},
      {"unpaired high surrogate", {0xD800}},
      {"unpaired low surrogate", {0xDC41}},
      {"pair", {0xD83D, 0xDE00}},
      {"noncharacters", {0xFFFE, 0xFFFF}},
  };
  for (const UnitCase& C : Cases) {
    // The unusual units at each position of a 40-unit run of letters.
    for (size_t At = 0; At + C.Units.size() <= 40; ++At) {
      SCOPED_TRACE(std::string(C.Name) + " at unit " + std::to_string(At));
      std::u16string Units = Letters(40);
      Units.replace(At, C.Units.size(), C.Units);
      for (size_t Skew : {0, 1, 6}) {
        const Placed S(Units, Skew);
        EXPECT_EQ(Narrowed("%s", S.Text, 64), LowBytes(S.Text, 40));
        EXPECT_EQ(Measured("%s", S.Text), 40u);
        // UTF-16 output keeps every unit as it is.
        std::vector<UINT8> Wide(size_t(2) * 64, 0xA5);
        const PrintArg Item{reinterpret_cast<UINT64>(S.Text)};
        ASSERT_EQ(FormatCore(Wide.data(), 64, PRINT_OUT_UTF16 | PRINT_FMT_UTF16, u"%s", PrintArgList{&Item, 1}), 40u);
        EXPECT_EQ(std::memcmp(Wide.data(), S.Text, 2 * 40 + 2), 0);
      }
    }
  }
}

TEST(WideString, PrecisionCutsARun) {
  const Placed S(Letters(45), 3);
  const std::string Whole = LowBytes(S.Text, 45);
  for (UINT64 Precision = 0; Precision <= 48; ++Precision) {
    SCOPED_TRACE("precision " + std::to_string(Precision));
    // A precision beyond the text pads it with blanks in front, as a
    // precision does for numbers.
    const std::string Cut = std::string(Precision > 45 ? Precision - 45 : 0, ' ') + Whole.substr(0, Precision);
    const std::string Pad(Cut.size() < 20 ? 20 - Cut.size() : 0, ' ');
    EXPECT_EQ(Narrowed("%.*s", S.Text, 64, Precision), Cut);
    EXPECT_EQ(Narrowed("%20.*s|", S.Text, 64, Precision), Pad + Cut + "|");
    EXPECT_EQ(Narrowed("%-20.*s|", S.Text, 64, Precision), Cut + Pad + "|");
    // The buffer cuts the cut text again.
    EXPECT_EQ(Narrowed("%.*s", S.Text, 17, Precision), Cut.substr(0, 16));
  }
}

// Two pages, the second made unreadable: strings placed so that their last
// byte is the first page's last byte. A read of the second page would end
// the test with a fault.
class PageEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Page = size_t(sysconf(_SC_PAGESIZE));
    void* M = mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(M, MAP_FAILED);
    Map = static_cast<UINT8*>(M);
    ASSERT_EQ(mprotect(Map + Page, Page, PROT_NONE), 0);
    std::memset(Map, 0x42, Page);
  }
  void TearDown() override {
    if (Map != nullptr) munmap(Map, 2 * Page);
  }
  // Stores Units (and a terminator unless Terminated is false) so that
  // they end Slack bytes before the page's end; returns their start.
  const UINT8* AtEnd(const std::u16string& Units, bool Terminated, size_t Slack = 0) {
    const size_t Bytes = 2 * (Units.size() + (Terminated ? 1 : 0));
    UINT8* P = Map + Page - Slack - Bytes;
    for (size_t I = 0; I < Units.size(); ++I) {
      P[2 * I] = UINT8(Units[I]);
      P[2 * I + 1] = UINT8(Units[I] >> 8);
    }
    if (Terminated) P[Bytes - 2] = P[Bytes - 1] = 0;
    return P;
  }
  size_t Page = 0;
  UINT8* Map = nullptr;
};

TEST_F(PageEnd, TerminatedStringsEndingThere) {
  for (size_t Length = 0; Length <= 70; ++Length) {
    SCOPED_TRACE("length " + std::to_string(Length));
    const UINT8* S = AtEnd(Letters(Length), true);
    const std::string Want = LowBytes(S, Length);
    EXPECT_EQ(Narrowed("%s", S, 128), Want);
    EXPECT_EQ(Narrowed("%5s", S, 128), std::string(Length < 5 ? 5 - Length : 0, ' ') + Want);
    EXPECT_EQ(Measured("%s", S), Length);
  }
}

TEST_F(PageEnd, UnterminatedStringsBoundedByPrecision) {
  // Without a terminator the precision is the only bound: the last unit
  // read is the page's last.
  for (size_t Length = 0; Length <= 70; ++Length) {
    SCOPED_TRACE("length " + std::to_string(Length));
    const UINT8* S = AtEnd(Letters(Length), false);
    const std::string Want = LowBytes(S, Length);
    EXPECT_EQ(Narrowed("%.*s", S, 128, Length), Want);
    EXPECT_EQ(Narrowed("%-3.*s|", S, 128, Length), Want + std::string(Length < 3 ? 3 - Length : 0, ' ') + "|");
  }
}

TEST_F(PageEnd, OddStartEndingThere) {
  // At an odd address the units end a byte before the page's end.
  for (size_t Length = 0; Length <= 40; ++Length) {
    SCOPED_TRACE("length " + std::to_string(Length));
    const UINT8* S = AtEnd(Letters(Length), true, 1);
    EXPECT_EQ(Narrowed("%s", S, 128), LowBytes(S, Length));
    EXPECT_EQ(Measured("%s", S), Length);
  }
}

}  // namespace
