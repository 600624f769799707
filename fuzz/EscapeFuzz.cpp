// SPDX-License-Identifier: Apache-2.0
// The escaping rule (text/Escape.h) on arbitrary text: text for people,
// for the HTML page, for JSON and for XML.
//
// Input: [mode] [bytes]
//   mode % 4 = 0  the bytes are a byte string (a file name, a message):
//                 EscapeBytes, EscapeBytesInto (in pieces of 16 to 79 bytes,
//                 the size from mode / 4), HtmlText
//   mode % 4 = 1  the bytes are UTF-16 code units, low byte first:
//                 EscapeUtf16
//   mode % 4 = 2  the bytes are a byte string for JSON and XML: ValidUtf8,
//                 XmlText
//   mode % 4 = 3  the bytes are code points, four bytes each: MustEscape
//                 and XmlCannotCarry
//
// Checked: escaped text is well-formed UTF-8 and holds no code point the
// rule escapes, and escaping it again changes nothing; where the text held
// no backslash, reading the escapes back (\n \r \t \xHH \u{H...}) gives
// exactly the text it came from, so that two such texts never look alike;
// the signal-safe writer gives what EscapeBytes gives, piece by piece; the
// HTML text holds no raw markup character and its character references
// read back to the escaped text. ValidUtf8 gives well-formed UTF-8 and
// leaves well-formed UTF-8 as it is; XmlText gives well-formed UTF-8 of
// characters XML carries, leaves such text as it is, and reads back like
// the escapes above. Every value that is no character (a surrogate, past
// U+10FFFF) and every one XML cannot carry is escaped for people.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "text/Escape.h"

namespace {

void PutUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += char(C);
  } else if (C < 0x800) {
    Out += char(0xC0 | (C >> 6)), Out += char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += char(0xE0 | (C >> 12)), Out += char(0x80 | ((C >> 6) & 0x3F)), Out += char(0x80 | (C & 0x3F));
  } else {
    Out += char(0xF0 | (C >> 18)), Out += char(0x80 | ((C >> 12) & 0x3F));
    Out += char(0x80 | ((C >> 6) & 0x3F)), Out += char(0x80 | (C & 0x3F));
  }
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// An escaped text read back: each escape a piece, the rest as it is. Each
// piece goes to Put (a byte for \xHH, a code point for \u{...}, a character
// otherwise); false for a backslash that starts no escape.
template <typename Byte, typename CodePoint>
bool Unescape(const std::u32string& Escaped, Byte PutByte, CodePoint PutCodePoint) {
  for (size_t i = 0; i < Escaped.size(); ++i) {
    const char32_t C = Escaped[i];
    if (C != '\\') {
      PutCodePoint(C);
      continue;
    }
    if (i + 1 >= Escaped.size()) return false;
    const char32_t E = Escaped[++i];
    if (E == 'n' || E == 'r' || E == 't') {
      PutCodePoint(E == 'n' ? U'\n' : E == 'r' ? U'\r' : U'\t');
    } else if (E == 'x') {
      if (i + 2 >= Escaped.size() || HexValue(char(Escaped[i + 1])) < 0 || HexValue(char(Escaped[i + 2])) < 0)
        return false;
      PutByte(uint8_t(HexValue(char(Escaped[i + 1])) * 16 + HexValue(char(Escaped[i + 2]))));
      i += 2;
    } else if (E == 'u') {
      if (i + 1 >= Escaped.size() || Escaped[i + 1] != '{') return false;
      uint64_t V = 0;
      size_t Digits = 0;
      for (i += 2; i < Escaped.size() && Escaped[i] != '}'; ++i, ++Digits) {
        const int H = HexValue(char(Escaped[i]));
        if (H < 0 || Digits >= 8) return false;
        V = V * 16 + unsigned(H);
      }
      if (i >= Escaped.size() || Digits < 4) return false;
      PutCodePoint(char32_t(V));
    } else {
      return false;
    }
  }
  return true;
}

// Well-formed UTF-8 without a code point the rule escapes, which escaping
// again leaves as it is; its code points.
std::u32string CheckForPeople(const std::string& Escaped) {
  const std::u32string Points = fuzzsupport::CheckEscapedForPeople(Escaped);
  FUZZ_CHECK(textescape::EscapeBytes(Escaped) == Escaped);
  return Points;
}

