// SPDX-License-Identifier: Apache-2.0
// The key table of scenario files against the reader and the guide: every
// key in the table is read, with the type and range the table gives; a key
// the table lacks is refused as the reader's own fault; the committed guide
// is what the table generates.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioKeys.h"
#include "sim/scenario/ScenarioToml.h"

namespace {

using sim::KeyType;
using sim::ScenarioKey;

bool IsTable(const ScenarioKey& K) { return K.Type == KeyType::Table || K.Type == KeyType::TableArray; }

std::vector<std::string> Split(std::string_view Path) {
  std::vector<std::string> Out;
  size_t From = 0;
  for (size_t Dot; (Dot = Path.find('.', From)) != std::string_view::npos; From = Dot + 1)
    Out.emplace_back(Path.substr(From, Dot - From));
  Out.emplace_back(Path.substr(From));
  return Out;
}

// A scenario holding Key = Value: one [[controller]] first (named nvme0, so
// that expectations have a controller to name) and, for a pad expectation,
// the pad it names (for dump_format, the dump it describes); then the headers of the tables the key lies in, each
// array table with its required keys.
std::string ScenarioWith(const ScenarioKey& Key, std::string_view Value) {
  const std::vector<std::string> Parts = Split(Key.Path);
  std::string Line = Parts.back() + " = " + std::string(Value) + "\n";
  if (Parts.size() == 1) return Line;
  std::string Text = "[[controller]]\n";
  if (Key.Path.starts_with("expect.pad[]."))
    Text += "[[pad]]\nid = " + std::string(sim::FindScenarioKey("expect.pad[].id")->Example) + "\n";
  std::string Path, Header;
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    const bool Array = Parts[I].ends_with("[]");
    Path += (Path.empty() ? "" : ".") + Parts[I];
    Header += (Header.empty() ? "" : ".") + (Array ? Parts[I].substr(0, Parts[I].size() - 2) : Parts[I]);
    Text += Array ? "[[" + Header + "]]\n" : "[" + Header + "]\n";
    for (const ScenarioKey& K : sim::ScenarioKeys())
      if (K.Required && K.Path != Key.Path && K.Path.starts_with(Path + ".") &&
          K.Path.find('.', Path.size() + 1) == std::string_view::npos)
        Text += Split(K.Path).back() + " = " + std::string(K.Example) + "\n";
  }
  // dump_format describes a dump.
  if (Key.Path == "setup.dump_format")
    return Text + Line + "dump = " + std::string(sim::FindScenarioKey("setup.dump")->Example) + "\n";
  return Text + Line;
}

// The board key's board file, and the files a scenario names (a Setup
// dump: any path is a variable of 16 zero bytes), for the scenarios below.
const sim::ScenarioReadOptions WithBoard{
    "", [](const std::string&, std::string*) { return std::optional<std::string>("[tokens]\nroot_port_1 = 1\n"); },
    [](const std::string&, uint64_t, std::string*) { return std::optional<std::string>(std::string(16, '\0')); }};

// A value of another TOML type than the key takes.
std::string_view WrongType(KeyType Type) {
  switch (Type) {
    case KeyType::Integer: return "\"7\"";
    case KeyType::Boolean: return "1";
    case KeyType::String:
    case KeyType::Status:
    case KeyType::Pad: return "true";
    default: return "1";
  }
}

// The table itself: every key under a table of the table, names unique,
// the board flag the same as its table's, each value key with an example
// and a default.
TEST(ScenarioKeys, TheTableIsWellFormed) {
  std::set<std::string_view> Seen;
  for (const ScenarioKey& K : sim::ScenarioKeys()) {
    SCOPED_TRACE(std::string(K.Path));
    EXPECT_TRUE(Seen.insert(K.Path).second) << "twice in the table";
    EXPECT_FALSE(K.Meaning.empty());
    EXPECT_FALSE(K.Default.empty());
    EXPECT_EQ(IsTable(K), K.Example.empty()) << "value keys have an example, tables none";
    if (K.Type == KeyType::Integer) {
      EXPECT_LE(K.Min, K.Max);
    }
    const size_t Dot = K.Path.rfind('.');
    if (Dot == std::string_view::npos) continue;
    std::string_view Parent = K.Path.substr(0, Dot);
    if (Parent.ends_with("[]")) Parent.remove_suffix(2);
    const ScenarioKey* Table = sim::FindScenarioKey(Parent);
    ASSERT_NE(Table, nullptr) << "its table is not in the table";
    EXPECT_TRUE(IsTable(*Table));
    EXPECT_EQ(K.Path.substr(Parent.size(), 2) == "[]", Table->Type == KeyType::TableArray);
    // A board file carries whole tables: below the top level a key is a
    // board key exactly when its table is.
    EXPECT_EQ(K.Board, Table->Board) << "a board table carries all its keys";
  }
}

