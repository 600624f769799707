// SPDX-License-Identifier: Apache-2.0
#include "tools/Escape.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "devpath/host/DevicePathParse.h"

namespace devpathtext {

namespace {

constexpr uint32_t Replacement = 0xFFFD;
constexpr uint32_t Invalid = 0xFFFFFFFF;

void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out.push_back(char(C));
  } else if (C < 0x800) {
    Out.push_back(char(0xC0 | (C >> 6)));
    Out.push_back(char(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(char(0xE0 | (C >> 12)));
    Out.push_back(char(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(char(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(char(0xF0 | (C >> 18)));
    Out.push_back(char(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(char(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(char(0x80 | (C & 0x3F)));
  }
}

bool IsHigh(uint32_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLow(uint32_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// The code point at Text[*At] (a pair counts as one), or the lone surrogate
// itself; advances *At.
uint32_t NextUtf16(const char16_t* Text, size_t Count, size_t* At) {
  const uint32_t C = Text[(*At)++];
  if (IsHigh(C) && *At < Count && IsLow(Text[*At])) return 0x10000 + ((C - 0xD800) << 10) + (Text[(*At)++] - 0xDC00);
  return C;
}

// One well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) at Bytes[*At], or Invalid with *At
// moved past one byte.
uint32_t NextUtf8(const std::string& Bytes, size_t* At) {
  const size_t Start = *At;
  const uint8_t B0 = uint8_t(Bytes[(*At)++]);
  if (B0 < 0x80) return B0;
  size_t Extra = 0;
  uint32_t C = 0;
  uint32_t Minimum = 0;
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

// Characters that reorder or break a terminal line without being controls:
// the bidirectional marks, embeddings, overrides and isolates (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) can make a line show
// text in another order than it holds, and the line and paragraph separators
// (U+2028, U+2029) can start a line of their own.
bool ReordersOrBreaksALine(uint32_t C) {
  return C == 0x061C || C == 0x200E || C == 0x200F || (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069) ||
         C == 0x2028 || C == 0x2029;
}

void AppendEscaped(std::string& Out, uint32_t C) {
  char B[16];
  if (C == '\n') {
    Out += "\\n";
  } else if (C == '\r') {
    Out += "\\r";
  } else if (C == '\t') {
    Out += "\\t";
  } else if (C < 0x20 || C == 0x7F) {
    std::snprintf(B, sizeof(B), "\\x%02x", unsigned(C));
    Out += B;
  } else if ((C >= 0x80 && C <= 0x9F) || (C >= 0xD800 && C <= 0xDFFF) || ReordersOrBreaksALine(C)) {
    std::snprintf(B, sizeof(B), "\\u{%04x}", unsigned(C));
    Out += B;
  } else {
    AppendUtf8(Out, C);
  }
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* Text, size_t Count) {
  return devpathparse::Utf8FromUtf16(std::u16string_view(Text, Count));
}

bool HasUnpairedSurrogate(const std::u16string& Text) {
  for (size_t i = 0; i < Text.size();) {
    const uint32_t C = NextUtf16(Text.data(), Text.size(), &i);
    if (C >= 0xD800 && C <= 0xDFFF) return true;
  }
  return false;
}

std::string EscapeText(const std::u16string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) AppendEscaped(Out, NextUtf16(Text.data(), Text.size(), &i));
  return Out;
}

std::string EscapeBytes(const std::string& Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (size_t i = 0; i < Bytes.size();) {
    const size_t Start = i;
    const uint32_t C = NextUtf8(Bytes, &i);
    if (C == Invalid) {
      char B[8];
      std::snprintf(B, sizeof(B), "\\x%02x", unsigned(uint8_t(Bytes[Start])));
      Out += B;
    } else {
      AppendEscaped(Out, C);
    }
  }
  return Out;
}

std::string ValidUtf8(const std::string& Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (size_t i = 0; i < Bytes.size();) {
    const uint32_t C = NextUtf8(Bytes, &i);
    AppendUtf8(Out, C == Invalid ? Replacement : C);
  }
  return Out;
}

std::string XmlText(const std::string& Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  char B[16];
  for (size_t i = 0; i < Bytes.size();) {
    const size_t Start = i;
    const uint32_t C = NextUtf8(Bytes, &i);
    if (C == Invalid || (C < 0x20 && C != '\t' && C != '\n' && C != '\r')) {
      std::snprintf(B, sizeof(B), "\\x%02x", unsigned(uint8_t(Bytes[Start])));
      Out += B;
    } else if (C == 0xFFFE || C == 0xFFFF) {
      std::snprintf(B, sizeof(B), "\\u{%04x}", unsigned(C));
      Out += B;
    } else {
      Out.append(Bytes, Start, i - Start);
    }
  }
  return Out;
}

}  // namespace devpathtext
