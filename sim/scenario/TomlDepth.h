// SPDX-License-Identifier: Apache-2.0
// How deep a TOML text nests, measured before the TOML library reads it.
//
// The library descends once per part of a dotted key ("a.b.c = 1"), once
// per part of a table header ("[a.b.c]", "[[a.b.c]]") and once per array or
// inline table inside another, and frees what it built the same way: a text
// of 62 KB with a key of 31,250 parts overflows the stack. Scenario and board
// files need a handful of levels ("[[expect.pad]]" with "id = { chipset = 8,
// ... }" is the deepest), so every text is scanned first and refused past
// MaxTomlDepth levels of any of the three kinds.
//
// The scan lexes just enough TOML to tell keys from values: comments, basic
// and literal strings (single- and multi-line, escapes included), quoted key
// parts, table headers, arrays and inline tables. Dots inside strings,
// comments and values (1.5, dates) are not key parts. It never fails on text
// that is not TOML; the library reports that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Parts of one dotted key or table header, and arrays and inline tables
// nested in each other, each at most this many.
inline constexpr size_t MaxTomlDepth = 16;

struct TomlDepthFault {
  uint32_t Line = 0;    // from 1: where the key, header or bracket starts
  uint32_t Column = 0;  // from 1, in characters
  // "a dotted key of 31250 parts: at most 16 levels of keys and tables"
  std::string Message;
};

// The first place in Text that nests deeper than MaxTomlDepth, or nothing.
// Linear in the size of Text; it reads nothing outside it.
std::optional<TomlDepthFault> CheckTomlDepth(std::string_view Text);

}  // namespace sim
