// SPDX-License-Identifier: Apache-2.0
// Text that the tools print: UTF-16 from firmware variables and device
// paths, and byte strings from the command line, the file system and
// scenario files, made safe for a terminal (escaped), for JSON (valid UTF-8)
// or for XML 1.0.
//
// Escapes in text output, so that no input can start a line of its own or
// reach the terminal as a control sequence:
//   \n \r \t        line feed, carriage return, tab
//   \xHH            other C0 controls (U+0000 to U+001F), DEL (U+007F), and
//                   bytes of a byte string that are not UTF-8
//   \u{HHHH}        C1 controls (U+0080 to U+009F), unpaired UTF-16
//                   surrogates (U+D800 to U+DFFF), and the characters that
//                   reorder or break a line: bidirectional marks, embeddings,
//                   overrides and isolates (U+061C, U+200E, U+200F, U+202A to
//                   U+202E, U+2066 to U+2069), line and paragraph separators
//                   (U+2028, U+2029)
// Backslashes stay as they are (device path text is full of them), so the
// text form is for reading; JSON carries the exact text.
#pragma once

#include <cstddef>
#include <string>

namespace devpathtext {

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* Text, size_t Count);
inline std::string Utf16ToUtf8(const std::u16string& Text) { return Utf16ToUtf8(Text.data(), Text.size()); }

// Whether Text holds a surrogate that is not part of a pair, which UTF-8
// (and so JSON text) cannot carry.
bool HasUnpairedSurrogate(const std::u16string& Text);

// UTF-16 text for text output, escaped as above.
std::string EscapeText(const std::u16string& Text);
// A byte string (a file name, an argument) for text output: UTF-8 passes,
// escaped as above; any other byte becomes \xHH.
std::string EscapeBytes(const std::string& Bytes);
// A byte string for JSON: valid UTF-8 passes unchanged, every byte that is
// not part of a well-formed UTF-8 sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& Bytes);
// A byte string for the text of an XML 1.0 document (element text or an
// attribute value, before markup characters are escaped): well-formed UTF-8
// of the characters XML 1.0 allows passes unchanged; the others are escaped
// visibly, since XML has no way to carry them: C0 controls other than tab,
// line feed and carriage return become \xHH, U+FFFE and U+FFFF \u{HHHH}, and
// bytes that are not UTF-8 \xHH.
std::string XmlText(const std::string& Bytes);

}  // namespace devpathtext
