// SPDX-License-Identifier: Apache-2.0
// The files one portpolicy-sim invocation reads or may read, known before
// its first run, so that no output file (--junit, --report) is written over
// one of them: every scenario file, the board files and Setup dumps they
// name, whether or not they load, and the driver image with its map files.
//
// Boards and dumps are found by a scan of the text, not by the TOML reader:
// a file that fails to parse, or fails later, still names them, and the
// scan never recurses or throws whatever the text holds. It takes every
// `board = STRING` and `dump = STRING` (bare, quoted or dotted keys such as
// `setup.dump`, in any table, inline tables and comments included; basic,
// literal and multi-line strings): more than the reader reads, never less.
// A board found is scanned in turn (a board naming a board is an error of
// the reader, but may still be read by a later version), each file once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtool {

struct FileReference {
  std::string Key;    // "board" or "dump"
  std::string Value;  // the string as TOML reads it (escapes decoded)
};

// Every board and dump the text names, in order.
std::vector<FileReference> ScanFileReferences(std::string_view Text);

struct InputFile {
  enum class Kind { Scenario, BoardOrDump, Image, Map };
  Kind What;
  std::string Path;
};

// A scenario file given on the command line, as the runs will read it:
// Text, when the parent read it already (a pipe: <(...), a device), else
// the file at Path.
struct ScenarioSource {
  std::string Path;
  const std::optional<std::string>* Text = nullptr;  // null: read the file
};

// The scenario files, what they name (relative names from the folder of
// the file that names them, as the reader takes them), and each of Images
// (the image given, or every place the default image is looked for) with
// the map files a run looks for beside it.
std::vector<InputFile> InvocationInputs(const std::vector<ScenarioSource>& Scenarios,
                                        const std::vector<std::string>& Images);

}  // namespace simtool
