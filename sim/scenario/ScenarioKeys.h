// SPDX-License-Identifier: Apache-2.0
// The keys of scenario and board files: one table that the TOML reader asks
// for every key it takes (ScenarioToml.cpp refuses to read a key that is not
// here), that gives the reader its integer ranges, and from which the key
// guide (docs/scenario-keys.md, `portpolicy-sim --list-keys`) is generated.
//
// A key is named by its table path: the TOML tables it lies in, joined with
// dots, "[]" after an array of tables ("pch.sideband.fail_status",
// "controller[].drive.timeout", "expect.pad[].level"). Tables themselves are
// keys too ("pch", "controller", "controller[].drive").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What TOML value a key takes.
enum class KeyType : uint8_t {
  Table,       // [name]
  TableArray,  // [[name]]
  Integer,     // checked against Min..Max
  Boolean,
  String,
  Status,        // an EFI_STATUS: its UEFI name ("EFI_DEVICE_ERROR") or a number
  IntegerArray,  // [1, 2, ...]
  PairArray,     // [[device, function], ...]
  StringArray,   // ["a", "b"]
  ByteTable,     // { "offset" = byte, ... }: keys are byte offsets
  Pad,           // a GpioPadId: the packed integer, { chipset = 8, group = 0, pad = 5 } or "8:0:5"
};

// The type as the guide writes it ("integer", "array of tables").
std::string_view KeyTypeName(KeyType Type);

struct ScenarioKey {
  std::string_view Path;
  KeyType Type;
  int64_t Min = 0;  // Integer: the values the reader accepts
  int64_t Max = 0;
  // The allowed values where Min..Max does not say them (strings, arrays,
  // ranges that depend on another key); empty for a plain Integer range.
  std::string_view Values;
  // The value in force when the key is left out, and what it means: the
  // hardware's reset value or the simulator's default.
  std::string_view Default;
  std::string_view Meaning;
  bool Board = false;     // a board file may carry it
  bool Required = false;  // every table it belongs to must give it
  // A value the reader accepts in a scenario of its own (TOML text); empty
  // for tables. The key table test reads each key with it.
  std::string_view Example;
};

// Every key, tables before their keys, in the order the guide lists them.
std::span<const ScenarioKey> ScenarioKeys();

// The key at Path ("controller[].drive.timeout"), or null.
const ScenarioKey* FindScenarioKey(std::string_view Path);

// Thrown when the reader asks for a key that the table lacks, or asks for it
// as another type than the table gives: a fault of this program, never of
// the file being read.
class KeyTableFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The key Key of the table at TablePath ("" for the top level), asked for as
// Type; throws KeyTableFault when the table has no such key or gives it
// another type. Several types may be acceptable (an array: IntegerArray,
// PairArray, StringArray), so Accepts says which; empty: any.
const ScenarioKey& RequireScenarioKey(std::string_view TablePath, std::string_view Key,
                                      std::initializer_list<KeyType> Accepts);

// The table path of a message path: "controller[1].drive" -> "controller[].drive".
std::string TablePathOf(std::string_view MessagePath);

// The keys of the table at TablePath, in table order, joined by ", ";
// BoardOnly: only those a board file may carry.
std::string KeysOfTable(std::string_view TablePath, bool BoardOnly);

// The candidate closest to Word by edits (a letter added, dropped, changed
// or two swapped), when it is near enough to be a slip of the keyboard: at
// most one edit for words up to four letters, two up to eight, three
// beyond; empty otherwise. Case is ignored.
std::string ClosestWord(std::string_view Word, const std::vector<std::string>& Candidates);

// The keys of the table at TablePath, in table order (BoardOnly: only those
// a board file may carry).
std::vector<std::string> KeyNamesOfTable(std::string_view TablePath, bool BoardOnly);

// The table as a TOML header names it: "[pch.sideband]", "[[pad]]",
// "[controller.drive]"; "the top level" for "".
std::string TableHeading(std::string_view TablePath);

// A key's range or values as the guide writes them: "0..255", "0..0xFFFF",
// "1 or more" for an Integer, "true or false", the Values of the others.
std::string KeyRange(const ScenarioKey& Key);

// The key guide in Markdown: one section per table, one row per key with
// its type, range or values, default, whether a board file may carry it and
// its meaning. docs/scenario-keys.md holds it between its two marker lines.
std::string ScenarioKeysMarkdown();

}  // namespace sim
