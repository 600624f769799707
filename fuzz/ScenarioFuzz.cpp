// SPDX-License-Identifier: Apache-2.0
// The scenario reader on arbitrary text, and the run of what it accepts.
//
// Input: the text of a scenario file (TOML), as a user may write it or as
// anything else may be; after a line "#=board=" the text of the board file
// that the scenario's board key names (any path gives it, and the file
// system is never read).
//
// ParseScenario must give a scenario or an error for every input: an
// exception that escapes, or an abort, is a finding. Text that nests deeper
// than sim::MaxTomlDepth (keys, headers, arrays and inline tables) is
// refused with the depth scan's own message, before the TOML library, which
// recurses per level, reads it; and what the scan lets through nests, as the
// library builds it, no deeper than the scan's limits allow (16 header
// parts, each of them an array of tables at most, a key of 16 parts, then
// per level of arrays and inline tables a value and a key of at most 16
// parts), so that a key the scan failed to see shows up even in a short
// input. An error has a message and, when it has a place, a line inside the
// text. A scenario the reader accepts must be one the simulator can run:
// every raw device path well formed within its bytes, every pad one the
// series has, every Setup byte inside the variable, every failed call one
// the firmware can fail. It is then run on the driver (when it is cheap to
// run: sideband waits of at most 64 busy reads, at most 8 controllers), and
// the run must end without a report of the sanitizers or a stop of the
// simulator.
//
// Files the text names ([setup] dump) never reach the file system: a few
// names give fixed contents (an efivarfs copy of Setup, a raw one, a file
// too short for an efivarfs prefix, a file too large); after a line
// "#=dump=" at the end of the input, the bytes that follow are the file of
// every other name (without that line, every other name is missing). A
// dump the reader accepts gives the variable its size (the file's, less the
// 4-byte attribute prefix of an efivarfs file). Every expectation of an
// accepted scenario names a pad and a drive the run reports on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "fuzz/FuzzSupport.h"
#include "policy/Entry.h"
#include "sim/firmware/Firmware.h"
#include "sim/hardware/PchModel.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"
#include "sim/scenario/TomlDepth.h"

