// SPDX-License-Identifier: Apache-2.0
// Internal to print/: the per-directive bits of the flag word and the scratch
// text a call of the engine owns. Callers of the engine see only the caller
// bits of print/Print.h.
#pragma once

#include "print/Print.h"

namespace print_detail {

// Per-directive state, cleared at the start of every format element.
// clang-format off
inline constexpr PrintFlags AlignLeft = 0x0001;       // "-": padding after the text
inline constexpr PrintFlags ShowPlus = 0x0002;        // "+": numbers get "+"
inline constexpr PrintFlags ShowSpace = 0x0004;       // " ": numbers get a blank
inline constexpr PrintFlags GroupDigits = 0x0008;     // ",": commas between thousands
inline constexpr PrintFlags Arg64 = 0x0010;           // "l", "L", "p": 64-bit argument
inline constexpr PrintFlags ZeroFill = 0x0020;        // "0", "X", "p": zeros up to the width
inline constexpr PrintFlags OutUtf16 = PRINT_OUT_UTF16;
inline constexpr PrintFlags HexDigits = 0x0080;       // "x", "X", "p": radix 16
inline constexpr PrintFlags FmtUtf16 = PRINT_FMT_UTF16;
inline constexpr PrintFlags HasWidth = 0x0200;        // digits or "*" before any "."
inline constexpr PrintFlags TextUtf16 = 0x0400;       // the text is 16-bit code units
inline constexpr PrintFlags HasPrecision = 0x0800;    // "."
inline constexpr PrintFlags DigitsReversed = 0x1000;  // the text is a number's digits in ValueText
inline constexpr PrintFlags MeasureOnly = PRINT_MEASURE_ONLY;
inline constexpr PrintFlags NoSign = 0x4000;          // "u": the decimal is unsigned
// clang-format on

// Hexadecimal digits are always upper case.
inline constexpr CHAR8 HexDigitSet[] = "0123456789ABCDEF";

inline constexpr PrintFlags CallerFlags = OutUtf16 | FmtUtf16 | MeasureOnly;

static_assert(OutUtf16 == 0x0040 && FmtUtf16 == 0x0100 && MeasureOnly == 0x2000,
              "caller bits sit between the per-directive bits");
static_assert((CallerFlags & (AlignLeft | ShowPlus | ShowSpace | GroupDigits | Arg64 | ZeroFill | HexDigits | HasWidth |
                              TextUtf16 | HasPrecision | DigitsReversed | NoSign)) == 0,
              "every bit has one meaning");

}  // namespace print_detail
