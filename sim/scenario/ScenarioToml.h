// SPDX-License-Identifier: Apache-2.0
// Scenario files in TOML, as platform engineers write them for portpolicy-sim.
//
// Every key the reader takes is in its key table (ScenarioKeys.h) with its
// type, range, default and meaning; docs/scenario-keys.md is generated from
// it. The tables: name, description, [pch] with [pch.sideband], [tokens],
// [setup] with its bytes, [[pad]], [[controller]] with [controller.drive],
// [[fail_call]], [expect] with [[expect.drive]] and [[expect.pad]].
//
// Board files. A scenario may say board = "PATH" (relative to the scenario
// file's folder, or absolute): a TOML file of the platform alone, the tables
// [pch], [tokens], [setup] and [[pad]] with any of their keys (no name,
// description, board, controllers, failed calls or expectations). The board
// is read first, table by table, and the scenario's own keys go over it:
//   - a key the scenario gives replaces the board's (scalars and whole
//     arrays: port_config, fail_messages; a fail_status without
//     fail_messages applies to the board's messages);
//   - [setup] bytes merge by offset (feature_setting is byte 2439, pad_level
//     byte 57, whichever way either file writes them); a scenario's dump
//     replaces the board's whole variable, its bytes go on top;
//   - [[pad]] tables merge by pad (group and pad number): the scenario's keys
//     replace the board's for that pad, the others stay; a pad that only
//     one of the files sets up is as that file has it;
//   - [tokens] merge token by token.
// Errors in the board name the board file, line, column and key. A board
// file is read like a data file (ReadScenarioDataFile: a regular file, at
// most MaxScenarioFileBytes, not empty) and must not be the scenario file
// itself.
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Every error of a file (ScenarioReadOptions::All): in the order of the
// files (the scenario's, then its board's) and, in each, of line and column;
// each once; at most MaxScenarioErrors, with More counting the rest.
inline constexpr size_t MaxScenarioErrors = 100;
struct ScenarioErrors {
  std::vector<ScenarioError> List;
  size_t More = 0;
};

// Reads a data file a scenario or its board names ([setup] dump): at most
// MaxBytes of the file at Path, or nothing with the reason in *Why.
using ScenarioDataReader =
    std::function<std::optional<std::string>(const std::string& Path, uint64_t MaxBytes, std::string* Why)>;
// The data file reader of scenarios: a regular file of at most MaxBytes,
// through ReadInputFile; a FIFO, device or socket is refused without being
// opened ("is a FIFO, not a regular file"), so that no read waits for a
// writer.
std::optional<std::string> ReadScenarioDataFile(const std::string& Path, uint64_t MaxBytes, std::string* Why);

// Where the board file a scenario names comes from. Without ReadBoard a
// scenario that names a board is refused (a scenario given as text alone).
struct ScenarioReadOptions {
  // The scenario's folder; a relative board path is taken from there, and so
  // is a relative data file path of the scenario (a board's data file paths
  // start from the board file's folder).
  std::string Folder;
  // The text of the board file at Path (Folder and the scenario's path
  // joined), or nothing with the reason in *Why ("is a directory").
  std::function<std::optional<std::string>(const std::string& Path, std::string* Why)> ReadBoard;
  // The data files: the file system unless replaced.
  ScenarioDataReader ReadData = ReadScenarioDataFile;
  // Where every error of the file goes, when given; *Error is then the first
  // of them. Without it, reading stops at the first error. A syntax error of
  // the TOML is one error either way: the library stops there. Otherwise each
  // table, and each table of an array of tables, is read on its own, every
  // unknown key of a table is reported, and a part that depends on one that
  // failed (the [[pad]] tables on [pch], [expect]'s drives on the
  // controllers) is skipped rather than reported against what was read
  // halfway.
  ScenarioErrors* All = nullptr;
};

// Text to a scenario, or nothing with the first error in *Error (and all of
// them in *Options.All). Every
// problem of the text, however hostile, is an error; the only exception is
// KeyTableFault, thrown when the reader asks for a key its key table lacks
// (a fault of this program, whatever the text).
std::optional<Scenario> ParseScenario(std::string_view Text, const std::string& File, ScenarioError* Error,
                                      const ScenarioReadOptions& Options = {});
// A scenario file of at most MaxScenarioFileBytes, and the board file it
// names; a directory, an unreadable or empty file, or a larger one is an
// error (Line 0 for the scenario file itself; the board key's place for its
// board file). A board's file is a few KiB; the cap keeps what the TOML
// library builds from one file (about 40 bytes of memory per byte of
// text in the worst case, a long array of small integers) far below the
// tool's memory budget of 256 MiB a run.
inline constexpr uint64_t MaxScenarioFileBytes = 1u << 20;
// The most [[controller]] tables a scenario (with its board file) takes. A
// board has a handful of NVMe controllers; each costs a run about 20 KiB of
// memory in its trace and end state and more in the --json and --report
// renderings, so the cap keeps every output mode far inside 256 MiB. Raise
// it here (and in the documentation) for a simulation that needs more.
inline constexpr size_t MaxScenarioControllers = 1024;
// With All, every error of the file and its board goes there (ScenarioReadOptions::All).
std::optional<Scenario> LoadScenarioFile(const std::string& Path, ScenarioError* Error, ScenarioErrors* All = nullptr);
// The same for a scenario file's Text read already (from a pipe the caller
// could read only once): its board file is read as LoadScenarioFile reads it.
std::optional<Scenario> LoadScenarioText(const std::string& Text, const std::string& Path, ScenarioError* Error,
                                         ScenarioErrors* All = nullptr);

// EFI_STATUS by its UEFI name ("EFI_TIMEOUT", "EFI_WARN_STALE_DATA"), or null.
std::optional<EFI_STATUS> StatusByName(std::string_view Name);

}  // namespace sim