namespace {

bool WellFormed(const std::vector<uint8_t>& P) {
  size_t At = 0;
  while (P.size() - At >= 4) {
    const size_t Length = P[At + 2] | (size_t(P[At + 3]) << 8);
    if (Length < 4 || Length > P.size() - At) return false;
    if (P[At] == 0x7F && P[At + 1] == 0xFF) return Length == 4 && At + 4 == P.size();
    At += Length;
  }
  return false;
}

// The input's own dump, when it has one.
std::optional<std::string> InputDump;

std::optional<std::string> ServeFile(const std::string& Path, uint64_t MaxBytes, std::string* Why) {
  const std::string Name = Path.substr(Path.find_last_of('/') + 1);
  std::string Bytes;
  if (Name == "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9") {
    Bytes = std::string("\x07\x00\x00\x00", 4) + std::string(2642, '\0');
    Bytes[4 + 2439] = 1;
  } else if (Name == "raw.bin") {
    Bytes = std::string(2642, '\x01');
  } else if (Name == "short.bin") {
    Bytes = "abc";
  } else if (Name == "big.bin") {
    Bytes = std::string(70000, '\0');
  } else if (InputDump) {
    Bytes = *InputDump;
  } else {
    *Why = "cannot be read: No such file or directory";
    return std::nullopt;
  }
  if (Bytes.size() > MaxBytes) {
    *Why = "is larger than " + std::to_string(MaxBytes) + " bytes";
    return std::nullopt;
  }
  return Bytes;
}

// How deep the tables and arrays of a TOML text nest as the library builds
// them (the top level is 0), walked without recursion; 0 for a text it
// refuses.
size_t TreeDepth(std::string_view Text) {
  toml::table Root;
  try {
    Root = toml::parse(Text);
  } catch (const toml::parse_error&) {
    return 0;
  }
  size_t Deepest = 0;
  std::vector<std::pair<const toml::node*, size_t>> Open = {{&Root, 0}};
  while (!Open.empty()) {
    const auto [Node, Depth] = Open.back();
    Open.pop_back();
    Deepest = std::max(Deepest, Depth);
    if (const toml::table* T = Node->as_table())
      for (const auto& [Key, Child] : *T) Open.emplace_back(&Child, Depth + 1);
    if (const toml::array* A = Node->as_array())
      for (const toml::node& Child : *A) Open.emplace_back(&Child, Depth + 1);
  }
  return Deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  constexpr std::string_view DumpSeparator = "\n#=dump=\n";
  InputDump.reset();
  if (const size_t At = Input.find(DumpSeparator); At != std::string_view::npos) {
    InputDump.emplace(Input.substr(At + DumpSeparator.size()));
    Input = Input.substr(0, At);
  }
  constexpr std::string_view Separator = "\n#=board=\n";
  const size_t Cut = Input.find(Separator);
  const std::string_view Text = Input.substr(0, Cut);
  std::optional<std::string> Board;
  if (Cut != std::string_view::npos) Board.emplace(Input.substr(Cut + Separator.size()));
  sim::ScenarioReadOptions Options;
  Options.ReadBoard = [&](const std::string&, std::string* Why) {
    if (!Board) *Why = "this input has no board";
    return Board;
  };
  Options.ReadData = ServeFile;
  sim::ScenarioError Error;
  const std::optional<sim::Scenario> S = sim::ParseScenario(Text, "fuzz.toml", &Error, Options);
  if (const std::optional<sim::TomlDepthFault> Deep = sim::CheckTomlDepth(Text)) {
    FUZZ_CHECK(!S && Error.File == "fuzz.toml" && Error.Line == Deep->Line && Error.Message == Deep->Message);
    return 0;
  }
  constexpr size_t Limit = sim::MaxTomlDepth;
  // A header's parts, each an array of tables at most; a key's parts; per
  // array or inline table inside another, one level and a key's parts.
  FUZZ_CHECK(TreeDepth(Text) <= 2 * Limit + Limit + Limit * (Limit + 1));
  if (!S) {
    FUZZ_CHECK(!Error.Message.empty());
    size_t Lines = 1;
    for (char C : Input) Lines += C == '\n';
    FUZZ_CHECK(Error.Line <= Lines);
    return 0;
  }
  for (const sim::ScenarioController& C : S->Controllers) FUZZ_CHECK(WellFormed(C.DevicePathBytes()));
  for (const sim::ScenarioPad& P : S->Pads) {
    const unsigned Group = (P.Pad >> 16) & 0x1F;
    FUZZ_CHECK(Group < sim::PchModel::SeriesGroupCount(S->PchDeviceId));
    FUZZ_CHECK((P.Pad & 0x1FF) < sim::PchModel::SeriesPadCount(S->PchDeviceId, Group));
  }
  for (const auto& [Offset, Value] : S->Setup.Bytes) FUZZ_CHECK(Offset < S->Setup.Size);
  if (InputDump && !S->Setup.Dump.empty()) {
    const std::string DumpName = S->Setup.Dump.substr(S->Setup.Dump.find_last_of('/') + 1);
    if (DumpName != "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9" && DumpName != "raw.bin")
      FUZZ_CHECK(S->Setup.Size == InputDump->size() || S->Setup.Size + 4 == InputDump->size());
  }
  FUZZ_CHECK(S->Setup.Size >= 1 && S->Setup.Size <= 65536);
  for (const sim::FailedCall& F : S->FailedCalls)
    FUZZ_CHECK(sim::Firmware::KindOfService(F.Service) == sim::Firmware::ServiceKind::Failable && F.Call >= 1);

  const bool Cheap =
      S->Sideband.BusyBeforeStart <= 64 && S->Sideband.BusyAfterStart <= 64 && S->Controllers.size() <= 8;
  if (Cheap) {
    const sim::ScenarioResult R = sim::RunScenario(*S, &PortPolicyEntry);
    FUZZ_CHECK(R.Drives.size() == S->Controllers.size());
    for (const std::string& Difference : sim::CheckExpectations(*S, R))
      FUZZ_CHECK(Difference.find("no such") == std::string::npos);
  }
  return 0;
}
