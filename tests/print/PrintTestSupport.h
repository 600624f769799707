// SPDX-License-Identifier: Apache-2.0
// Runs the engine in each output width and in measure mode, with guard bytes
// around the output area so that a store past the buffer shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print/Print.h"

namespace print_test {

using Args = std::vector<UINT64>;

inline UINT64 Ptr(const void* P) { return reinterpret_cast<UINT64>(P); }

std::u16string Widen(const std::string& Text);   // each byte becomes one code unit
std::string Narrow(const std::u16string& Text);  // low 8 bits of each code unit

struct Output {
  UINT64 Result = 0;
  std::u16string Units;  // characters before the terminator
  std::string Text;      // the same, low 8 bits of each
  bool Terminated = false;
  bool GuardIntact = true;
  bool Untouched = true;  // no byte of the area changed
};

// Write mode into a buffer of BufferSize characters (flag words 0 and 0x140).
Output RunAscii(const std::string& Format, const Args& A, UINTN BufferSize);
Output RunUtf16(const std::u16string& Format, const Args& A, UINTN BufferSize);
// Measure mode, no buffer (flag word 0x2140, or 0x2000 for an ASCII format).
UINT64 MeasureUtf16(const std::u16string& Format, const Args& A);
UINT64 MeasureAscii(const std::string& Format, const Args& A);

// Checks Format (ASCII characters only) in both widths and in both measure
// modes against Expected, with a buffer large enough for all of it.
void ExpectBothWidths(const std::string& Name, const std::string& Format, const Args& A, const std::string& Expected);

}  // namespace print_test
