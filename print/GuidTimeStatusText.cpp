// SPDX-License-Identifier: Apache-2.0
// Texts of the "%g", "%t" and "%r" conversions. Each is built into the
// ValueText of the engine call that met the conversion ("%t" and "%r" with
// FormatAscii, one level of recursion; "%g" digit by digit), or is a fixed
// text.
#include "print/FormatState.h"
#include "print/Print.h"

using print_detail::HexDigitSet;

namespace {

constexpr CHAR8 NullGuidText[] = "<null guid>";
constexpr CHAR8 NullTimeText[] = "<null time>";
constexpr CHAR8 TimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 StatusFallbackFormat[] = "%08X";

constexpr UINTN WarningCount = 6;  // warnings 0 (success) to 5
constexpr UINTN ErrorCount = 33;   // errors 1 to 33
constexpr EFI_STATUS ErrorBit = 0x8000000000000000ULL;

// Byte-wise little-endian reads: the records may sit unaligned inside a
// device path node.
UINT16 Read16(const UINT8* P) { return UINT16(P[0] | (UINT16(P[1]) << 8)); }
UINT32 Read32(const UINT8* P) { return UINT32(Read16(P)) | (UINT32(Read16(P + 2)) << 16); }

}  // namespace

constexpr const CHAR8* StatusTextTable[StatusTextCount] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // warning 1
    "Warning Delete Failure",    // warning 2
    "Warning Write Failure",     // warning 3
    "Warning Buffer Too Small",  // warning 4
    "Warning Stale Data",        // warning 5
    "Load Error",                // error 1
    "Invalid Parameter",         // error 2
    "Unsupported",               // error 3
    "Bad Buffer Size",           // error 4
    "Buffer Too Small",          // error 5
    "Not Ready",                 // error 6
    "Device Error",              // error 7
    "Write Protected",           // error 8
    "Out of Resources",          // error 9
    "Volume Corrupt",            // error 10
    "Volume Full",               // error 11
    "No Media",                  // error 12
    "Media changed",             // error 13
    "Not Found",                 // error 14
    "Access Denied",             // error 15
    "No Response",               // error 16
    "No mapping",                // error 17
    "Time out",                  // error 18
    "Not started",               // error 19
    "Already started",           // error 20
    "Aborted",                   // error 21
    "ICMP Error",                // error 22
    "TFTP Error",                // error 23
    "Protocol Error",            // error 24
    "Incompatible Version",      // error 25
    "Security Violation",        // error 26
    "CRC Error",                 // error 27
    "End of Media",              // error 28
    "Reserved (29)",             // error 29
    "Reserved (30)",             // error 30
    "End of File",               // error 31
    "Invalid Language",          // error 32
    "Compromised Data",          // error 33
};
static_assert(StatusTextCount == WarningCount + ErrorCount);
static_assert(StatusTextTable[0][0] == 'S' && StatusTextTable[WarningCount - 1][8] == 'S', "warnings come first");
static_assert(StatusTextTable[WarningCount][0] == 'L' && StatusTextTable[StatusTextCount - 1][0] == 'C',
              "errors 1 to 33 follow");

namespace {
// Every text of the table, and every other text here, fits ValueText.
constexpr bool TextsFitValueText() {
  for (const CHAR8* Text : StatusTextTable) {
    UINTN N = 0;
    while (Text[N] != 0) ++N;
    if (N + 1 > ValueTextSize) return false;
  }
  return true;
}
static_assert(TextsFitValueText());
// 36 GUID characters; the longest time "255/255/65535  255:255" is 22.
static_assert(ValueTextSize >= 36 + 1 && ValueTextSize >= 22 + 1);
}  // namespace

namespace {
// Stores the Count low hexadecimal digits of Value, most significant first,
// zero-filled; returns the position after them.
CHAR8* StoreHex(CHAR8* Out, UINT32 Value, UINTN Count) {
  for (UINTN I = Count; I-- > 0;) {
    Out[I] = HexDigitSet[Value & 0xF];
    Value >>= 4;
  }
  return Out + Count;
}
}  // namespace

// The text of GuidFormat with Data1, Data2, Data3 and the eight bytes of
// Data4, written digit by digit: a nested run of the engine over an
// eleven-field format cost more than the rest of a "%g" directive.
const CHAR8* GuidText(const EFI_GUID* Guid, CHAR8* ValueText) {
  if (Guid == nullptr) return NullGuidText;
  const UINT8* G = reinterpret_cast<const UINT8*>(Guid);
  const UINT8* Data4 = G + offsetof(EFI_GUID, Data4);
  CHAR8* P = StoreHex(ValueText, Read32(G + offsetof(EFI_GUID, Data1)), 8);
  *P++ = '-';
  P = StoreHex(P, Read16(G + offsetof(EFI_GUID, Data2)), 4);
  *P++ = '-';
  P = StoreHex(P, Read16(G + offsetof(EFI_GUID, Data3)), 4);
  *P++ = '-';
  P = StoreHex(P, (UINT32(Data4[0]) << 8) | Data4[1], 4);
  *P++ = '-';
  for (UINTN I = 2; I < 8; ++I) P = StoreHex(P, Data4[I], 2);
  *P = 0;
  return ValueText;
}

const CHAR8* TimeText(const EFI_TIME* Time, CHAR8* ValueText) {
  if (Time == nullptr) return NullTimeText;
  const UINT8* T = reinterpret_cast<const UINT8*>(Time);
  FormatAscii(ValueText, ValueTextSize, TimeFormat, T[offsetof(EFI_TIME, Month)], T[offsetof(EFI_TIME, Day)],
              Read16(T + offsetof(EFI_TIME, Year)), T[offsetof(EFI_TIME, Hour)], T[offsetof(EFI_TIME, Minute)]);
  return ValueText;
}

const CHAR8* StatusText(EFI_STATUS Status, CHAR8* ValueText) {
  if ((Status & ErrorBit) == 0) {
    if (Status < WarningCount) return StatusTextTable[Status];
  } else {
    const EFI_STATUS Code = Status & ~ErrorBit;
    if (Code >= 1 && Code <= ErrorCount) return StatusTextTable[WarningCount - 1 + Code];
  }
  // "%08X" prints the low 32 bits.
  FormatAscii(ValueText, ValueTextSize, StatusFallbackFormat, UINT32(Status));
  return ValueText;
}
