// SPDX-License-Identifier: Apache-2.0
// "%g", "%t", "%r" and the status texts, through the engine in both widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrintTestSupport.h"
#include "print/Print.h"

namespace {

using print_test::Args;
using print_test::ExpectBothWidths;
using print_test::Ptr;

// Formats status codes, GUIDs and times and compares the output with texts written out in full.
// Most rows go through ExpectBothWidths and carry 64-bit arguments: a status travels as its value,
// with Error setting the top bit, while a GUID or time travels as its address and must outlive the
// call. Null pointers, unknown statuses and unaligned records have rows of their own. The last
// test calls the text functions directly with a scratch array, which shows where a fallback text
// is stored.
constexpr UINT64 Error(UINT64 Code) { return 0x8000000000000000ULL | Code; }

// Every entry as the status texts are published, independent of the table.
TEST(StatusText, EveryTableEntry) {
  const std::vector<std::pair<UINT64, std::string>> Texts = {
      {0, "Success"},
      {1, "Warning Unknown Glyph"},
      {2, "Warning Delete Failure"},
      {3, "Warning Write Failure"},
      {4, "Warning Buffer Too Small"},
      {5, "Warning Stale Data"},
      {Error(1), "Load Error"},
      {Error(2), "Invalid Parameter"},
      {Error(3), "Unsupported"},
      {Error(4), "Bad Buffer Size"},
      {Error(5), "Buffer Too Small"},
      {Error(6), "Not Ready"},
      {Error(7), "Device Error"},
      {Error(8), "Write Protected"},
      {Error(9), "Out of Resources"},
      {Error(10), "Volume Corrupt"},
      {Error(11), "Volume Full"},
      {Error(12), "No Media"},
      {Error(13), "Media changed"},
      {Error(14), "Not Found"},
      {Error(15), "Access Denied"},
      {Error(16), "No Response"},
      {Error(17), "No mapping"},
      {Error(18), "Time out"},
      {Error(19), "Not started"},
      {Error(20), "Already started"},
      {Error(21), "Aborted"},
      {Error(22), "ICMP Error"},
      {Error(23), "TFTP Error"},
      {Error(24), "Protocol Error"},
      {Error(25), "Incompatible Version"},
      {Error(26), "Security Violation"},
      {Error(27), "CRC Error"},
      {Error(28), "End of Media"},
      {Error(29), "Reserved (29)"},
      {Error(30), "Reserved (30)"},
      {Error(31), "End of File"},
      {Error(32), "Invalid Language"},
      {Error(33), "Compromised Data"},
  };
  // A mismatch has to end the test here, since the loop below would otherwise read past the end of
  // a shorter StatusTextTable.
  ASSERT_EQ(Texts.size(), StatusTextCount);
  for (size_t I = 0; I < Texts.size(); ++I) {
    const std::string Name = "entry " + std::to_string(I);
    EXPECT_STREQ(StatusTextTable[I], Texts[I].second.c_str()) << Name;
    ExpectBothWidths(Name, "%r", {Texts[I].first}, Texts[I].second);
  }
}

// A text is chosen by the whole 64-bit value, but the fallback prints only the low 32 bits as
// eight hex digits. 0x8000000100000002 therefore does not match error 2 and still prints 00000002.
// Error 34 prints as 00000022, because 34 is 0x22.
TEST(StatusText, BoundariesAndFallback) {
  const std::vector<std::tuple<const char*, UINT64, std::string>> Cases = {
      {"last warning", 5, "Warning Stale Data"},
      {"first value past the warnings", 6, "00000006"},
      {"top bit alone", Error(0), "00000000"},
      {"first error", Error(1), "Load Error"},
      {"last error", Error(33), "Compromised Data"},
      {"first value past the errors", Error(34), "00000022"},
      {"all bits set", ~UINT64(0), "FFFFFFFF"},
      {"low 32 bits only", 0x123456789ULL, "23456789"},
      {"error bit with a high code", 0x8000000100000002ULL, "00000002"},
      {"warning-like value with high bits", 0x100000000ULL, "00000000"},
      {"EFI_TIMEOUT", EFI_TIMEOUT, "Time out"},
      {"EFI_NOT_FOUND", EFI_NOT_FOUND, "Not Found"},
  };
  for (const auto& [Name, Status, Text] : Cases) ExpectBothWidths(Name, "%r", {Status}, Text);
}

// Texts produced by r, g and t follow the same width and precision rules as strings. "Unsupported"
// has 11 characters, so "%20r" puts nine blanks in front of it. The fallback and null texts are
// padded in the same way.
TEST(GuidTimeStatusText, WidthAndPrecision) {
  const EFI_GUID Guid = EfiNvmExpressPassThruProtocolGuid;
  const std::string GuidText = "52C78312-8EDC-4233-98F2-1A1AA5E388A5";
  const std::vector<std::tuple<const char*, const char*, Args, std::string>> Cases = {
      {"r right", "%20r|", {Error(3)}, "         Unsupported|"},
      {"r left", "%-20r|", {Error(3)}, "Unsupported         |"},
      {"r precision cuts", "%.3r", {Error(2)}, "Inv"},
      {"r fallback padded", "%10r|", {6}, "  00000006|"},
      {"r precision 0", "%.0r|", {0}, "|"},
      {"g", "%g", {Ptr(&Guid)}, GuidText},
      {"g width", "%40g|", {Ptr(&Guid)}, "    " + GuidText + "|"},
      {"g precision", "%.8g", {Ptr(&Guid)}, "52C78312"},
      {"g null", "%g", {0}, "<null guid>"},
      {"g null width", "%-13g|", {0}, "<null guid>  |"},
      {"t null", "%t", {0}, "<null time>"},
      {"in a line", "VenHw(%g,%r)", {Ptr(&Guid), 0}, "VenHw(" + GuidText + ",Success)"},
  };
  for (const auto& [Name, Format, A, Text] : Cases) ExpectBothWidths(Name, Format, A, Text);
}

TEST(GuidTimeStatusText, GuidFields) {
  struct GuidCase {
    const char* Name;
    EFI_GUID Guid;
    std::string Text;
  };
  // In "field order" each byte has its own value, so a swapped field would show. The first three
  // fields print as numbers, highest digit first; the eight trailing bytes print in memory order,
  // two before the last dash and six after it.
  const std::vector<GuidCase> Cases = {
      {"zero", {}, "00000000-0000-0000-0000-000000000000"},
      {"all ones",
       {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
      {"field order",
       {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}},
       "01020304-0506-0708-090A-0B0C0D0E0F10"},
      {"setup", SetupVariableGuid, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
  };
  for (const GuidCase& C : Cases) ExpectBothWidths(C.Name, "%g", {Ptr(&C.Guid)}, C.Text);

  // A GUID inside a packed record, at an odd address.
  UINT8 Packed[1 + sizeof(EFI_GUID)];
  // Copied as bytes, because the target address need not suit the alignment of an EFI_GUID. The
  // conversion has to cope with such an address as well.
  std::memcpy(Packed + 1, &EfiPciIoProtocolGuid, sizeof(EFI_GUID));
  ExpectBothWidths("unaligned", "%g", {Ptr(Packed + 1)}, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");
}

TEST(GuidTimeStatusText, TimeFields) {
  struct TimeCase {
    const char* Name;
    EFI_TIME Time;
    std::string Text;
  };
  // Fields print as stored, with no range check, so a month of 255 appears as 255. Two digits, or
  // four for the year, are a minimum: year 7 becomes 0007 and 65535 keeps its five digits. Seconds
  // and the fields after them do not appear, as the 59 in the first row shows.
  const std::vector<TimeCase> Cases = {
      {"example", {2024, 5, 17, 13, 7, 59, 0, 999, -60, 1, 0}, "05/17/2024  13:07"},
      {"all zero", {}, "00/00/0000  00:00"},
      {"largest fields", {65535, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0}, "255/255/65535  255:255"},
      {"short year", {7, 1, 2, 3, 4}, "01/02/0007  03:04"},
  };
  for (const TimeCase& C : Cases) ExpectBothWidths(C.Name, "%t", {Ptr(&C.Time)}, C.Text);

  UINT8 Packed[1 + sizeof(EFI_TIME)] = {};
  EFI_TIME T{1999, 12, 31, 23, 59};
  std::memcpy(Packed + 1, &T, sizeof T);
  ExpectBothWidths("unaligned", "%t", {Ptr(Packed + 1)}, "12/31/1999  23:59");
}

TEST(GuidTimeStatusText, DirectCalls) {
  // One scratch array can serve all the calls because each result is checked before the next call
  // may overwrite it.
  CHAR8 ValueText[ValueTextSize];
  EXPECT_STREQ(GuidText(nullptr, ValueText), "<null guid>");
  EXPECT_STREQ(TimeText(nullptr, ValueText), "<null time>");
  EXPECT_STREQ(StatusText(EFI_DEVICE_ERROR, ValueText), "Device Error");
  const CHAR8* Fallback = StatusText(0x8000000000000100ULL, ValueText);
  // This compares addresses, not characters, unlike the EXPECT_STREQ checks around it. The
  // fallback text is therefore valid only as long as ValueText lives and is not reused.
  EXPECT_EQ(Fallback, ValueText) << "a fallback is built in the caller's scratch text";
  EXPECT_STREQ(Fallback, "00000100");
}

}  // namespace
