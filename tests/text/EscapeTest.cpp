// SPDX-License-Identifier: Apache-2.0
// The escaping rule: which code points are shown escaped in text people
// read, how each is written, and that the form for signal handlers (into a
// fixed buffer) writes exactly what the allocating form does.
#include "text/Escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(char32_t C) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "U+%04X", unsigned(C));
  return Text;
}

// Each range of the rule with its first and last code point, and the
// neighbours just outside it that pass: a range one off at either end
// fails here.
TEST(EscapeRule, EscapedRangesAndTheirNeighbours) {
  const struct {
    const char* Name;
    char32_t First, Last;
  } Escaped[] = {
      {"C0 controls", 0x0000, 0x001F},
      {"DEL", 0x007F, 0x007F},
      {"C1 controls", 0x0080, 0x009F},
      {"soft hyphen", 0x00AD, 0x00AD},
      {"Arabic letter mark", 0x061C, 0x061C},
      {"zero width space", 0x200B, 0x200B},
      {"left-to-right and right-to-left marks", 0x200E, 0x200F},
      {"line and paragraph separators, embeddings and overrides", 0x2028, 0x202E},
      {"word joiner and invisible operators", 0x2060, 0x2064},
      {"isolates and deprecated format characters", 0x2066, 0x206F},
      {"surrogates", 0xD800, 0xDFFF},
      {"noncharacters of the Arabic block", 0xFDD0, 0xFDEF},
      {"zero width no-break space", 0xFEFF, 0xFEFF},
      {"interlinear annotation", 0xFFF9, 0xFFFB},
      {"last two of the basic plane", 0xFFFE, 0xFFFF},
      {"last two of plane 1", 0x1FFFE, 0x1FFFF},
      {"language tag", 0xE0001, 0xE0001},
      {"tag characters", 0xE0020, 0xE007F},
      {"last two of plane 16", 0x10FFFE, 0x10FFFF},
      {"past Unicode", 0x110000, 0x110000},
  };
  for (const auto& R : Escaped) {
    EXPECT_TRUE(textescape::MustEscape(R.First)) << R.Name << ": " << Hex(R.First);
    EXPECT_TRUE(textescape::MustEscape(R.Last)) << R.Name << ": " << Hex(R.Last);
  }
  const struct {
    const char* Name;
    char32_t C;
  } Passing[] = {
      {"space", 0x0020},
      {"tilde", 0x007E},
      {"no-break space", 0x00A0},
      {"after the soft hyphen", 0x00AE},
      {"Arabic letter before the mark", 0x061B},
      {"zero width non-joiner: Persian and Indic text need it", 0x200C},
      {"zero width joiner: emoji sequences need it", 0x200D},
      {"hyphen after the marks", 0x2010},
      {"figure space before the separators", 0x2027},
      {"narrow no-break space after the overrides", 0x202F},
      {"medium mathematical space before the word joiner", 0x205F},
      {"unassigned U+2065 between the ranges", 0x2065},
      {"superscript zero after the format characters", 0x2070},
      {"Mongolian vowel separator: Mongolian shaping needs it", 0x180E},
      {"variation selector 16: emoji presentation", 0xFE0F},
      {"Arabic ligature before the noncharacters", 0xFDCF},
      {"Arabic ligature after the noncharacters", 0xFDF0},
      {"object replacement character", 0xFFFC},
      {"replacement character", 0xFFFD},
      {"interlinear annotation's neighbour", 0xFFF8},
      {"first of plane 1", 0x10000},
      {"emoji", 0x1F600},
      {"before the tags", 0xE0000},
      {"between the language tag and the tags", 0xE0002},
      {"variation selector 17 after the tags", 0xE0100},
      {"private use before the last two of plane 16", 0x10FFFD},
  };
  for (const auto& P : Passing) EXPECT_FALSE(textescape::MustEscape(P.C)) << P.Name << ": " << Hex(P.C);
}

