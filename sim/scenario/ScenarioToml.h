// Scenario files in TOML, as platform engineers write them for portpolicy-sim.
//
// Every key the reader takes is in its key table (ScenarioKeys.h) with its
// type, range, default and meaning; docs/scenario-keys.md is generated from
// it. The tables: name, description, [pch] with [pch.sideband], [tokens],
// [setup] with its bytes, [[pad]], [[controller]] with [controller.drive],
// [[fail_call]], [expect] with [[expect.drive]] and [[expect.pad]].
//
// Statuses are written as their UEFI names ("EFI_DEVICE_ERROR") or numbers.
// A pad (pad id, expect.pad id, clear_pad, set_pad) is the packed GpioPadId,
// taken as written, or { chipset = 8, group = 0, pad = 5 } or "8:0:5", which
// must name a pad of the board's PCH (its chipset id, a group of its table,
// a pad of that group). An expectation may only name a pad the run reports
// (a [[pad]]'s, or a token's the PCH has while the database is there) and a
// controller the scenario has.
// Unknown keys are errors, so that a misspelt key never goes unnoticed, and
// so is whatever the run could not honour: a file without any key; a pad the
// PCH series' group table lacks, or the same pad (group and pad number) in
// two [[pad]] tables; a Setup byte whose key is not a plain decimal or 0x
// hexadecimal offset, or that lies at or past the variable's size; a
// device_path that is not well formed within its bytes (every node at least
// its 4-byte header and inside the bytes, ending with the end node 7F FF 04
// 00 and nothing after it); a [[fail_call]] service the simulated firmware
// lacks or that returns no status (Firmware::KindOfService), or the same
// call of a service failed twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario/Scenario.h"

namespace sim {

struct ScenarioError {
  std::string File;
  uint32_t Line = 0;  // 0 when the error has no place in the file
  uint32_t Column = 0;
  std::string Key;  // dotted path, "controller[1].drive.timeout"
  std::string Message;
  // "file:line:column: key: message"
  std::string Text() const;
};

// Text to a scenario, or nothing with the first error in *Error. Every
// problem of the text, however hostile, is an error; the only exception is
// KeyTableFault, thrown when the reader asks for a key its key table lacks
// (a fault of this program, whatever the text).
std::optional<Scenario> ParseScenario(std::string_view Text, const std::string& File, ScenarioError* Error);
// A scenario file of at most MaxScenarioFileBytes; a directory, an
// unreadable or empty file, or a larger one is an error (Line 0).
inline constexpr uint64_t MaxScenarioFileBytes = 8u << 20;
std::optional<Scenario> LoadScenarioFile(const std::string& Path, ScenarioError* Error);

// EFI_STATUS by its UEFI name ("EFI_TIMEOUT", "EFI_WARN_STALE_DATA"), or null.
std::optional<EFI_STATUS> StatusByName(std::string_view Name);

}  // namespace sim
