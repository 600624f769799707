// SPDX-License-Identifier: Apache-2.0
#include "text/Escape.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textescape {

namespace {

constexpr char32_t Replacement = 0xFFFD;
// What NextUtf8 returns for a byte that starts no well-formed sequence.
constexpr char32_t Invalid = 0xFFFFFFFF;
// The longest escape or UTF-8 sequence one character becomes: "\u{10ffff}",
// or "\u{ffffffff}" for a value past Unicode.
constexpr size_t LongestPiece = 12;

constexpr char Digits[] = "0123456789abcdef";

bool IsHigh(char32_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLow(char32_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// One well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) at Bytes[*At], or Invalid with *At
// moved past one byte.
char32_t NextUtf8(std::string_view Bytes, size_t* At) {
  const size_t Start = *At;
  const uint8_t B0 = uint8_t(Bytes[(*At)++]);
  if (B0 < 0x80) return B0;
  size_t Extra = 0;
  char32_t C = 0;
  char32_t Minimum = 0;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Extra = 1, C = B0 & 0x1F, Minimum = 0x80;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Extra = 2, C = B0 & 0x0F, Minimum = 0x800;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Extra = 3, C = B0 & 0x07, Minimum = 0x10000;
  } else {
    return Invalid;
  }
  if (Bytes.size() - Start - 1 < Extra) return Invalid;
  for (size_t i = 1; i <= Extra; ++i) {
    const uint8_t B = uint8_t(Bytes[Start + i]);
    if ((B & 0xC0) != 0x80) return Invalid;
    C = (C << 6) | (B & 0x3F);
  }
  if (C < Minimum || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return Invalid;
  *At = Start + 1 + Extra;
  return C;
}

// The code point at Text[*At] (a pair counts as one), or the lone surrogate
// itself; advances *At.
char32_t NextUtf16(std::u16string_view Text, size_t* At) {
  const char32_t C = Text[(*At)++];
  if (IsHigh(C) && *At < Text.size() && IsLow(Text[*At]))
    return 0x10000 + ((C - 0xD800) << 10) + (Text[(*At)++] - 0xDC00);
  return C;
}

size_t PutUtf8(char* Out, char32_t C) {
  if (C < 0x80) {
    Out[0] = char(C);
    return 1;
  }
  if (C < 0x800) {
    Out[0] = char(0xC0 | (C >> 6));
    Out[1] = char(0x80 | (C & 0x3F));
    return 2;
  }
  if (C < 0x10000) {
    Out[0] = char(0xE0 | (C >> 12));
    Out[1] = char(0x80 | ((C >> 6) & 0x3F));
    Out[2] = char(0x80 | (C & 0x3F));
    return 3;
  }
  Out[0] = char(0xF0 | (C >> 18));
  Out[1] = char(0x80 | ((C >> 12) & 0x3F));
  Out[2] = char(0x80 | ((C >> 6) & 0x3F));
  Out[3] = char(0x80 | (C & 0x3F));
  return 4;
}

// "\xHH" for the byte B.
size_t PutByteEscape(char* Out, uint8_t B) {
  Out[0] = '\\';
  Out[1] = 'x';
  Out[2] = Digits[B >> 4];
  Out[3] = Digits[B & 0xF];
  return 4;
}

// "\u{HHHH}": lower-case hex, at least four digits.
size_t PutCodePointEscape(char* Out, char32_t C) {
  size_t N = 0;
  Out[N++] = '\\';
  Out[N++] = 'u';
  Out[N++] = '{';
  unsigned Count = 4;
  while (Count < 8 && (uint64_t(C) >> (4 * Count)) != 0) ++Count;
  for (unsigned i = Count; i-- > 0;) Out[N++] = Digits[(C >> (4 * i)) & 0xF];
  Out[N++] = '}';
  return N;
}

// Code point C as people see it: escaped when the rule says so, else its
// UTF-8. Out has room for LongestPiece bytes.
size_t PutForPeople(char* Out, char32_t C) {
  if (!MustEscape(C)) return PutUtf8(Out, C);
  switch (C) {
    case '\n': Out[0] = '\\', Out[1] = 'n'; return 2;
    case '\r': Out[0] = '\\', Out[1] = 'r'; return 2;
    case '\t': Out[0] = '\\', Out[1] = 't'; return 2;
  }
  if (C < 0x20 || C == 0x7F) return PutByteEscape(Out, uint8_t(C));
  return PutCodePointEscape(Out, C);
}

// The character of Bytes at *At as people see it (a byte that is not UTF-8
// as \xHH), advancing *At.
size_t PutNextForPeople(std::string_view Bytes, size_t* At, char* Out) {
  const size_t Start = *At;
  const char32_t C = NextUtf8(Bytes, At);
  return C == Invalid ? PutByteEscape(Out, uint8_t(Bytes[Start])) : PutForPeople(Out, C);
}

}  // namespace

bool MustEscape(char32_t C) {
  if (C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F)) return true;       // controls
  if (C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return true;            // no characters
  if ((C & 0xFFFE) == 0xFFFE || (C >= 0xFDD0 && C <= 0xFDEF)) return true;  // noncharacters
  switch (C) {
    case 0x00AD:                // soft hyphen
    case 0x061C:                // Arabic letter mark
    case 0x200B:                // zero width space
    case 0x200E:                // left-to-right mark
    case 0x200F:                // right-to-left mark
    case 0xFEFF:                // zero width no-break space, byte order mark
    case 0xE0001: return true;  // language tag
  }
  return (C >= 0x2028 && C <= 0x202E) ||  // line and paragraph separators, embeddings, overrides
         (C >= 0x2060 && C <= 0x2064) ||  // word joiner, invisible operators
         (C >= 0x2066 && C <= 0x206F) ||  // isolates, deprecated format characters
         (C >= 0xFFF9 && C <= 0xFFFB) ||  // interlinear annotation
         (C >= 0xE0020 && C <= 0xE007F);  // tag characters
}

bool XmlCannotCarry(char32_t C) {
  return (C < 0x20 && C != '\t' && C != '\n' && C != '\r') || (C >= 0xD800 && C <= 0xDFFF) || C == 0xFFFE ||
         C == 0xFFFF || C > 0x10FFFF;
}

namespace {

// Printable ASCII (U+0020 to U+007E) is never escaped: runs of it are
// copied whole, and only the other characters go one by one.
constexpr bool PlainAscii(uint32_t C) { return C >= 0x20 && C < 0x7F; }

// The bytes of printable ASCII at the start of Bytes[0, N), 16 a step.
size_t PlainRun(const char* Bytes, size_t N) {
  size_t I = 0;
#if defined(__SSE2__)
  // Signed compares: bytes from 0x80 on are negative, so below 0x20 too.
  const __m128i Low = _mm_set1_epi8(0x20);
  const __m128i High = _mm_set1_epi8(0x7E);
  for (; N - I >= 16; I += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + I));
    const int Bad = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(V, Low), _mm_cmpgt_epi8(V, High)));
    if (Bad != 0) return I + size_t(__builtin_ctz(unsigned(Bad)));
  }