// Each key alone in a scenario is read; given a value of another type it
// is refused naming that key; an integer just outside its range is refused
// naming the range. So the table's types and ranges are the reader's, and
// the table has no key the reader does not take.
TEST(ScenarioKeys, TheReaderTakesEveryKeyAsTheTableSays) {
  for (const ScenarioKey& K : sim::ScenarioKeys()) {
    SCOPED_TRACE(std::string(K.Path));
    sim::ScenarioError Error;
    if (!IsTable(K)) {
      const std::string Good = ScenarioWith(K, K.Example);
      EXPECT_TRUE(sim::ParseScenario(Good, "keys.toml", &Error, WithBoard)) << Error.Text() << "\n" << Good;
    }
    const std::string Bad = ScenarioWith(K, WrongType(K.Type));
    ASSERT_FALSE(sim::ParseScenario(Bad, "keys.toml", &Error, WithBoard)) << Bad;
    EXPECT_EQ(sim::TablePathOf(Error.Key).substr(0, K.Path.size()), K.Path) << Error.Text();
    EXPECT_NE(Error.Message.find("expected"), std::string::npos) << Error.Text();
    if (K.Type != KeyType::Integer) continue;
    const std::string Range = "out of range " + std::to_string(K.Min) + ".." + std::to_string(K.Max);
    std::vector<std::string> Outside;
    if (K.Min > INT64_MIN) Outside.push_back(std::to_string(K.Min - 1));
    if (K.Max < INT64_MAX) Outside.push_back(std::to_string(K.Max + 1));
    for (const std::string& Value : Outside) {
      ASSERT_FALSE(sim::ParseScenario(ScenarioWith(K, Value), "keys.toml", &Error, WithBoard)) << Value;
      EXPECT_EQ(sim::TablePathOf(Error.Key), K.Path) << Error.Text();
      EXPECT_NE(Error.Message.find(Range), std::string::npos) << Error.Text();
    }
  }
}

// A misspelt key is named with the keys its table has.
TEST(ScenarioKeys, AnUnknownKeyListsTheKeysOfItsTable) {
  sim::ScenarioError Error;
  ASSERT_FALSE(sim::ParseScenario("[[controller]]\n[controller.drive]\nstall = true\n", "s.toml", &Error));
  EXPECT_EQ(Error.Text(),
            "s.toml:3:9: controller[0].drive.stall: unknown key 'stall' (keys of [controller.drive]: current, "
            "saved, supported, saveable, omit_value, timeout, passthru_status, status_code_type, status_code, "
            "fault_on)");
  ASSERT_FALSE(sim::ParseScenario("title = \"x\"\n", "s.toml", &Error));
  EXPECT_NE(Error.Message.find("unknown key 'title' (keys of the top level: name, description, board, pch, "),
            std::string::npos)
      << Error.Text();
}

// The reader asking for a key the table lacks, or for another type, is a
// fault of the program: KeyTableFault, never an error of the file.
TEST(ScenarioKeys, AKeyOutsideTheTableIsTheReadersFault) {
  EXPECT_THROW(sim::RequireScenarioKey("tokens", "clear_pads", {}), sim::KeyTableFault);
  EXPECT_THROW(sim::RequireScenarioKey("tokens", "clear_pad", {KeyType::Boolean}), sim::KeyTableFault);
  EXPECT_THROW(sim::RequireScenarioKey("controller", "name", {}), sim::KeyTableFault) << "the table is controller[]";
  EXPECT_EQ(sim::RequireScenarioKey("controller[].drive", "timeout", {KeyType::Boolean}).Path,
            "controller[].drive.timeout");
  EXPECT_EQ(sim::TablePathOf("controller[12].drive.timeout"), "controller[].drive.timeout");
}

// docs/scenario-keys.md holds, between its marker lines, exactly what the
// table generates (`portpolicy-sim --list-keys`).
TEST(ScenarioKeys, TheGuideIsWhatTheTableGenerates) {
  const std::string Path = std::string(PORTPOLICY_DOCS_DIR) + "/scenario-keys.md";
  std::ifstream In(Path);
  ASSERT_TRUE(In) << Path;
  const std::string Doc((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const std::string Begin = "<!-- generated by portpolicy-sim --list-keys: begin -->\n";
  const std::string End = "<!-- generated by portpolicy-sim --list-keys: end -->\n";
  const size_t From = Doc.find(Begin);
  const size_t To = Doc.find(End);
  ASSERT_NE(From, std::string::npos) << "no begin marker in " << Path;
  ASSERT_NE(To, std::string::npos) << "no end marker in " << Path;
  ASSERT_LT(From, To);
  const std::string Committed = Doc.substr(From + Begin.size(), To - From - Begin.size());
  const std::string Generated = sim::ScenarioKeysMarkdown();
  if (Committed != Generated) {
    const std::string Fresh = testing::TempDir() + "/scenario-keys.generated.md";
    std::ofstream(Fresh) << Generated;
    ADD_FAILURE() << Path << " differs from the key table: put the output of `portpolicy-sim --list-keys` (here "
                  << Fresh << ") between its marker lines";
  }
  for (const ScenarioKey& K : sim::ScenarioKeys()) {
    const std::string Leaf(K.Path.substr(K.Path.rfind('.') == std::string_view::npos ? 0 : K.Path.rfind('.') + 1));
    EXPECT_NE(Generated.find("| `" + Leaf + "` |"), std::string::npos) << K.Path << " has no row";
  }
}

}  // namespace
