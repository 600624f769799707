// SPDX-License-Identifier: Apache-2.0
// The one escaping rule for text that people read, whichever tool prints it
// and wherever it goes: text output on a terminal, messages on stderr
// (including the simulator's stop messages, written from signal handlers),
// the HTML report and the summary of several runs. Text from outside the
// program (file names, scenario names and descriptions, firmware variables,
// device path texts, map file symbols) must not start a line of its own,
// reach the terminal as a control sequence, show in another order than it
// holds, or hide characters, so every code point MustEscape names is shown
// as an escape and everything else passes as it is:
//   \n \r \t        line feed, carriage return, tab
//   \xHH            the other C0 controls (U+0000 to U+001F), DEL (U+007F),
//                   and each byte of a byte string that is not part of a
//                   well-formed UTF-8 sequence
//   \u{HHHH}        (lower-case hex, at least four digits)
//                   - C1 controls, U+0080 to U+009F (U+0085 breaks a line)
//                   - unpaired UTF-16 surrogates, U+D800 to U+DFFF
//                   - characters that reorder a line: the bidirectional
//                     marks U+061C, U+200E, U+200F, embeddings and
//                     overrides U+202A to U+202E, isolates U+2066 to U+2069
//                   - the line and paragraph separators U+2028, U+2029
//                   - invisible format characters that no script needs in
//                     order to show correctly: soft hyphen U+00AD, zero
//                     width space U+200B, word joiner and invisible
//                     operators U+2060 to U+2064, the deprecated format
//                     characters U+206A to U+206F, zero width no-break
//                     space (byte order mark) U+FEFF, interlinear
//                     annotation U+FFF9 to U+FFFB, and the tag characters
//                     U+E0001 and U+E0020 to U+E007F
//                   - noncharacters: U+FDD0 to U+FDEF and the last two code
//                     points of every plane (U+FFFE, U+FFFF, U+1FFFE, ...,
//                     U+10FFFF)
// Not escaped, because text in some script or emoji sequence needs them to
// show as written: zero width non-joiner and joiner (U+200C, U+200D), the
// Mongolian vowel separator (U+180E), variation selectors, the combining
// grapheme joiner, and the format controls of single scripts (Arabic number
// signs, Egyptian hieroglyph and musical symbol controls).
// Backslashes stay as they are (device path text is full of them), so the
// escaped form is for reading, not for reading back; escaping escaped text
// changes nothing. JSON carries the exact text (ValidUtf8); XML carries it
// too, escaping visibly only what XML 1.0 has no way to hold (XmlText).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textescape {

// Whether code point C is shown escaped in text people read (the list
// above). C may be any value: surrogates and values above U+10FFFF, which
// are no characters, must be escaped too.
bool MustEscape(char32_t C);
// Whether XML 1.0 cannot carry code point C as a character: the C0 controls
// other than tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF
// and values above U+10FFFF.
bool XmlCannotCarry(char32_t C);

// A byte string (a file name, an argument, a message) for people: UTF-8
// passes but for what MustEscape names; any other byte becomes \xHH.
std::string EscapeBytes(std::string_view Bytes);
// UTF-16 text (firmware variables, device path text) for people; unpaired
// surrogates become \u{HHHH}.
std::string EscapeUtf16(std::u16string_view Text);

// EscapeBytes and EscapeUtf16 appending to Out, for callers that write many
// texts into one buffer.
void AppendEscapedBytes(std::string& Out, std::string_view Bytes);
void AppendEscapedUtf16(std::string& Out, std::u16string_view Text);

// EscapeBytes into a fixed buffer, for code that may not allocate (signal
// handlers): escapes whole characters of Bytes while their escaped form
// fits in Out (Capacity bytes, no terminator written), sets *Consumed to the
// bytes of Bytes taken, and returns the bytes written. Uses no locale, no
// stdio and no heap, so it is async-signal-safe. Capacity of at least 16
// always takes at least one character of a non-empty Bytes.
size_t EscapeBytesInto(std::string_view Bytes, char* Out, size_t Capacity, size_t* Consumed);

// Text for an HTML document (element text or a quoted attribute value):
// escaped as EscapeBytes does, so that the page shows what the terminal
// shows, then & < > " ' written as character references.
std::string HtmlText(std::string_view Bytes);

// A byte string for JSON: valid UTF-8 passes unchanged, every byte that is
// not part of a well-formed UTF-8 sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view Bytes);
// A byte string for the text of an XML 1.0 document (element text or an
// attribute value, before markup characters are escaped): well-formed UTF-8
// of the characters XML 1.0 allows passes unchanged; the others are escaped
// visibly, since XML has no way to carry them: C0 controls other than tab,
// line feed and carriage return become \xHH, U+FFFE and U+FFFF \u{HHHH}, and
// bytes that are not UTF-8 \xHH.
std::string XmlText(std::string_view Bytes);

// Whether Text holds a surrogate that is not part of a pair, which UTF-8
// (and so JSON text) cannot carry.
bool HasUnpairedSurrogate(std::u16string_view Text);

}  // namespace textescape