#endif
  while (I < N && PlainAscii(uint8_t(Bytes[I]))) ++I;
  return I;
}

// Copies the printable ASCII units at the start of Text[0, N) to Out as
// bytes, 16 a step; returns their number. Out has room for N bytes; bytes
// past the run may be written too (they are overwritten or cut later).
size_t NarrowPlainRun(const char16_t* Text, size_t N, char* Out) {
  size_t I = 0;
#if defined(__SSE2__)
  // Signed compares: units from 0x8000 on are negative, so below 0x20 too.
  const __m128i Low = _mm_set1_epi16(0x20);
  const __m128i High = _mm_set1_epi16(0x7E);
  for (; N - I >= 16; I += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + I));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + I + 8));
    const __m128i BadA = _mm_or_si128(_mm_cmplt_epi16(A, Low), _mm_cmpgt_epi16(A, High));
    const __m128i BadB = _mm_or_si128(_mm_cmplt_epi16(B, Low), _mm_cmpgt_epi16(B, High));
    // Plain units are below 0x80, so packing them keeps them exactly.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm_packus_epi16(A, B));
    const int Bad = _mm_movemask_epi8(_mm_packs_epi16(BadA, BadB));
    if (Bad != 0) return I + size_t(__builtin_ctz(unsigned(Bad)));
  }
