// SPDX-License-Identifier: Apache-2.0
// The driver's format engine and its front ends. Arguments are passed as a
// typed pack that becomes a bounded list of 64-bit argument words: each
// conversion takes the next word (the low 32 bits for "%d", "%u", "%x" without
// "l"), and a conversion that finds the list exhausted reads 0 (a null
// pointer), never memory beyond the arguments.
#pragma once

#include "platform/Uefi.h"
#include "print/FormatCheck.h"

using PrintFlags = UINT32;

// Caller bits; every other bit is per-directive state of the engine.
inline constexpr PrintFlags PRINT_OUT_UTF16 = 0x0040;
inline constexpr PrintFlags PRINT_FMT_UTF16 = 0x0100;
inline constexpr PrintFlags PRINT_MEASURE_ONLY = 0x2000;

// The largest buffer size and the longest format the engine accepts.
inline constexpr UINTN PrintMaxChars = 1000000;

// One argument, widened to 64 bits: signed integers sign-extended, unsigned
// ones and characters zero-extended, pointers as their address.
struct PrintArg {
  UINT64 Bits;
};

struct PrintArgList {
  const PrintArg* Items;
  UINTN Count;
};

namespace print_detail {
// Small traits of our own (no standard headers in driver code); they work
// with both host compilers and the firmware compiler.
template <typename T>
struct IsPointer {
  static constexpr bool Value = false;
};
template <typename T>
struct IsPointer<T*> {
  static constexpr bool Value = true;
};
template <typename T>
struct IsPointer<T* const> {
  static constexpr bool Value = true;
};
}  // namespace print_detail

template <typename T>
constexpr PrintArg MakePrintArg(T Value) {
  if constexpr (print_detail::IsPointer<T>::Value) {
    return PrintArg{reinterpret_cast<UINT64>(Value)};
  } else if constexpr (__is_enum(T)) {
    return PrintArg{static_cast<UINT64>(static_cast<__underlying_type(T)>(Value))};
  } else if constexpr (T(-1) < T(0)) {
    return PrintArg{static_cast<UINT64>(static_cast<INT64>(Value))};
  } else {
    return PrintArg{static_cast<UINT64>(Value)};
  }
}

// A null pointer constant passed as such reads as a null pointer.
constexpr PrintArg MakePrintArg(decltype(nullptr)) { return PrintArg{0}; }

// The engine. Buffer: the output area (bytes, or UTF-16 code units stored low
// byte first when PRINT_OUT_UTF16 is set; no alignment needed); BufferSize: its
// capacity in characters, terminator included; Flags: caller bits only;
// Format: zero-terminated, of bytes or (PRINT_FMT_UTF16) 16-bit code units.
// Returns the characters written before the terminator, the characters the
// text needs in measure mode, or 0 for a rejected call (nothing written).
UINT64 FormatCore(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const VOID* Format, PrintArgList Arguments);

// Stores Character (its low byte, and for CharSize 2 its high byte after it)
// while fewer than Count have been written and Position is below End; returns
// the new position. A Count of zero or less writes nothing.
UINT8* FillChars(UINT8* Position, UINT8* End, INT64 Count, UINT16 Character, UINTN CharSize);

// Characters before the terminator: 0 for null, the length when at most
// PrintMaxChars, PrintMaxChars + 1 as soon as the string is longer.
UINTN BoundedLengthAscii(const CHAR8* String);
UINTN BoundedLengthUtf16(const CHAR16* String);

// UTF-16 format into a UTF-16 buffer of BufferSize bytes (an odd size loses
// its last byte). Returns the characters written, terminator not counted.
// A literal format is checked against the arguments at compile time
// (print/FormatCheck.h); a format known only at run time is passed as
// RuntimeFormat(Format).
template <typename... T>
UINTN FormatUtf16(CHAR16* Buffer, UINTN BufferSize, RuntimeFormat<CHAR16> Format, T... Args) {
  const PrintArg Items[sizeof...(T) + 1] = {MakePrintArg(Args)..., PrintArg{0}};
  return FormatCore(Buffer, BufferSize / 2, PRINT_OUT_UTF16 | PRINT_FMT_UTF16, Format.Text,
                    PrintArgList{Items, sizeof...(T)});
}
template <typename... T>
UINTN FormatUtf16(CHAR16* Buffer, UINTN BufferSize, CheckedFormat<CHAR16, print_detail::NoDeduce<T>...> Format,
                  T... Args) {
  return FormatUtf16(Buffer, BufferSize, RuntimeFormat<CHAR16>(Format.Text), Args...);
}

// ASCII format into an ASCII buffer of BufferSize characters; the format is
// checked as FormatUtf16's is.
template <typename... T>
UINTN FormatAscii(CHAR8* Buffer, UINTN BufferSize, RuntimeFormat<CHAR8> Format, T... Args) {
  const PrintArg Items[sizeof...(T) + 1] = {MakePrintArg(Args)..., PrintArg{0}};
  return FormatCore(Buffer, BufferSize, 0, Format.Text, PrintArgList{Items, sizeof...(T)});
}
template <typename... T>
UINTN FormatAscii(CHAR8* Buffer, UINTN BufferSize, CheckedFormat<CHAR8, print_detail::NoDeduce<T>...> Format,
                  T... Args) {
  return FormatAscii(Buffer, BufferSize, RuntimeFormat<CHAR8>(Format.Text), Args...);
}

// ---- Special conversions ("%g", "%t", "%r") ---------------------------------

// Size in bytes of the scratch text one engine call owns: the digits of a
// number (after a leading zero byte) or the text of a special conversion.
inline constexpr UINTN ValueTextSize = 38;

// Texts of the status values: entries 0 to 5 are the warnings 0 to 5, entries
// 6 to 38 the errors 1 to 33 (0x8000000000000000 plus the code).
inline constexpr UINTN StatusTextCount = 39;
extern const CHAR8* const StatusTextTable[StatusTextCount];

// Each returns a zero-terminated ASCII text: a fixed text, or ValueText (of
// ValueTextSize bytes) filled through FormatAscii. The records are read byte
// by byte in the UEFI layout, so Guid and Time need no alignment.
// "%g": "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper case), "<null guid>" for null.
const CHAR8* GuidText(const EFI_GUID* Guid, CHAR8* ValueText);
// "%t": "MM/DD/YYYY  hh:mm" from Month, Day, Year, Hour, Minute; "<null time>" for null.
const CHAR8* TimeText(const EFI_TIME* Time, CHAR8* ValueText);
// "%r": the table text of a known warning or error, else the low 32 bits as "%08X".
const CHAR8* StatusText(EFI_STATUS Status, CHAR8* ValueText);
