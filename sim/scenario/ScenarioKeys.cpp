// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/ScenarioKeys.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sim {

namespace {

using K = KeyType;
// Keeps one constant table describing the keys of scenario and board files, and answers lookups,
// spelling suggestions and the Markdown reference from it. A key is identified by its full path,
// in which "[]" stands for an element of an array of tables, as in "controller[].drive.timeout".
// Small helpers split and join such paths, and the public functions scan the table in order,
// comparing the pieces as plain text. Paths from messages carry element numbers, so they must pass
// through TablePathOf before a lookup. Nothing here changes after start-up, and the order of the
// entries decides the order of key lists and Markdown sections.
constexpr int64_t U32 = 0xFFFFFFFF;
// Marks a range without an upper end. KeyRange tests for this exact value and prints "0 or more"
// instead of the number, so an open-ended key has to use this constant and not merely a large
// maximum.
constexpr int64_t Unbounded = INT64_MAX;

// Defaults are the reset values of the hardware models (sim/hardware/) and
// the defaults of the simulated firmware and of the reader.
constexpr ScenarioKey Keys[] = {
    // ---- the top level ------------------------------------------------------
    {.Path = "name",
     .Type = K::String,
     .Default = "the file's path",
     .Meaning = "the scenario's name in the output, the JSON and the report",
     .Example = "\"all keys\""},
    {.Path = "description",
     .Type = K::String,
     .Default = "none: no line",
     .Meaning = "one line printed under the name",
     .Example = "\"one drive below root port 1\""},

    {.Path = "board",
     .Type = K::String,
     .Values = "a path, relative to the scenario file's folder or absolute; a regular file",
     .Default = "none: the platform is the scenario's alone",
     .Meaning = "a board file whose [pch], [tokens], [setup] and [[pad]] the scenario starts from; the scenario's "
                "own keys go over them",
     .Example = "\"board.toml\""},

    // ---- [pch] ----------------------------------------------------------------
    {.Path = "pch",
     .Type = K::Table,
     .Default = "a series-1 PCH at its reset values",
     .Meaning = "the PCH: its series, the PCIe controllers' port configuration, the sideband interface",
     .Board = true},
    {.Path = "pch.device_id",
     .Type = K::Integer,
     .Min = 0,
     .Max = 0xFFFF,
     .Default = "0x4380: a series-1 PCH",
     .Meaning = "device identifier of 0:1F.0; 0xA080 to 0xA09F is a series-2 PCH (GPIO group table B), any "
                "other value series 1",
     .Board = true,
     .Example = "0x4380"},
    {.Path = "pch.port_config",
     .Type = K::IntegerArray,
     .Values = "at most 6 values, each 0..0xFFFFFFFF",
     .Default = "0x3210 for each controller: root port k of a controller at function k",
     .Meaning = "the port configuration register of PCIe controllers 0 to 5 (root ports 1-4, 5-8, ...): the "
                "PCI function of each of its four root ports, 4 bits each; a shorter array leaves the others "
                "at 0x3210",
     .Board = true,
     .Example = "[0x3210, 0x7654]"},
    {.Path = "pch.sideband",
     .Type = K::Table,
     .Default = "a P2SB that acts on every message at once",
     .Meaning = "how the P2SB's sideband message interface behaves",
     .Board = true},
    {.Path = "pch.sideband.present",
     .Type = K::Boolean,
     .Default = "true: the P2SB answers",
     .Meaning = "false: 0:1F.1 reads all ones (vendor 0xFFFF) and ignores writes",
     .Board = true,
     .Example = "true"},
    {.Path = "pch.sideband.busy_before_start",
     .Type = K::Integer,
     .Min = 0,
     .Max = Unbounded,
     .Default = "0: not busy",
     .Meaning = "reads of the status register that show busy before the first message (another agent's "
                "transaction)",
     .Board = true,
     .Example = "2"},
    {.Path = "pch.sideband.busy_after_start",
     .Type = K::Integer,
     .Min = 0,
     .Max = Unbounded,
     .Default = "0: a message completes at the first status read",
     .Meaning = "reads of the status register that each message stays busy for",
     .Board = true,
     .Example = "3"},
    {.Path = "pch.sideband.completion_status",
     .Type = K::Integer,
     .Min = 0,
     .Max = 3,
     .Default = "0: every message is acted on",
     .Meaning = "the completion status of every message not named in fail_messages (1 to 3: refused, not acted on)",
     .Board = true,
     .Example = "0"},
    {.Path = "pch.sideband.fail_messages",
     .Type = K::IntegerArray,
     .Values = "message numbers, 1 or more",
     .Default = "none: no message fails",
     .Meaning = "messages (counted from 1 over the run) that complete with fail_status and are not acted on",
     .Board = true,
     .Example = "[2]"},
    {.Path = "pch.sideband.fail_status",
     .Type = K::Integer,
     .Min = 1,
     .Max = 3,
     .Default = "1: refused",
     .Meaning = "the completion status of the messages in fail_messages",
     .Board = true,
     .Example = "2"},

    // ---- [tokens] -------------------------------------------------------------
    {.Path = "tokens",
     .Type = K::Table,
     .Default = "a configuration database with every token 0",
     .Meaning = "the platform configuration database and its tokens 440 to 443",
     .Board = true},
    {.Path = "tokens.database",
     .Type = K::Boolean,
     .Default = "true: the database protocol is installed",
     .Meaning = "false: there is no configuration database at all (the other keys are then not used)",
     .Board = true,
     .Example = "true"},
    {.Path = "tokens.root_port_1",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0: none",
     .Meaning = "token 440: a PCH root-port number counted from 1 whose controllers the driver takes",
     .Board = true,
     .Example = "1"},
    {.Path = "tokens.root_port_2",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0: none",
     .Meaning = "token 441: a second root-port number, the same way",
     .Board = true,
     .Example = "10"},
    {.Path = "tokens.clear_pad",
     .Type = K::Pad,
     .Values = "the packed GpioPadId 0..0xFFFFFFFF, taken as written; or { chipset = C, group = G, pad = P } or "
               "\"C:G:P\" (decimal), which must name a pad of the board's PCH: chipset 8 (9 on series 2), a group of "
               "its table, a pad of that group",
     .Default = "0: none",
     .Meaning = "token 442: the pad (GpioPadId) driven high when FeatureSetting is 0",
     .Board = true,
     .Example = "0x08000005"},
    {.Path = "tokens.set_pad",
     .Type = K::Pad,
     .Values = "the packed GpioPadId 0..0xFFFFFFFF, taken as written; or { chipset = C, group = G, pad = P } or "
               "\"C:G:P\" (decimal), which must name a pad of the board's PCH: chipset 8 (9 on series 2), a group of "
               "its table, a pad of that group",
     .Default = "0: none",
     .Meaning = "token 443: the pad driven to PadLevelSetting when FeatureSetting is not 0",
     .Board = true,
     .Example = "\"8:0:6\""},

    // ---- [setup] --------------------------------------------------------------
    {.Path = "setup",
     .Type = K::Table,
     .Default = "a \"Setup\" variable of 2642 bytes, all 0",
     .Meaning = "the \"Setup\" variable the driver reads",
     .Board = true},
    {.Path = "setup.present",
     .Type = K::Boolean,
     .Default = "true: the variable exists",
     .Meaning = "false: GetVariable finds no \"Setup\" variable",
     .Board = true,
     .Example = "true"},
    {.Path = "setup.dump",
     .Type = K::String,
     .Values = "a path, relative to the folder of the file that gives it; a regular file of 1 to 65536 bytes of "
               "data (an efivarfs file: 4 more, its attribute prefix)",
     .Default = "none: the size and bytes come from size, feature_setting, pad_level and bytes",
     .Meaning = "a saved copy of the variable: its size and bytes (and an efivarfs file's attributes) come from the "
                "file; feature_setting, pad_level and bytes are set on top; a size other than the file's is an error",
     .Board = true,
     .Example = "\"Setup.bin\""},
    {.Path = "setup.dump_format",
     .Type = K::String,
     .Values = "\"raw\" (the variable's bytes) or \"efivarfs\" (a Linux efivarfs file: a 4-byte little-endian "
               "attribute prefix, then the bytes)",
     .Default = "efivarfs for a file named as efivarfs names it (Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9), raw "
                "for any other name",
     .Meaning = "how setup.dump is laid out",
     .Board = true,
     .Example = "\"raw\""},
    {.Path = "setup.size",
     .Type = K::Integer,
     .Min = 1,
     .Max = 65536,
     .Default = "2642: the size the driver reads",
     .Meaning = "the variable's size in bytes; a larger one makes the driver's read fail with Buffer Too Small",
     .Board = true,
     .Example = "2642"},
    {.Path = "setup.feature_setting",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0: the feature off (token 442's pad is driven high)",
     .Meaning = "byte 2439, FeatureSetting: bit 0 of feature 0xD8 follows it; 0 drives token 442's pad high",
     .Board = true,
     .Example = "1"},
    {.Path = "setup.pad_level",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0: low",
     .Meaning = "byte 57, PadLevelSetting: the level of token 443's pad",
     .Board = true,
     .Example = "1"},
    {.Path = "setup.bytes",
     .Type = K::ByteTable,
     .Values = "keys: byte offsets (decimal or 0x hexadecimal) below setup.size, each offset once in a file (in one "
               "spelling: \"57\", \"057\" and \"0x39\" are one byte, and not one feature_setting or pad_level "
               "sets); values 0..255",
     .Default = "every byte 0",
     .Meaning = "any bytes of the variable by offset, besides feature_setting and pad_level",
     .Board = true,
     .Example = "{ \"0x10\" = 9 }"},

    // ---- [[pad]] --------------------------------------------------------------
    {.Path = "pad",
     .Type = K::TableArray,
     .Default = "every pad at reset: DW0 0, host ownership 0, not host-owned, unlocked",
     .Meaning = "a GPIO pad of the PCH and its state before the run, one table each",
     .Board = true},
    {.Path = "pad[].id",
     .Type = K::Pad,
     .Values = "as tokens.clear_pad; in any form a group and pad the PCH series has",
     .Default = "required",
     .Meaning = "the pad's GpioPadId (chipset id << 24 | group << 16 | pad number); the same pad (group and pad "
                "number) at most once in a file; a scenario's table of a board's pad goes over it",
     .Board = true,
     .Required = true,
     .Example = "{ chipset = 8, group = 0, pad = 5 }"},
    {.Path = "pad[].dw0",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "0 (the reset value)",
     .Meaning = "the pad's configuration DW0; bit 0 is its output level",
     .Board = true,
     .Example = "0x44000200"},
    {.Path = "pad[].ownership",
     .Type = K::Integer,
     .Min = 0,
     .Max = 15,
     .Default = "0: host",
     .Meaning = "the pad's 4-bit field in the pad ownership register",
     .Board = true,
     .Example = "0"},
    {.Path = "pad[].host_owned",
     .Type = K::Boolean,
     .Default = "true: a listed pad is host-owned (a pad not listed is not)",
     .Meaning = "the pad's bit in the host software ownership register",
     .Board = true,
     .Example = "true"},
    {.Path = "pad[].tx_lock",
     .Type = K::Boolean,
     .Default = "false (the reset value)",
     .Meaning = "the pad's bit in its group's TX lock register: its output level is locked",
     .Board = true,
     .Example = "true"},
    {.Path = "pad[].config_lock",
     .Type = K::Boolean,
     .Default = "false (the reset value)",
     .Meaning = "the pad's bit in its group's configuration lock register: DW0 bits 31..1 are locked",
     .Board = true,
     .Example = "false"},

    // ---- [[controller]] ---------------------------------------------------------
    {.Path = "controller",
     .Type = K::TableArray,
     .Values = "at most 1024 tables",
     .Default = "no controller",
     .Meaning = "an NVMe controller whose NVM Express Pass Thru instance is installed, one table each, in "
                "installation order"},
    {.Path = "controller[].name",
     .Type = K::String,
     .Values = "unique among the controllers",
     .Default = "nvme0, nvme1, ... by position",
     .Meaning = "the controller's name in the output and in [expect]",
     .Example = "\"nvme-a\""},
    {.Path = "controller[].segment",
     .Type = K::Integer,
     .Min = 0,
     .Max = 0xFFFF,
     .Default = "0",
     .Meaning = "the PCI segment its PCI I/O protocol reports",
     .Example = "0"},
    {.Path = "controller[].bus",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0",
     .Meaning = "the PCI bus its PCI I/O protocol reports",
     .Example = "1"},
    {.Path = "controller[].device",
     .Type = K::Integer,
     .Min = 0,
     .Max = 31,
     .Default = "0",
     .Meaning = "its PCI device number; also the last node of the device path built from ports",
     .Example = "0"},
    {.Path = "controller[].function",
     .Type = K::Integer,
     .Min = 0,
     .Max = 7,
     .Default = "0",
     .Meaning = "its PCI function number, the same way",
     .Example = "0"},
    {.Path = "controller[].ports",
     .Type = K::PairArray,
     .Values = "[device, function] pairs, each 0..255",
     .Default = "none: the device path is PciRoot(0x0)/Pci(device,function)",
     .Meaning = "the PCI ports above the controller, root first; the device path is PciRoot(0x0), a Pci node "
                "each, then the controller's own",
     .Example = "[[0x1C, 0]]"},
    {.Path = "controller[].device_path",
     .Type = K::String,
     .Values = "the text form (\"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)\", as devpath-text --encode reads it: "
               "nodes joined by single \"/\", no blank before a \"(\") or, for a text without \"(\", hex bytes "
               "ending in 7F FF 04 00; not with ports",
     .Default = "built from ports",
     .Meaning = "the controller's whole device path instead of ports",
     .Example = "\"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)\""},
    {.Path = "controller[].pci_io",
     .Type = K::Boolean,
     .Default = "true",
     .Meaning = "false: the handle has no PCI I/O protocol",
     .Example = "true"},
    {.Path = "controller[].device_path_protocol",
     .Type = K::Boolean,
     .Default = "true",
     .Meaning = "false: the handle has no device path protocol",
     .Example = "true"},
    {.Path = "controller[].install",
     .Type = K::String,
     .Values = "\"before-start\", \"after-start\" or \"batched\"",
     .Default = "\"after-start\"",
     .Meaning = "when its pass-thru instance is installed: before the driver starts, after it one at a time, or "
                "after it together with the other batched ones (one notification)",
     .Example = "\"batched\""},
    {.Path = "controller[].drive",
     .Type = K::Table,
     .Default = "a drive with feature 0xD8 at 0 and no fault",
     .Meaning = "the NVMe drive behind the controller"},
    {.Path = "controller[].drive.current",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "0: bit 0 clear, the feature off",
     .Meaning = "the value of feature 0xD8 in force",
     .Example = "1"},
    {.Path = "controller[].drive.saved",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "the value of current: the value in force was saved",
     .Meaning = "the saved value of feature 0xD8",
     .Example = "0"},
    {.Path = "controller[].drive.supported",
     .Type = K::Boolean,
     .Default = "true",
     .Meaning = "false: the drive lacks feature 0xD8 (both commands complete with Invalid Field in Command)",
     .Example = "true"},
    {.Path = "controller[].drive.saveable",
     .Type = K::Boolean,
     .Default = "true",
     .Meaning = "false: Set Features with save completes with Feature Identifier Not Saveable",
     .Example = "true"},
    {.Path = "controller[].drive.omit_value",
     .Type = K::Boolean,
     .Default = "false",
     .Meaning = "true: Set Features is executed but leaves DW0 of its completion 0",
     .Example = "false"},
    {.Path = "controller[].drive.timeout",
     .Type = K::Boolean,
     .Default = "false",
     .Meaning = "true: the commands of fault_on never complete (PassThru returns Timeout)",
     .Example = "false"},
    {.Path = "controller[].drive.passthru_status",
     .Type = K::Status,
     .Default = "EFI_SUCCESS",
     .Meaning = "what PassThru returns for the commands of fault_on; an error means nothing was executed",
     .Example = "\"EFI_SUCCESS\""},
    {.Path = "controller[].drive.status_code_type",
     .Type = K::Integer,
     .Min = 0,
     .Max = 7,
     .Default = "0: generic status",
     .Meaning = "with status_code: the completion status of the commands of fault_on, not acted on (0 and 0: none)",
     .Example = "0"},
    {.Path = "controller[].drive.status_code",
     .Type = K::Integer,
     .Min = 0,
     .Max = 255,
     .Default = "0: with type 0, no fault (Successful Completion)",
     .Meaning = "the status code of that completion",
     .Example = "0"},
    {.Path = "controller[].drive.fault_on",
     .Type = K::String,
     .Values = "\"every\", \"get\" or \"set\"",
     .Default = "\"every\"",
     .Meaning = "which commands timeout, passthru_status and the status code apply to",
     .Example = "\"set\""},

    // ---- [[fail_call]] --------------------------------------------------------
    {.Path = "fail_call",
     .Type = K::TableArray,
     .Default = "no call fails",
     .Meaning = "a firmware service call made to fail, one table each; every one must be reached"},
    {.Path = "fail_call[].service",
     .Type = K::String,
     .Values = "a service of the simulated firmware that returns a status",
     .Default = "required",
     .Meaning = "the service (\"GetVariable\", \"LocateHandle\", \"PassThru\", ...)",
     .Required = true,
     .Example = "\"GetVariable\""},
    {.Path = "fail_call[].call",
     .Type = K::Integer,
     .Min = 1,
     .Max = Unbounded,
     .Default = "1",
     .Meaning = "which of the driver's calls of the service fails, counted from 1",
     .Example = "1"},
    {.Path = "fail_call[].status",
     .Type = K::Status,
     .Default = "EFI_DEVICE_ERROR",
     .Meaning = "what the failed call returns",
     .Example = "\"EFI_NOT_FOUND\""},

    // ---- [expect] -------------------------------------------------------------
    {.Path = "expect",
     .Type = K::Table,
     .Default = "nothing is checked",
     .Meaning = "what the run must end with; each difference makes the exit status 1"},
    {.Path = "expect.sideband_messages",
     .Type = K::Integer,
     .Min = 0,
     .Max = Unbounded,
     .Default = "not checked",
     .Meaning = "the number of sideband messages the P2SB completed",
     .Example = "0"},
    {.Path = "expect.drive",
     .Type = K::TableArray,
     .Default = "no drive checked",
     .Meaning = "the end state of one controller's drive"},
    {.Path = "expect.drive[].controller",
     .Type = K::String,
     .Values = "the name of a [[controller]]",
     .Default = "required",
     .Meaning = "whose drive",
     .Required = true,
     .Example = "\"nvme0\""},
    {.Path = "expect.drive[].commands",
     .Type = K::StringArray,
     .Values = "\"GetFeatures\" and \"SetFeatures\"",
     .Default = "not checked",
     .Meaning = "the admin commands the drive received, in order",
     .Example = "[\"GetFeatures\"]"},
    {.Path = "expect.drive[].current",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "not checked",
     .Meaning = "the value of feature 0xD8 in force at the end",
     .Example = "0"},
    {.Path = "expect.drive[].saved",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "not checked",
     .Meaning = "its saved value at the end",
     .Example = "0"},
    {.Path = "expect.pad", .Type = K::TableArray, .Default = "no pad checked", .Meaning = "the end state of one pad"},
    {.Path = "expect.pad[].id",
     .Type = K::Pad,
     .Values = "as tokens.clear_pad; a pad of the scenario: a [[pad]]'s, or one that token 442 or 443 names and the "
               "PCH has (while tokens.database is true); by the identifier as the scenario writes it",
     .Default = "required",
     .Meaning = "the pad's GpioPadId",
     .Required = true,
     .Example = "0x08000005"},
    {.Path = "expect.pad[].level",
     .Type = K::Integer,
     .Min = 0,
     .Max = 1,
     .Default = "not checked",
     .Meaning = "its output level (DW0 bit 0)",
     .Example = "0"},
    {.Path = "expect.pad[].dw0",
     .Type = K::Integer,
     .Min = 0,
     .Max = U32,
     .Default = "not checked",
     .Meaning = "its whole DW0",
     .Example = "0"},
    {.Path = "expect.pad[].tx_lock",
     .Type = K::Boolean,
     .Default = "not checked",
     .Meaning = "its TX lock bit",
     .Example = "false"},
    {.Path = "expect.pad[].config_lock",
     .Type = K::Boolean,
     .Default = "not checked",
     .Meaning = "its configuration lock bit",
     .Example = "false"},
};

// The table path of the table a key lies in: "controller[].drive" for
// "controller[].drive.timeout", "" for a top-level key.
std::string_view ParentOf(std::string_view Path) {
  // Splits at the last dot, so the brackets stay with the parent: "pad[].id" lies in "pad[]",
  // while the array's own entry "pad" lies in the top level. Callers must therefore pass "pad[]"
  // to reach the keys of one pad.
  const size_t Dot = Path.rfind('.');
  return Dot == std::string_view::npos ? std::string_view() : Path.substr(0, Dot);
}

// The other half of ParentOf: "timeout" for "controller[].drive.timeout", and the whole path when
// it has no dot. The result is a view into Path and lives no longer than the text behind it.
std::string_view LeafOf(std::string_view Path) {
  const size_t Dot = Path.rfind('.');
  return Dot == std::string_view::npos ? Path : Path.substr(Dot + 1);
}

// Undoes the split of ParentOf and LeafOf. The top level is the empty path and gets no dot, since
// ".name" would match no entry while "name" does.
std::string Join(std::string_view Table, std::string_view Key) {
  return Table.empty() ? std::string(Key) : std::string(Table) + "." + std::string(Key);
}

// The path of a table as it lies in its parent ("controller[]" is the
// table in the array "controller").
std::string_view ArrayOf(std::string_view TablePath) {
  // Only a closing "[]" is removed: "controller[]" becomes "controller", but "controller[].drive"
  // is returned unchanged because its brackets belong to an outer table. The size test leaves a
  // bare "[]" alone.
  if (TablePath.size() > 2 && TablePath.ends_with("[]")) return TablePath.substr(0, TablePath.size() - 2);
  return TablePath;
}

std::string HexText(uint64_t V) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  // The body runs once even for 0, which gives "0x0" and not a bare "0x". Digits are produced
  // lowest first and so inserted at the front: 0xFFFF takes four rounds. No leading zeros are
  // added.
  do {
    Out.insert(Out.begin(), Digits[V & 0xF]);
    V >>= 4;
  } while (V != 0);
  return "0x" + Out;
}

// Markdown table cells hold no bar and no line break.
std::string Cell(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    // A bare bar would end the cell and shift the columns after it, and a line break would end the
    // row. The bar is kept as an escaped one, the break becomes a blank, and other characters pass
    // through.
    if (C == '|')
      Out += "\\|";
    else if (C == '\n')
      Out += ' ';
    else
      Out += C;
  }
  return Out;
}

}  // namespace