#endif
  for (; I < N && PlainAscii(Text[I]); ++I) Out[I] = char(Text[I]);
  return I;
}

}  // namespace

void AppendEscapedBytes(std::string& Out, std::string_view Bytes) {
  char Piece[LongestPiece];
  for (size_t i = 0; i < Bytes.size();) {
    const size_t Clean = PlainRun(Bytes.data() + i, Bytes.size() - i);
    if (Clean > 0) {
      Out.append(Bytes.data() + i, Clean);
      i += Clean;
      continue;
    }
    Out.append(Piece, PutNextForPeople(Bytes, &i, Piece));
  }
}

std::string EscapeBytes(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  AppendEscapedBytes(Out, Bytes);
  return Out;
}

void AppendEscapedUtf16(std::string& Out, std::u16string_view Text) {
  // Written in place: Out is first grown by a byte per unit, which printable
  // ASCII needs, and grown again only when an escape or a longer UTF-8 form
  // needs more; it is cut to the bytes written at the end.
  size_t W = Out.size();
  const auto Reserve = [&](size_t Bytes) {
    if (Out.size() - W < Bytes) Out.resize(W + Bytes);
  };
  Reserve(Text.size());
  char Piece[LongestPiece];
  for (size_t i = 0; i < Text.size();) {
    const size_t Left = Text.size() - i;
    Reserve(Left);
    const size_t Clean = NarrowPlainRun(Text.data() + i, Left, Out.data() + W);
    W += Clean;
    i += Clean;
    if (i == Text.size()) break;
    const size_t N = PutForPeople(Piece, NextUtf16(Text, &i));
    Reserve(N + (Text.size() - i));
    std::memcpy(Out.data() + W, Piece, N);
    W += N;
  }
  Out.resize(W);
}

std::string EscapeUtf16(std::u16string_view Text) {
  std::string Out;
  AppendEscapedUtf16(Out, Text);
  return Out;
}

size_t EscapeBytesInto(std::string_view Bytes, char* Out, size_t Capacity, size_t* Consumed) {
  size_t Written = 0;
  size_t At = 0;
  char Piece[LongestPiece];
  while (At < Bytes.size()) {
    size_t Next = At;
    const size_t N = PutNextForPeople(Bytes, &Next, Piece);
    if (N > Capacity - Written) break;
    for (size_t i = 0; i < N; ++i) Out[Written + i] = Piece[i];
    Written += N;
    At = Next;
  }
  *Consumed = At;
  return Written;
}

std::string HtmlText(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  char Piece[LongestPiece];
  for (size_t i = 0; i < Bytes.size();) {
    const size_t N = PutNextForPeople(Bytes, &i, Piece);
    for (size_t k = 0; k < N; ++k) {
      switch (Piece[k]) {
        case '&': Out += "&amp;"; break;
        case '<': Out += "&lt;"; break;
        case '>': Out += "&gt;"; break;
        case '"': Out += "&quot;"; break;
        case '\'': Out += "&#39;"; break;
        default: Out += Piece[k];
      }
    }
  }
  return Out;
}

std::string ValidUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  char Piece[4];
  for (size_t i = 0; i < Bytes.size();) {
    const char32_t C = NextUtf8(Bytes, &i);
    Out.append(Piece, PutUtf8(Piece, C == Invalid ? Replacement : C));
  }
  return Out;
}

std::string XmlText(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  char Piece[LongestPiece];
  for (size_t i = 0; i < Bytes.size();) {
    const size_t Start = i;
    const char32_t C = NextUtf8(Bytes, &i);
    if (C == Invalid || (C < 0x20 && XmlCannotCarry(C)))
      Out.append(Piece, PutByteEscape(Piece, uint8_t(Bytes[Start])));
    else if (XmlCannotCarry(C))
      Out.append(Piece, PutCodePointEscape(Piece, C));
    else
      Out.append(Bytes.substr(Start, i - Start));
  }
  return Out;
}

bool HasUnpairedSurrogate(std::u16string_view Text) {
  for (size_t i = 0; i < Text.size();) {
    const char32_t C = NextUtf16(Text, &i);
    if (C >= 0xD800 && C <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace textescape
