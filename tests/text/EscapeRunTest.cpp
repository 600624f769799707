// SPDX-License-Identifier: Apache-2.0
// Escaping copies runs of printable ASCII whole and goes character by
// character only where one needs care: a character that needs it (or a
// multi-byte one) at every position of a block, in byte strings and UTF-16
// text, must give the text around it unchanged and its own form exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/Escape.h"

namespace {

std::string Letters(size_t N) {
  std::string S;
  for (size_t I = 0; I < N; ++I) S.push_back(char('A' + I % 26));
  return S;
}

std::u16string Wide(const std::string& Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

TEST(EscapeRuns, UnusualCharacterAtEveryPositionOfUtf16Text) {
  struct Case {
    const char* Name;
    std::u16string Units;
    std::string Shown;
  };
  const std::vector<Case> Cases = {
      {"line feed", u"\n", "\\n"},
      {"unit separator", u"\x1F", "\\x1f"},
      {"delete", u"\x7F", "\\x7f"},
      {"tilde passes", u"~", "~"},
      {"blank passes", u" ", " "},
      {"Latin-1 letter", u"\u00E9", "\xC3\xA9"},
      {"C1 control", u"\u0085", "\\u{0085}"},
      {"line separator", u"\u2028", "\\u{2028}"},
      {"CJK letter", u"\u8000", "\xE8\x80\x80"},
      {"unpaired high surrogate", std::u16string(1, char16_t(0xD800)), "\\u{d800}"},
      {"unpaired low surrogate", std::u16string(1, char16_t(0xDFFF)), "\\u{dfff}"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"noncharacter", u"\uFFFF", "\\u{ffff}"},
  };
  for (const Case& C : Cases) {
    for (size_t At = 0; At <= 40; ++At) {
      SCOPED_TRACE(std::string(C.Name) + " after " + std::to_string(At) + " letters");
      const std::string Before = Letters(At), After = Letters(40 - At);
      const std::u16string Text = Wide(Before) + C.Units + Wide(After);
      EXPECT_EQ(textescape::EscapeUtf16(Text), Before + C.Shown + After);
      // Appending keeps what the buffer held.
      std::string Out = "kept|";
      textescape::AppendEscapedUtf16(Out, Text);
      EXPECT_EQ(Out, "kept|" + Before + C.Shown + After);
    }
  }
  // Many escapes in a row grow the text far beyond a byte per unit.
  EXPECT_EQ(textescape::EscapeUtf16(std::u16string(40, u'\u2028')), [] {
    std::string S;
    for (int I = 0; I < 40; ++I) S += "\\u{2028}";
    return S;
  }());
}

TEST(EscapeRuns, UnusualByteAtEveryPositionOfAByteString) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Shown;
  };
  const std::vector<Case> Cases = {
      {"tab", "\t", "\\t"},
      {"zero byte", std::string(1, '\0'), "\\x00"},
      {"delete", "\x7F", "\\x7f"},
      {"tilde passes", "~", "~"},
      {"lone continuation byte", "\x80", "\\x80"},
      {"byte 0xFF", "\xFF", "\\xff"},
      {"two-byte letter", "\xC3\xA9", "\xC3\xA9"},
      {"line separator", "\xE2\x80\xA8", "\\u{2028}"},
      {"cut sequence", "\xE2\x80", "\\xe2\\x80"},
  };
  for (const Case& C : Cases) {
    for (size_t At = 0; At <= 40; ++At) {
      SCOPED_TRACE(std::string(C.Name) + " after " + std::to_string(At) + " letters");
      const std::string Before = Letters(At), After = Letters(40 - At);
      EXPECT_EQ(textescape::EscapeBytes(Before + C.Bytes + After), Before + C.Shown + After);
      std::string Out = "kept|";
      textescape::AppendEscapedBytes(Out, Before + C.Bytes + After);
      EXPECT_EQ(Out, "kept|" + Before + C.Shown + After);
    }
  }
}

}  // namespace
