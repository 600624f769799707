// SPDX-License-Identifier: Apache-2.0
#include "PrintTestSupport.h"

#include <gtest/gtest.h>

namespace print_test {
namespace {

// Formats through FormatCore into a buffer fenced by guard bytes and reports the stored text, the
// result and whether the bounds held. RunAscii and RunUtf16 choose flags and character size and
// leave the work to Run, which fills an Output; the Measure functions call FormatCore with no
// buffer. ExpectBothWidths puts one expected text through all four.
constexpr UINT8 GuardByte = 0xA5;
constexpr size_t GuardSize = 16;

// The returned list points into Storage, so Storage must outlive the FormatCore call.
PrintArgList ListOf(const Args& A, std::vector<PrintArg>& Storage) {
  Storage.clear();
  for (UINT64 V : A) Storage.push_back(PrintArg{V});
  return PrintArgList{Storage.empty() ? nullptr : Storage.data(), Storage.size()};
}

Output Run(const void* Format, const Args& A, UINTN BufferSize, PrintFlags Flags, size_t CharSize) {
  std::vector<PrintArg> Storage;
  // Odd start: the engine must not need an aligned area.
  std::vector<UINT8> Area(1 + BufferSize * CharSize + GuardSize, GuardByte);
  UINT8* Buffer = Area.data() + 1;
  Output Out;
  Out.Result = FormatCore(Buffer, BufferSize, Flags, Format, ListOf(A, Storage));
  for (const auto Byte : Area) {
    if (Byte != GuardByte) Out.Untouched = false;
  }
  Out.GuardIntact = Area[0] == GuardByte;
  // With BufferSize 8 and CharSize 2 the area has 1 + 16 + 16 = 33 bytes, and the rear guard
  // starts at index 17.
  for (size_t I = 1 + BufferSize * CharSize; I < Area.size(); ++I) {
    if (Area[I] != GuardByte) Out.GuardIntact = false;
  }
  for (size_t I = 0; I < BufferSize; ++I) {
    const UINT8* C = Buffer + I * CharSize;
    // Built from single bytes because Buffer starts at an odd address, where a 16-bit load would
    // be misaligned.
    const UINT16 Unit = CharSize == 2 ? UINT16(C[0] | (C[1] << 8)) : C[0];
    // Without a zero unit the loop takes all BufferSize units and Terminated stays false.
    if (Unit == 0) {
      Out.Terminated = true;
      break;
    }
    Out.Units.push_back(char16_t(Unit));
  }
  Out.Text = Narrow(Out.Units);
  return Out;
}

}  // namespace

std::u16string Widen(const std::string& Text) {
  std::u16string Wide;
  // The unsigned type keeps 0xE9 at 0x00E9; a signed char would widen it to 0xFFE9.
  for (unsigned char C : Text) Wide.push_back(char16_t(C));
  return Wide;
}

std::string Narrow(const std::u16string& Text) {
  std::string Bytes;
  for (char16_t C : Text) Bytes.push_back(char(C & 0xFF));
  return Bytes;
}

Output RunAscii(const std::string& Format, const Args& A, UINTN BufferSize) {
  return Run(Format.c_str(), A, BufferSize, 0, 1);
}

Output RunUtf16(const std::u16string& Format, const Args& A, UINTN BufferSize) {
  return Run(Format.c_str(), A, BufferSize, PRINT_OUT_UTF16 | PRINT_FMT_UTF16, 2);
}

UINT64 MeasureUtf16(const std::u16string& Format, const Args& A) {
  std::vector<PrintArg> Storage;
  return FormatCore(nullptr, 0, PRINT_OUT_UTF16 | PRINT_FMT_UTF16 | PRINT_MEASURE_ONLY, Format.c_str(),
                    ListOf(A, Storage));
}

UINT64 MeasureAscii(const std::string& Format, const Args& A) {
  std::vector<PrintArg> Storage;
  return FormatCore(nullptr, 0, PRINT_MEASURE_ONLY, Format.c_str(), ListOf(A, Storage));
}

void ExpectBothWidths(const std::string& Name, const std::string& Format, const Args& A, const std::string& Expected) {
  SCOPED_TRACE(Name + ": format '" + Format + "'");
  // The spare room holds the terminator and up to seven surplus characters, so output that is too
  // long shows instead of being cut.
  const UINTN Size = Expected.size() + 8;
  const Output Narrow = RunAscii(Format, A, Size);
  EXPECT_EQ(Narrow.Text, Expected) << "ASCII output";
  EXPECT_EQ(Narrow.Result, Expected.size()) << "ASCII result";
  EXPECT_TRUE(Narrow.Terminated && Narrow.GuardIntact) << "ASCII terminator and bounds";
  const Output Wide = RunUtf16(Widen(Format), A, Size);
  // Compares whole units, since Text would hide a wrong high byte.
  EXPECT_TRUE(Wide.Units == Widen(Expected)) << "UTF-16 output: '" << Wide.Text << "'";
  EXPECT_EQ(Wide.Result, Expected.size()) << "UTF-16 result";
  EXPECT_TRUE(Wide.Terminated && Wide.GuardIntact) << "UTF-16 terminator and bounds";
  EXPECT_EQ(MeasureUtf16(Widen(Format), A), Expected.size()) << "measure mode 0x2140";
  EXPECT_EQ(MeasureAscii(Format, A), Expected.size()) << "measure mode, ASCII format";
}

}  // namespace print_test