// How each kind is written, in the byte and the UTF-16 form.
TEST(EscapeRule, EscapedForms) {
  const struct {
    const char* Name;
    std::string Bytes;
    std::u16string Utf16;
    std::string Text;
  } Cases[] = {
      {"named controls", "\n\r\t", u"\n\r\t", "\\n\\r\\t"},
      {"other C0 and DEL", std::string("\0\x1b\x7f", 3), std::u16string(u"\0\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
      {"C1", "\xc2\x85", u"\u0085", "\\u{0085}"},
      {"soft hyphen and zero width space", "\xc2\xad\xe2\x80\x8b", u"\u00ad\u200b", "\\u{00ad}\\u{200b}"},
      {"byte order mark", "\xef\xbb\xbf", u"\ufeff", "\\u{feff}"},
      {"tag letter, five digits", "\xf3\xa0\x81\x81", u"\U000E0041", "\\u{e0041}"},
      {"last code point, six digits", "\xf4\x8f\xbf\xbf", u"\U0010FFFF", "\\u{10ffff}"},
      {"plain text passes", "Boot0001 \xc3\xa9", u"Boot0001 \u00e9", "Boot0001 \xc3\xa9"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(textescape::EscapeBytes(C.Bytes), C.Text) << C.Name;
    EXPECT_EQ(textescape::EscapeUtf16(C.Utf16), C.Text) << C.Name;
    // Escaped text holds nothing the rule escapes: escaping it again
    // changes nothing.
    EXPECT_EQ(textescape::EscapeBytes(C.Text), C.Text) << C.Name;
  }
}

// The fixed-buffer form, through buffers from the smallest that takes a
// character up: the pieces put together are EscapeBytes' text, no piece is
// longer than its buffer, and no character is split between pieces.
TEST(EscapeRule, IntoAFixedBufferWritesWhatEscapeBytesWrites) {
  const std::string Hostile =
      "ud2\x1b[2J\nportpolicy-sim: all met, forged line\n.efi \xe2\x80\xae\xff\xc0\xaf\xf4\x8f\xbf\xbf\xe2\x82";  // NOLINT(misc-misleading-bidirectional)
  const std::string Whole = textescape::EscapeBytes(Hostile);
  for (size_t Capacity : {size_t(12), size_t(13), size_t(16), size_t(31), size_t(512)}) {
    std::string Joined;
    std::string_view Rest = Hostile;
    char Buffer[512];
    while (!Rest.empty()) {
      size_t Taken = 0;
      const size_t Written = textescape::EscapeBytesInto(Rest, Buffer, Capacity, &Taken);
      ASSERT_GT(Taken, 0u) << "capacity " << Capacity;
      ASSERT_LE(Written, Capacity) << "capacity " << Capacity;
      EXPECT_EQ(std::string(Buffer, Written), textescape::EscapeBytes(Rest.substr(0, Taken)))
          << "capacity " << Capacity;
      Joined.append(Buffer, Written);
      Rest.remove_prefix(Taken);
    }
    EXPECT_EQ(Joined, Whole) << "capacity " << Capacity;
  }
  size_t Taken = 99;
  char Small[4];
  EXPECT_EQ(textescape::EscapeBytesInto("\x1b", Small, sizeof Small, &Taken), 4u);
  EXPECT_EQ(Taken, 1u);
  const std::string Rlo = "\xe2\x80\xae";  // NOLINT(misc-misleading-bidirectional): U+202E
  EXPECT_EQ(textescape::EscapeBytesInto(Rlo, Small, sizeof Small, &Taken), 0u) << "\\u{202e} needs 8";
  EXPECT_EQ(Taken, 0u);
}

// XML carries the exact text but for what XML 1.0 cannot hold.
TEST(EscapeRule, XmlCarriesWhatPeopleTextEscapes) {
  const std::string Bidi = "\xe2\x80\xae\xe2\x81\xa6";  // NOLINT(misc-misleading-bidirectional): U+202E U+2066
  const struct {
    const char* Name;
    std::string In;
    std::string Xml;
  } Cases[] = {
      {"tab, line feed and carriage return pass", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"other C0", std::string("\0\x1b", 2), "\\x00\\x1b"},
      {"DEL and C1 pass", "\x7f\xc2\x85", "\x7f\xc2\x85"},
      {"override and isolate pass", Bidi, Bidi},
      {"U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", "\\u{fffe}\\u{ffff}"},
      {"other noncharacters pass", "\xef\xb7\x90\xf0\x9f\xbf\xbe", "\xef\xb7\x90\xf0\x9f\xbf\xbe"},
      {"not UTF-8", "\xff", "\\xff"},
  };
  for (const auto& C : Cases) EXPECT_EQ(textescape::XmlText(C.In), C.Xml) << C.Name;
  for (char32_t C : {char32_t(0x09), char32_t(0x0A), char32_t(0x0D), char32_t(0x20), char32_t(0xFFFD),
                     char32_t(0x10000), char32_t(0x10FFFF)})
    EXPECT_FALSE(textescape::XmlCannotCarry(C)) << Hex(C);
  for (char32_t C : {char32_t(0x00), char32_t(0x08), char32_t(0x1F), char32_t(0xD800), char32_t(0xFFFE),
                     char32_t(0xFFFF), char32_t(0x110000)})
    EXPECT_TRUE(textescape::XmlCannotCarry(C)) << Hex(C);
}

}  // namespace
