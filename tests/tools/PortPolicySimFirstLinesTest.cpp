// SPDX-License-Identifier: Apache-2.0
// What a run's text starts with: the driver that ran and a key to the
// trace; and --quiet, which prints what --help says it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ReadFile;
using tooltest::ToolRun;

class PortPolicySimFirstLines : public tooltest::ScratchFolder {
 protected:
  PortPolicySimFirstLines() : ScratchFolder("portpolicy-sim-first-lines-") {}

  // The tool run in the test's folder with these arguments.
  ToolRun Run(const std::vector<std::string>& Args) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir, {.WorkingDir = Dir});
  }
};

const fs::path Examples = PORTPOLICY_EXAMPLES_DIR;

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

// The text --help gives an option, its lines joined by single blanks.
std::string HelpOf(const std::string& Help, const std::string& Option) {
  const size_t Start = Help.find("\n  " + Option + " ");
  if (Start == std::string::npos) return {};
  std::string Text;
  for (size_t At = Start + 1; At < Help.size();) {
    const size_t End = Help.find('\n', At);
    const std::string Line = Help.substr(At, End - At);
    // The option's own lines are indented further than the next option's.
    if (At != Start + 1 && Line.rfind("            ", 0) != 0) break;
    Text += (Text.empty() ? "" : " ") + Line.substr(Line.find_first_not_of(' '));
    At = End + 1;
  }
  return Text;
}

// The driver is named in the text, the JSON, the JUnit file and the report,
// an image by its path and the SHA-256 of its file.
TEST_F(PortPolicySimFirstLines, SayWhichDriverRan) {
  struct Case {
    const char* Name;
    std::vector<std::string> Driver;  // the options that choose it
    std::string Line;                 // the text's driver line
    nlohmann::json Json;
    std::vector<std::string> Properties;  // parts of the JUnit file
  };
  std::vector<Case> Cases = {{"built-in",
                              {},
                              "driver: built-in driver (host build)",
                              {{"kind", "built-in"}},
                              {"<property name=\"driver\" value=\"built-in\" />"}}};
#if defined(PORTPOLICY_IMAGE_FILE)
  // The digest as another program computes it.
  const std::string Image = PORTPOLICY_IMAGE_FILE;
  const ToolRun Sum = tooltest::RunTool("/usr/bin/sha256sum", {Image}, Dir);
  ASSERT_EQ(Sum.Status, 0) << Sum.Err;
  const std::string Digest = Sum.Out.substr(0, 64);
  Cases.push_back(
      {"image",
       {"--image", Image},
       "driver: image " + Image + ", SHA-256 " + Digest,
       {{"kind", "image"}, {"path", Image}, {"sha256", Digest}},
       {"<property name=\"driver\" value=\"image\" />", "<property name=\"driver.path\" value=\"" + Image + "\" />",
        "<property name=\"driver.sha256\" value=\"" + Digest + "\" />"}});
#endif
  const std::string Default = (Examples / "default.toml").string();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = C.Driver;
    Args.insert(Args.end(), {"--junit", "runs.xml", "--report", "runs.html", Default});
    const ToolRun Text = Run(Args);
    ASSERT_EQ(Text.Status, 0) << Text.Err;
    const std::vector<std::string> Out = Lines(Text.Out);
    ASSERT_GE(Out.size(), 4U);
    // Right below the scenario's name and description.
    EXPECT_EQ(Out[0], "scenario: default");
    EXPECT_EQ(Out[2], C.Line);
    const std::string Junit = ReadFile(Dir / "runs.xml");
    for (const std::string& P : C.Properties) EXPECT_NE(Junit.find(P), std::string::npos) << P << "\n" << Junit;
    EXPECT_NE(ReadFile(Dir / "runs.html").find(C.Line.substr(8)), std::string::npos);
    Args = C.Driver;
    Args.insert(Args.end(), {"--json", Default});
    const ToolRun Json = Run(Args);
    ASSERT_EQ(Json.Status, 0) << Json.Err;
    EXPECT_EQ(nlohmann::json::parse(Json.Out)["driver"], C.Json);
  }
}