void Bytes(std::string_view In, size_t Piece) {
  const std::string Escaped = textescape::EscapeBytes(In);
  const std::u32string Points = CheckForPeople(Escaped);
  if (In.find('\\') == std::string_view::npos) {
    std::string Back;
    FUZZ_CHECK(Unescape(
        Points, [&](uint8_t B) { Back += char(B); }, [&](char32_t C) { PutUtf8(Back, C); }));
    FUZZ_CHECK(Back == In);
  }
  // The signal-safe writer, into a buffer of Piece bytes at a time.
  std::string Pieces;
  std::string Buffer(Piece, '\0');
  for (std::string_view Left = In; !Left.empty();) {
    size_t Consumed = 0;
    const size_t Written = textescape::EscapeBytesInto(Left, Buffer.data(), Buffer.size(), &Consumed);
    FUZZ_CHECK(Consumed > 0 && Consumed <= Left.size() && Written <= Buffer.size());
    Pieces.append(Buffer.data(), Written);
    Left.remove_prefix(Consumed);
  }
  FUZZ_CHECK(Pieces == Escaped);
  // HTML: the escaped text with & < > " ' as references.
  FUZZ_CHECK(fuzzsupport::ReadHtmlText(textescape::HtmlText(In), true) == Escaped);
}

void Utf16(const std::u16string& In) {
  const std::string Escaped = textescape::EscapeUtf16(In);
  const std::u32string Points = CheckForPeople(Escaped);
  if (In.find(u'\\') != std::u16string::npos) return;
  std::u16string Back;
  bool Bad = false;
  FUZZ_CHECK(Unescape(
      Points,
      [&](uint8_t B) {
        // Only controls and DEL are written as \xHH from UTF-16.
        if (B >= 0x20 && B != 0x7F) Bad = true;
        Back += char16_t(B);
      },
      [&](char32_t C) {
        if (C >= 0x10000) {
          Back += char16_t(0xD800 + ((C - 0x10000) >> 10));
          Back += char16_t(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
          Back += char16_t(C);
        }
      }));
  FUZZ_CHECK(!Bad);
  FUZZ_CHECK(Back == In);
}

void JsonAndXml(std::string_view In) {
  const std::string Json = textescape::ValidUtf8(In);
  FUZZ_CHECK(fuzzsupport::DecodeUtf8(Json).has_value());
  const std::optional<std::u32string> Points = fuzzsupport::DecodeUtf8(In);
  if (Points) FUZZ_CHECK(Json == In);

  const std::string Xml = textescape::XmlText(In);
  const std::optional<std::u32string> XmlPoints = fuzzsupport::DecodeUtf8(Xml);
  FUZZ_CHECK(XmlPoints.has_value());
  for (char32_t C : *XmlPoints) FUZZ_CHECK(!textescape::XmlCannotCarry(C));
  bool Carried = Points.has_value();
  if (Points)
    for (char32_t C : *Points) Carried = Carried && !textescape::XmlCannotCarry(C);
  if (Carried) FUZZ_CHECK(Xml == In);
  if (In.find('\\') == std::string_view::npos) {
    std::string Back;
    FUZZ_CHECK(Unescape(
        *XmlPoints, [&](uint8_t B) { Back += char(B); }, [&](char32_t C) { PutUtf8(Back, C); }));
    FUZZ_CHECK(Back == In);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  const std::string_view Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
  switch (Mode % 4) {
    case 0: Bytes(Rest, 16 + Mode / 4); break;
    case 1: {
      std::u16string Text;
      for (size_t i = 0; i + 1 < Rest.size(); i += 2) Text += char16_t(uint8_t(Rest[i]) | uint8_t(Rest[i + 1]) << 8);
      Utf16(Text);
      break;
    }
    case 2: JsonAndXml(Rest); break;
    default:
      for (size_t i = 0; i + 3 < Rest.size(); i += 4) {
        const char32_t C = char32_t(uint8_t(Rest[i]) | uint8_t(Rest[i + 1]) << 8 | uint8_t(Rest[i + 2]) << 16 |
                                    uint32_t(uint8_t(Rest[i + 3])) << 24);
        if (C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) FUZZ_CHECK(textescape::MustEscape(C));
        if (textescape::XmlCannotCarry(C)) FUZZ_CHECK(textescape::MustEscape(C));
      }
      break;
  }
  return 0;
}
