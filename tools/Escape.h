// Text that devpath-text prints: UTF-16 from firmware variables and device
// paths, and byte strings from the command line and the file system, made
// safe for a terminal (escaped) or for JSON (valid UTF-8).
//
// Escapes in text output, so that no input can start a line of its own or
// reach the terminal as a control sequence:
//   \n \r \t        line feed, carriage return, tab
//   \xHH            other C0 controls (U+0000 to U+001F), DEL (U+007F), and
//                   bytes of a byte string that are not UTF-8
//   \u{HHHH}        C1 controls (U+0080 to U+009F) and unpaired UTF-16
//                   surrogates (U+D800 to U+DFFF)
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

}  // namespace devpathtext
