// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the fuzz targets: a byte reader over the input,
// exactly sized copies (so that AddressSanitizer sees every read past the
// end), a check that stops the run with a message naming what broke, and
// the checks of text against the escaping rule (text/Escape.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Escape.h"

// Marks a function of a target's own checking code (not of the code under
// test) as giving libFuzzer no coverage: its branches would only make
// inputs look new that reach nothing new, and cost time at every compare.
#if defined(__clang__)
#define FUZZ_UNCOUNTED __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_UNCOUNTED
#endif

namespace fuzzsupport {

// Stops the run: libFuzzer saves the input as a crash.
[[noreturn]] inline void Fail(const char* What, const char* File, int Line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", File, Line, What);
  std::abort();
}

#define FUZZ_CHECK(Condition)                                              \
  do {                                                                     \
    if (!(Condition)) ::fuzzsupport::Fail(#Condition, __FILE__, __LINE__); \
  } while (0)

// Reads the input front to back; past the end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* Data, size_t Size) : Data_(Data), Size_(Size) {}
  size_t Left() const { return Size_ - At_; }
  bool Empty() const { return At_ == Size_; }
  uint8_t Byte() { return At_ < Size_ ? Data_[At_++] : 0; }
  uint16_t U16() { return uint16_t(Byte() | (Byte() << 8)); }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  uint64_t U64() { return uint64_t(U32()) | (uint64_t(U32()) << 32); }
  // Up to N bytes (fewer at the end of the input).
  std::vector<uint8_t> Bytes(size_t N) {
    if (N > Left()) N = Left();
    std::vector<uint8_t> Out(Data_ + At_, Data_ + At_ + N);
    At_ += N;
    return Out;
  }
  std::vector<uint8_t> Rest() { return Bytes(Left()); }

 private:
  const uint8_t* Data_;
  size_t Size_;
  size_t At_ = 0;
};

// A heap copy of exactly Size bytes: one byte more read is a report.
class ExactCopy {
 public:
  // A zero-size copy still has a valid, distinct pointer, whose every byte
  // lies outside the allocation.
  ExactCopy(const void* Data, size_t Size) : Size_(Size), Bytes_(new uint8_t[Size]) {
    if (Size != 0) std::memcpy(Bytes_.get(), Data, Size);
  }
  uint8_t* Data() { return Bytes_.get(); }
  size_t Size() const { return Size_; }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Bytes_;
};

// FNV-1a over the input, for choices that must stay the same for an input.
inline uint64_t Hash(const uint8_t* Data, size_t Size) {
  uint64_t H = 1469598103934665603ull;
  for (size_t i = 0; i < Size; ++i) H = (H ^ Data[i]) * 1099511628211ull;
  return H;
}

// A device path made from arbitrary bytes that a walk without a size can
// take: cut where a node would run past the bytes (or where fewer than 4
// bytes remain) and ended there with an End Entire node; a node shorter than
// 4 bytes, or an End Entire node, keeps only its 4-byte header, since every
// walk must stop at it. Everything else stays as it came.
inline std::vector<uint8_t> WalkablePath(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> P;
  size_t At = 0;
  for (;;) {
    if (Size - At < 4) break;
    const uint16_t Length = uint16_t(Data[At + 2] | (Data[At + 3] << 8));
    const bool End = Data[At] == 0x7F && Data[At + 1] == 0xFF;
    if (End || Length < 4) {
      P.insert(P.end(), Data + At, Data + At + 4);
      return P;
    }
    if (Length > Size - At) break;
    P.insert(P.end(), Data + At, Data + At + Length);
    At += Length;
  }
  P.insert(P.end(), {0x7F, 0xFF, 0x04, 0x00});
  return P;
}

// The code points of well-formed UTF-8 (no overlong form, surrogate or
// value past U+10FFFF), or nothing.
inline std::optional<std::u32string> DecodeUtf8(std::string_view S) {
  std::u32string Out;
  for (size_t i = 0; i < S.size();) {
    const uint8_t B = uint8_t(S[i]);
    size_t N = B < 0x80 ? 1 : B >= 0xC2 && B <= 0xDF ? 2 : B >= 0xE0 && B <= 0xEF ? 3 : B >= 0xF0 && B <= 0xF4 ? 4 : 0;
    if (N == 0 || S.size() - i < N) return std::nullopt;
    char32_t C = N == 1 ? B : B & (0x7F >> N);
    for (size_t k = 1; k < N; ++k) {
      if ((uint8_t(S[i + k]) & 0xC0) != 0x80) return std::nullopt;
      C = (C << 6) | (uint8_t(S[i + k]) & 0x3F);
    }
    const char32_t Min = N == 1 ? 0 : N == 2 ? 0x80 : N == 3 ? 0x800 : 0x10000;
    if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return std::nullopt;
    Out.push_back(C);
    i += N;
  }
  return Out;
}

// Text as the escaping rule leaves it for people: well-formed UTF-8 holding
// no code point the rule escapes (a line feed only where LineFeeds allows
// it). Its code points; the run stops otherwise.
inline std::u32string CheckEscapedForPeople(std::string_view Text, bool LineFeeds = false) {
  const std::optional<std::u32string> Points = DecodeUtf8(Text);
  FUZZ_CHECK(Points.has_value());
  for (char32_t C : *Points)
    if (textescape::MustEscape(C)) FUZZ_CHECK(C == '\n' && LineFeeds);
  return *Points;
}

// HTML text or an attribute value read back: no raw < or > (nor " or ' in
// an attribute value, or anywhere when Quotes is set), no character
// reference but those of & < > " ', each replaced by its character. The
// run stops otherwise.
inline std::string ReadHtmlText(std::string_view Html, bool Quotes) {
  std::string Read;
  for (size_t i = 0; i < Html.size(); ++i) {
    const char C = Html[i];
    FUZZ_CHECK(C != '<' && C != '>' && (!Quotes || (C != '"' && C != '\'')));
    if (C != '&') {
      Read += C;
      continue;
    }
    const size_t End = Html.find(';', i);
    FUZZ_CHECK(End != std::string_view::npos);
    const std::string_view Name = Html.substr(i + 1, End - i - 1);
    if (Name == "amp") {
      Read += '&';
    } else if (Name == "lt") {
      Read += '<';
    } else if (Name == "gt") {
      Read += '>';
    } else if (Name == "quot") {
      Read += '"';
    } else if (Name == "#39" || Name == "apos") {
      Read += '\'';
    } else {
      FUZZ_CHECK(!"an unknown character reference");
    }
    i = End;
  }
  return Read;
}

}  // namespace fuzzsupport
