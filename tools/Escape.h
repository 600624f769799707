// SPDX-License-Identifier: Apache-2.0
// Text that devpath-text and portpolicy-sim print: UTF-16 from firmware
// variables and device paths, and byte strings from the command line, the
// file system and scenario files, made safe for people (escaped), for JSON
// (valid UTF-8) or for XML 1.0. The escaping rule and its full list of
// escaped characters are those of text/Escape.h, shared with the simulator's
// stop messages and the HTML report; these are the tools' names for it.
#pragma once

#include <cstddef>
#include <string>

#include "text/Escape.h"

namespace devpathtext {

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* Text, size_t Count);
inline std::string Utf16ToUtf8(const std::u16string& Text) { return Utf16ToUtf8(Text.data(), Text.size()); }

// Whether Text holds a surrogate that is not part of a pair, which UTF-8
// (and so JSON text) cannot carry.
inline bool HasUnpairedSurrogate(const std::u16string& Text) { return textescape::HasUnpairedSurrogate(Text); }

// UTF-16 text for people (text output, messages), escaped by the rule.
inline std::string EscapeText(const std::u16string& Text) { return textescape::EscapeUtf16(Text); }
// A byte string (a file name, an argument, a message) for people: UTF-8
// passes but for what the rule escapes; any other byte becomes \xHH.
inline std::string EscapeBytes(const std::string& Bytes) { return textescape::EscapeBytes(Bytes); }
// A byte string for JSON: valid UTF-8 passes unchanged, every byte that is
// not part of a well-formed UTF-8 sequence becomes U+FFFD.
inline std::string ValidUtf8(const std::string& Bytes) { return textescape::ValidUtf8(Bytes); }
// A byte string for the text of an XML 1.0 document: what XML 1.0 cannot
// carry is escaped visibly, the rest passes exactly (textescape::XmlText).
inline std::string XmlText(const std::string& Bytes) { return textescape::XmlText(Bytes); }

}  // namespace devpathtext
