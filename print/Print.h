// The driver's format engine and its front ends. Arguments are passed as a
// typed pack that becomes a bounded list of 64-bit argument words: each
// conversion takes the next word (the low 32 bits for "%d", "%u", "%x" without
// "l"), and a conversion that finds the list exhausted reads 0 (a null
// pointer), never memory beyond the arguments.
#pragma once

#include "platform/Uefi.h"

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

template <typename T>
constexpr PrintArg MakePrintArg(T Value) {
  if constexpr (__is_pointer(T) || __is_same(T, decltype(nullptr))) {
    return PrintArg{reinterpret_cast<UINT64>(Value)};
  } else if constexpr (__is_enum(T)) {
    return PrintArg{static_cast<UINT64>(static_cast<__underlying_type(T)>(Value))};
  } else if constexpr (T(-1) < T(0)) {
    return PrintArg{static_cast<UINT64>(static_cast<INT64>(Value))};
  } else {
    return PrintArg{static_cast<UINT64>(Value)};
  }
}

// The engine. Buffer: the output area (bytes, or UTF-16 code units stored low
// byte first when PRINT_OUT_UTF16 is set; no alignment needed); BufferSize: its
// capacity in characters, terminator included; Flags: caller bits only;
// Format: zero-terminated, of bytes or (PRINT_FMT_UTF16) 16-bit code units.
// Returns the characters written before the terminator, the characters the
// text needs in measure mode, or 0 for a rejected call (nothing written).
UINT64 FormatCore(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const VOID* Format,
                  PrintArgList Arguments);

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
template <typename... T>
UINTN FormatUtf16(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, T... Args) {
  const PrintArg Items[sizeof...(T) + 1] = {MakePrintArg(Args)..., PrintArg{0}};
  return FormatCore(Buffer, BufferSize / 2, PRINT_OUT_UTF16 | PRINT_FMT_UTF16, Format,
                    PrintArgList{Items, sizeof...(T)});
}

// ASCII format into an ASCII buffer of BufferSize characters.
template <typename... T>
UINTN FormatAscii(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, T... Args) {
  const PrintArg Items[sizeof...(T) + 1] = {MakePrintArg(Args)..., PrintArg{0}};
  return FormatCore(Buffer, BufferSize, 0, Format, PrintArgList{Items, sizeof...(T)});
}