// The key names each word a trace line starts with, so that no kind of
// line goes unexplained; it stands before the trace, with the first lines.
TEST_F(PortPolicySimFirstLines, KeyNamesEveryKindOfTraceLine) {
  // Runs whose traces hold, together, every kind: calls, NVMe commands,
  // sideband messages, register accesses, notes.
  std::set<std::string> Words, Named;
  for (const char* File : {"default.toml", "relock-fails.toml", "no-setup.toml"}) {
    SCOPED_TRACE(File);
    const ToolRun R = Run({(Examples / File).string()});
    ASSERT_LE(R.Status, 1) << R.Err;
    const std::vector<std::string> Out = Lines(R.Out);
    size_t KeyAt = 0, Trace = 0;
    for (size_t i = 0; i < Out.size(); ++i) {
      if (KeyAt == 0 && Out[i].rfind("key: ", 0) == 0) KeyAt = i;
      if (Trace == 0 && Out[i] == "trace:") Trace = i;
    }
    // Among the first lines, before the trace.
    ASSERT_NE(KeyAt, 0U) << R.Out;
    EXPECT_LE(KeyAt, 4U);
    ASSERT_GT(Trace, KeyAt);
    for (size_t i = Trace + 1; i < Out.size() && !Out[i].empty(); ++i) {
      const std::string Entry = Out[i].substr(2);
      Words.insert(Entry.substr(0, Entry.find(' ')));
    }
    // "key: WORD = MEANING; WORD = MEANING; ..."
    const std::string Key = Out[KeyAt].substr(5);
    for (size_t At = 0; At < Key.size();) {
      const size_t End = std::min(Key.find("; ", At), Key.size());
      const std::string Item = Key.substr(At, End - At);
      Named.insert(Item.substr(0, Item.find(" = ")));
      At = End + 2;
    }
  }
  EXPECT_EQ(Words.size(), 5U);
  EXPECT_EQ(Named, Words);
}

// --quiet prints exactly the parts --help says it prints: each line of its
// output belongs to one of them, and each of them is named in the help.
TEST_F(PortPolicySimFirstLines, QuietPrintsWhatTheHelpSays) {
  const std::string Quiet = HelpOf(Run({"--help"}).Out, "--quiet");
  ASSERT_FALSE(Quiet.empty());
  struct Part {
    const char* Help;  // as --help names it
    const char* Line;  // how its lines start ("  " for those under a heading)
  };
  const Part Parts[] = {
      {"the scenario's name", "scenario: "},
      {"(its description, its board file)", "  "},
      {"the driver", "driver: "},
      {"the warnings", "warning: "},
      {"the decision lines", "decisions:"},
      {"the end state", "end state:"},
      {"the firmware rules line", "firmware rules: "},
      {"the check results", "expectations: "},
      {"the verdict under --strict", "verdict: "},
  };
  EXPECT_NE(Quiet.find(" leave out the trace and its key: print "), std::string::npos) << Quiet;
  for (const Part& P : Parts) EXPECT_NE(Quiet.find(P.Help), std::string::npos) << "--help: " << Quiet;
  // Examples with expectations and none, and a board with a warning (its
  // token 440 names root port 2, above no controller) under --strict.
  std::string Warned = ReadFile(Examples / "default.toml");
  Warned.replace(Warned.find("root_port_1 = 1"), 15, "root_port_1 = 2");
  const std::string WarnedFile = Write("warned.toml", Warned);
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::set<std::string> Shown;  // the parts' line starts that it shows
  } Runs[] = {
      {{(Examples / "default.toml").string()},
       0,
       {"scenario: ", "  ", "driver: ", "decisions:", "end state:", "firmware rules: ", "expectations: "}},
      {{(Examples / "desk-feature-on.toml").string()},
       0,
       {"scenario: ", "  ", "driver: ", "decisions:", "end state:", "firmware rules: ", "expectations: "}},
      {{"--strict", WarnedFile},
       1,
       {"scenario: ", "  ",
        "driver: ", "warning: ", "decisions:", "end state:", "firmware rules: ", "expectations: ", "verdict: "}},
  };
  for (const auto& Case : Runs) {
    SCOPED_TRACE(Case.Args.back());
    std::vector<std::string> Args = {"--quiet"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    const ToolRun R = Run(Args);
    ASSERT_EQ(R.Status, Case.Status) << R.Err;
    std::set<std::string> Seen;
    for (const std::string& Line : Lines(R.Out)) {
      if (Line.empty()) continue;
      const Part* Of = nullptr;
      for (const Part& P : Parts)
        if (Line.rfind(P.Line, 0) == 0) Of = &P;
      EXPECT_NE(Of, nullptr) << "a line --help does not name: " << Line;
      if (Of != nullptr) Seen.insert(Of->Line);
    }
    EXPECT_EQ(Seen, Case.Shown) << R.Out;
  }
}

}  // namespace