// The wording serves both the Markdown type column and the error text of RequireScenarioKey. Since
// the type column is written without Cell, a name added here must hold no bar and no line break.
std::string_view KeyTypeName(KeyType Type) {
  switch (Type) {
    case KeyType::Table: return "table";
    case KeyType::TableArray: return "array of tables";
    case KeyType::Integer: return "integer";
    case KeyType::Boolean: return "boolean";
    case KeyType::String: return "string";
    case KeyType::Status: return "status name (string) or integer";
    case KeyType::IntegerArray: return "array of integers";
    case KeyType::PairArray: return "array of [integer, integer]";
    case KeyType::StringArray: return "array of strings";
    case KeyType::ByteTable: return "table of offset = integer";
    case KeyType::Pad: return "pad: integer, table or string";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

// The span covers the static table, so it stays valid for the whole program and lists the entries
// in the order they are written.
std::span<const ScenarioKey> ScenarioKeys() { return Keys; }

// Compares the whole path exactly, upper and lower case included. "controller[].bus" is found,
// whereas "controller[0].bus" is not until TablePathOf has removed the number. The result points
// into the static table, so it can be kept; an unknown path gives nullptr.
const ScenarioKey* FindScenarioKey(std::string_view Path) {
  // The loop variable K hides the type alias K used in the table, which is why the functions below
  // spell out KeyType.
  for (const ScenarioKey& K : Keys)
    if (K.Path == Path) return &K;
  return nullptr;
}

// Ties the reader to the table: a key the reader asks for must have an entry, of a type the reader
// can handle. Failing that is a mismatch inside the program and not a mistake in a scenario file,
// so it throws KeyTableFault. For example, table "pad[]", key "id" and Accepts {Pad} returns the
// entry "pad[].id", while Accepts {Integer} throws.
const ScenarioKey& RequireScenarioKey(std::string_view TablePath, std::string_view Key,
                                      std::initializer_list<KeyType> Accepts) {
  const std::string Path = Join(TablePath, Key);
  const ScenarioKey* Found = FindScenarioKey(Path);
  if (Found == nullptr)
    throw KeyTableFault("the scenario reader asks for '" + Path + "', which its key table (ScenarioKeys.cpp) lacks");
  // An empty list means that the caller takes the key whatever its type; only its presence is
  // checked.
  if (Accepts.size() == 0) return *Found;
  for (KeyType T : Accepts)
    if (Found->Type == T) return *Found;
  // Both paths are present at this point, so the message names the type the table gives, which
  // shows which side disagrees.
  throw KeyTableFault("the scenario reader asks for '" + Path + "' as another type than its key table's " +
                      std::string(KeyTypeName(Found->Type)));
}

// Turns a path as messages show it into the form the table uses: "controller[12].drive" becomes
// "controller[].drive". Only a number that fills the brackets is removed, so "controller[]" comes
// back as it was and the function can be applied twice without harm.
std::string TablePathOf(std::string_view MessagePath) {
  std::string Out;
  for (size_t I = 0; I < MessagePath.size(); ++I) {
    Out += MessagePath[I];
    if (MessagePath[I] != '[') continue;
    // End moves past the digits after the bracket. If it has not moved there was no number, and if
    // it does not stop at "]" the brackets hold something else; in both cases the text is copied
    // unchanged.
    size_t End = I + 1;
    while (End < MessagePath.size() && MessagePath[End] >= '0' && MessagePath[End] <= '9') ++End;
    if (End > I + 1 && End < MessagePath.size() && MessagePath[End] == ']') I = End - 1;
  }
  return Out;
}

// Gives the direct keys of one table as a comma-separated list. For the top level with BoardOnly
// set it is "pch, tokens, setup, pad". A path that is no table, or an array given without its
// "[]", yields an empty string and no error.
std::string KeysOfTable(std::string_view TablePath, bool BoardOnly) {
  std::string Out;
  for (const ScenarioKey& K : Keys) {
    // Comparing the parent for equality keeps out deeper keys: "controller[]" lists "drive" but
    // not "timeout", which lies one table further down.
    if (ParentOf(K.Path) != TablePath || (BoardOnly && !K.Board)) continue;
    Out += (Out.empty() ? "" : ", ") + std::string(LeafOf(K.Path));
  }
  return Out;
}

// Makes the same choice as KeysOfTable, but as separate strings, the form ClosestWord takes for
// its candidates. The two conditions have to be kept in step, or suggestions and listed keys would
// differ.
std::vector<std::string> KeyNamesOfTable(std::string_view TablePath, bool BoardOnly) {
  std::vector<std::string> Out;
  for (const ScenarioKey& K : Keys)
    if (ParentOf(K.Path) == TablePath && (!BoardOnly || K.Board)) Out.emplace_back(LeafOf(K.Path));
  return Out;
}

// Finds the candidate that Word is most likely a slip of, or returns an empty string when none is
// near enough. Letter case costs nothing, and an exact match has distance 0 and wins. For
// "tx_lokc" the swap of two letters puts "tx_lock" at distance 1, within the limit of 2 for seven
// characters.
std::string ClosestWord(std::string_view Word, const std::vector<std::string>& Candidates) {
  // Folds ASCII letters only and does not depend on the locale; other bytes compare as they are.
  auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
  // Optimal string alignment distance: insertions, deletions, changes and
  // swaps of two neighbours.
  auto Distance = [&](std::string_view A, std::string_view B) {
    std::vector<std::vector<size_t>> D(A.size() + 1, std::vector<size_t>(B.size() + 1));
    for (size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
    for (size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
    for (size_t I = 1; I <= A.size(); ++I)
      for (size_t J = 1; J <= B.size(); ++J) {
        const size_t Cost = Lower(A[I - 1]) == Lower(B[J - 1]) ? 0 : 1;
        // Takes the cheapest of deleting a character of A, inserting one of B, or pairing the two,
        // which is free when they match. The cells above, to the left and diagonally between them
        // are already final in this loop order.
        D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + Cost});
        if (I > 1 && J > 1 && Lower(A[I - 1]) == Lower(B[J - 2]) && Lower(A[I - 2]) == Lower(B[J - 1]))
          D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
      }
    return D[A.size()][B.size()];
  };
  // Names in scenarios are short; a long word is no slip of one.
  if (Word.size() > 64) return {};
  // The allowance grows with the word: 1 slip up to 4 characters, 2 up to 8, 3 from 9 to 64. A
  // short word with more slips allowed would match names that have little in common with it.
  const size_t Limit = Word.size() <= 4 ? 1 : Word.size() <= 8 ? 2 : 3;
  std::string Best;
  // Starting one above the limit lets the single comparison below do two jobs: it rejects
  // distances over the limit and keeps the smallest of the rest.
  size_t BestDistance = Limit + 1;
  for (const std::string& C : Candidates) {
    // Together with the limit on Word this bounds the distance table to 65 by 65 cells.
    if (C.size() > 64) continue;
    const size_t E = Distance(Word, C);
    // Strictly less, so that among equally near candidates the first one stays, which makes the
    // suggestion follow the order of the candidates.
    if (E < BestDistance) {
      Best = C;
      BestDistance = E;
    }
  }
  return Best;
}

// Writes a table path as the header a TOML file would have: "controller[]" gives "[[controller]]",
// "controller[].drive" gives "[controller.drive]". The top level has no header, so it gets words
// instead.
std::string TableHeading(std::string_view TablePath) {
  if (TablePath.empty()) return "the top level";
  // Headers leave out the "[]" of the arrays a table lies in: [controller.drive].
  std::string Header;
  for (char C : ArrayOf(TablePath))
    if (C != '[' && C != ']') Header += C;
  // Only a closing "[]" makes the header a double one. Arrays further out do not count, since a
  // plain table inside an array element still has a single-bracket header.
  return TablePath.ends_with("[]") ? "[[" + Header + "]]" : "[" + Header + "]";
}

// Gives the allowed values as text. The tests run from special to general: fixed wording for
// booleans, and for status names and strings that have no Values text, then Values as written for
// the other types, and last a range built from Min and Max for integers.
std::string KeyRange(const ScenarioKey& Key) {
  if (Key.Type == KeyType::Boolean) return "true or false";
  if (Key.Type == KeyType::Status && Key.Values.empty()) return "a UEFI status name (\"EFI_NOT_FOUND\") or a number";
  if (Key.Type == KeyType::String && Key.Values.empty()) return "any";
  // Values may be empty here, as for the table "pch", and the cell in the reference is then empty
  // too.
  if (Key.Type != KeyType::Integer) return std::string(Key.Values);
  std::string Range;
  // Has to come before the hexadecimal test: adding 1 to the largest 64-bit value would overflow
  // there.
  if (Key.Max == Unbounded) {
    Range = std::to_string(Key.Min) + " or more";
  } else {
    // Register-wide ranges read best in hexadecimal.
    const bool Hex = Key.Max >= 0xFFFF && ((Key.Max + 1) & Key.Max) == 0;
    Range = std::to_string(Key.Min) + ".." + (Hex ? HexText(uint64_t(Key.Max)) : std::to_string(Key.Max));
  }
  // For an integer, Values adds to the range and does not replace it.
  if (!Key.Values.empty()) Range += "; " + std::string(Key.Values);
  return Range;
}

// Builds the key reference from the table: for each table a heading, a sentence on the table
// itself except at the top level, and one row per direct key. A new entry in Keys appears here
// without further code, provided its path has the parent that its section searches for.
std::string ScenarioKeysMarkdown() {
  std::string Out;
  // One section per table, in the order the tables appear; the top level first.
  std::vector<std::string_view> Tables = {""};
  // Nested tables such as "controller[].drive" are entries of their own, so this single pass finds
  // them as well. The stored paths are those of the entries and thus lack the closing "[]" of an
  // array.
  for (const ScenarioKey& K : Keys)
    if (K.Type == KeyType::Table || K.Type == KeyType::TableArray) Tables.push_back(K.Path);
  for (std::string_view Table : Tables) {
    // Looks up the entry describing the table itself. The empty path of the top level has none,
    // and the other paths were taken from Keys, so they are found.
    const ScenarioKey* Self = Table.empty() ? nullptr : FindScenarioKey(Table);
    // Keys inside an array have the element as their parent, "controller[]" and not "controller".
    // Without the brackets added here, the section of an array would have no rows and TableHeading
    // would give it single brackets.
    const std::string Path =
        Self != nullptr && Self->Type == KeyType::TableArray ? std::string(Table) + "[]" : std::string(Table);
    Out += "### " + (Table.empty() ? std::string("Top level") : "`" + TableHeading(Path) + "`") + "\n\n";
    if (Self != nullptr) {
      std::string Meaning = Cell(Self->Meaning);
      // Meanings are written to follow a key, in lower case; here one opens a sentence: "the PCH:
      // ..." becomes "The PCH: ...". Only a to z are changed, and the test for an empty text
      // guards the access to its first character.
      if (!Meaning.empty() && Meaning[0] >= 'a' && Meaning[0] <= 'z') Meaning[0] = char(Meaning[0] - 'a' + 'A');
      Out += Meaning + ". Board file: " + (Self->Board ? "yes" : "no") + ". Left out: " + Cell(Self->Default) + ".\n\n";
    }
    // The heading, the separator and the rows below must keep the same six columns in the same
    // order. The blank line written before this one lets Markdown recognise the table.
    Out += "| Key | Type | Range or values | Default when left out | Board file | Meaning |\n";
    Out += "|---|---|---|---|---|---|\n";
    for (const ScenarioKey& K : Keys) {
      // A nested table shows up twice: as a row of the table it lies in, and with its own keys in
      // its own section. "drive" is a row under [[controller]] and also heads [controller.drive].
      if (ParentOf(K.Path) != Path) continue;
      // Range, default and meaning are free text and go through Cell. Key and type names hold
      // neither bars nor line breaks, so they are written directly.
      Out += "| `" + std::string(LeafOf(K.Path)) + "` | " + std::string(KeyTypeName(K.Type)) + " | " +
             Cell(KeyRange(K)) + " | " + Cell(K.Default) + " | " + (K.Board ? "yes" : "no") + " | " + Cell(K.Meaning) +
             " |\n";
    }
    // The blank line ends the Markdown table, so that the next heading is not taken for another
    // row.
    Out += "\n";
  }
  return Out;
}

}  // namespace sim
