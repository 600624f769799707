// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's warnings: what a board engineer must know that does not
// fail a run, found from the board, shown as a "warning:" line in the run's
// text and on standard error naming the scenario file, in the JSON and as a
// JUnit property; --strict fails a run that has any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolProcess.h"

namespace {

using tooltest::ReadFile;
using tooltest::ToolRun;

class PortPolicySimWarnings : public tooltest::ScratchFolder {
 protected:
  PortPolicySimWarnings() : ScratchFolder("portpolicy-sim-warnings-") {}

  ToolRun Run(const std::vector<std::string>& Args) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir, {.WorkingDir = Dir});
  }
};

// A series-1 board whose token 440 names root port 1 (0:1C.0) with a drive
// directly below it, and whose pad tokens name two pads it has: no warning.
// Each case replaces one line of it, or adds some.
const std::string Clean = R"(name = "board"
[pch]
device_id = 0x4380
[tokens]
root_port_1 = 1
clear_pad = 0x08000005
set_pad = 0x08000006
[setup]
feature_setting = 1
[[controller]]
name = "nvme0"
bus = 1
device = 0
function = 0
ports = [[0x1C, 0]]
)";

std::string Changed(const std::string& From, const std::string& To) {
  std::string Text = Clean;
  const size_t At = Text.find(From);
  if (At == std::string::npos) return "the line to change is missing: " + From;
  return Text.replace(At, From.size(), To);
}

TEST_F(PortPolicySimWarnings, EachKindInTextJsonJunitAndUnderStrict) {
  struct Case {
    const char* Name;
    std::string Scenario;
    std::vector<std::pair<std::string, std::string>> Warnings;  // kind, message; empty: a clean board
    nlohmann::json Facts;                                       // "token" and "value" of the first warning
  };
  const Case Cases[] = {
      {"a clean board", Clean, {}, {}},
      {"a pad token naming a group the PCH lacks",
       Changed("set_pad = 0x08000006", "set_pad = 0x081E0006"),
       {{"missing-pad",
         "token 443 = 8:30:6 names no pad of this PCH (no group 30, the PCH has 19): the pad step drives "
         "nothing when it picks this token"}},
       {{"token", 443}, {"value", 0x081E0006}}},
      {"a pad token naming a pad past its group's end",
       Changed("clear_pad = 0x08000005", "clear_pad = 0x080000C8"),
       {{"missing-pad",
         "token 442 = 8:0:200 names no pad of this PCH (group 0 has 25 pads): the pad step drives nothing when "
         "it picks this token"}},
       {{"token", 442}, {"value", 0x080000C8}}},
      {"series-1 pads on a series-2 PCH",
       Changed("device_id = 0x4380", "device_id = 0xA080"),
       {{"missing-pad",
         "token 442 = 8:0:5 names no pad of this PCH (chipset id 8, this PCH's pads carry 9): the pad step drives "
         "nothing when it picks this token"},
        {"missing-pad",
         "token 443 = 8:0:6 names no pad of this PCH (chipset id 8, this PCH's pads carry 9): the pad step drives "
         "nothing when it picks this token"}},
       {{"token", 442}, {"value", 0x08000005}}},
      {"a root-port token past the PCH's root ports",
       Changed("root_port_1 = 1", "root_port_1 = 1\nroot_port_2 = 30"),
       {{"missing-root-port",
         "token 441 = 30 names no root port of this PCH (it has 24): it makes no port one of the driver's"}},
       {{"token", 441}, {"value", 30}}},
      {"root port 13 on a series-2 PCH, which has 12",
       Changed("device_id = 0x4380\n[tokens]\nroot_port_1 = 1\nclear_pad = 0x08000005\nset_pad = 0x08000006",
               "device_id = 0xA080\n[tokens]\nroot_port_1 = 1\nroot_port_2 = 13"),
       {{"missing-root-port",
         "token 441 = 13 names no root port of this PCH (it has 12): it makes no port one of the driver's"}},
       {{"token", 441}, {"value", 13}}},
      {"a root port with no controller below it",
       Changed("root_port_1 = 1", "root_port_1 = 2"),
       {{"port-without-controller",
         "token 440 = 2 names root port 2 at 0:1C.1, and no controller of the scenario is directly below it: the "
         "driver treats nothing there"}},
       {{"token", 440}, {"value", 2}}},
      {"a root port whose controller is behind a switch",
       Changed("ports = [[0x1C, 0]]", "ports = [[0x1C, 0], [2, 0]]"),
       {{"port-without-controller",
         "token 440 = 1 names root port 1 at 0:1C.0, and no controller of the scenario is directly below it: the "
         "driver treats nothing there"}},
       {{"token", 440}, {"value", 1}}},
      {"a Setup variable that ends before FeatureSetting",
       Changed("feature_setting = 1", "size = 2439"),
       {{"short-setup",
         "the Setup variable has 2439 bytes, fewer than the 2440 that reach FeatureSetting (byte 2439): the "
         "driver treats it as missing (no feature command, no pad)"}},
       {{"value", 2439}}},
      {"a Setup variable larger than the driver's buffer",
       Changed("feature_setting = 1", "size = 2643"),
       {{"long-setup",
         "the Setup variable has 2643 bytes, more than the driver's buffer of 2642: GetVariable fails and the "
         "driver does nothing"}},
       {{"value", 2643}}},
      {"no configuration database: no token is read, none warns",
       Changed("root_port_1 = 1", "database = false\nroot_port_1 = 2\nroot_port_2 = 30"),
       {},
       {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Write("board.toml", C.Scenario);
    // The text: a line each below the driver line, and one each on
    // standard error naming the file; the run's status is not changed.
    const ToolRun Text = Run({"--quiet", File});
    ASSERT_EQ(Text.Status, 0) << Text.Err;
    std::string Lines, Messages;
    for (const auto& [Kind, Message] : C.Warnings) {
      Lines += "warning: " + Message + "\n";
      Messages += "portpolicy-sim: " + File + ": warning: " + Message + "\n";
    }
    const size_t Driver = Text.Out.find("driver: built-in driver (host build)\n");
    ASSERT_NE(Driver, std::string::npos) << Text.Out;
    EXPECT_EQ(Text.Out.substr(Driver + 37, Lines.size() + 1), Lines + "\n") << Text.Out;
    EXPECT_EQ(Text.Err, Messages);
    // The JSON: each with its kind, message and facts.
    const ToolRun Json = Run({"--json", "--quiet", File});
    ASSERT_EQ(Json.Status, 0) << Json.Err;
    const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
    ASSERT_TRUE(J.is_object()) << Json.Out;
    ASSERT_EQ(J["warnings"].size(), C.Warnings.size()) << J["warnings"];
    for (size_t i = 0; i < C.Warnings.size(); ++i) {
      EXPECT_EQ(J["warnings"][i]["kind"], C.Warnings[i].first);
      EXPECT_EQ(J["warnings"][i]["message"], C.Warnings[i].second);
    }
    for (auto It = C.Facts.begin(); It != C.Facts.end(); ++It) EXPECT_EQ(J["warnings"][0][It.key()], *It) << It.key();
    EXPECT_TRUE(J["strict_failure"].is_null());
    // --strict: any warning fails the run, and the verdict says why.
    const std::string Why =
        std::to_string(C.Warnings.size()) + (C.Warnings.size() == 1 ? " warning" : " warnings") + " under --strict";
    const ToolRun Strict = Run({"--strict", "--quiet", File});
    EXPECT_EQ(Strict.Status, C.Warnings.empty() ? 0 : 1) << Strict.Err;
    if (!C.Warnings.empty()) {
      EXPECT_NE(Strict.Out.find("\nverdict: not met: " + Why + "\n"), std::string::npos) << Strict.Out;
      EXPECT_NE(Strict.Err.find("portpolicy-sim: " + File + ": not met: " + Why + "\n"), std::string::npos)
          << Strict.Err;
    }
    EXPECT_EQ(Strict.Out.find("verdict:") == std::string::npos, C.Warnings.empty()) << Strict.Out;
    const ToolRun StrictJson = Run({"--strict", "--json", "--quiet", File});
    EXPECT_EQ(StrictJson.Status, C.Warnings.empty() ? 0 : 1);
    const nlohmann::json SJ = nlohmann::json::parse(StrictJson.Out, nullptr, false);
    EXPECT_EQ(SJ["strict_failure"], C.Warnings.empty() ? nlohmann::json() : nlohmann::json(Why));
    // The JUnit file: a property each; under --strict a failing "run" case.
    const ToolRun Junit = Run({"--strict", "--quiet", "--junit", "runs.xml", File});
    EXPECT_EQ(Junit.Status, C.Warnings.empty() ? 0 : 1);
    const std::string Xml = ReadFile(Dir / "runs.xml");
    for (const auto& [Kind, Message] : C.Warnings)
      EXPECT_NE(Xml.find("<property name=\"warning\" value=\"" + Message + "\" />"), std::string::npos) << Xml;
    EXPECT_EQ(Xml.find("<failure message=\"" + Why + "\" type=\"run\">") != std::string::npos, !C.Warnings.empty())
        << Xml;
  }
}

// Among several files the summary line of a run that fails under --strict
// says so, the others keep their result, and the status is the worst.
TEST_F(PortPolicySimWarnings, StrictAmongSeveralFiles) {
  const std::string Warned = Write("warned.toml", Changed("root_port_1 = 1", "root_port_1 = 2"));
  const std::string Good = Write("clean.toml", Clean);
  const ToolRun Lenient = Run({"--quiet", Warned, Good});
  EXPECT_EQ(Lenient.Status, 0) << Lenient.Err;
  EXPECT_NE(Lenient.Out.find("  " + Warned + " [board]: no expectations\n"), std::string::npos) << Lenient.Out;
  const ToolRun Strict = Run({"--strict", "--quiet", Warned, Good});
  EXPECT_EQ(Strict.Status, 1);
  EXPECT_NE(Strict.Out.find("  " + Warned + " [board]: not met: 1 warning under --strict\n"), std::string::npos)
      << Strict.Out;
  EXPECT_NE(Strict.Out.find("  " + Good + " [board]: no expectations\n"), std::string::npos) << Strict.Out;
  // The report lists the warning in the run's section and fails it.
  const ToolRun Report = Run({"--strict", "--quiet", "--report", "runs.html", Warned});
  EXPECT_EQ(Report.Status, 1);
  const std::string Html = ReadFile(Dir / "runs.html");
  EXPECT_NE(Html.find("<ul class=\"warnings\">\n<li>warning: token 440 = 2 names root port 2 at 0:1C.1"),
            std::string::npos)
      << Html;
  EXPECT_NE(Html.find("<li>1 warning under --strict</li>"), std::string::npos);
}

// --check gives the board's warnings as a run does, below each file's
// line and on stderr; under --strict a file with one is invalid.
TEST_F(PortPolicySimWarnings, CheckShowsThemAndStrictMakesThemInvalid) {
  const std::string Warned = Write("warned.toml", Changed("root_port_1 = 1", "root_port_1 = 2"));
  const std::string Good = Write("clean.toml", Clean);
  const std::string Text =
      "token 440 = 2 names root port 2 at 0:1C.1, and no controller of the scenario is directly below it: the "
      "driver treats nothing there";
  const ToolRun Check = Run({"--check", Warned, Good});
  EXPECT_EQ(Check.Status, 0) << Check.Err;
  EXPECT_EQ(Check.Out, "  " + Warned + " [board]: valid\n    warning: " + Text + "\n  " + Good +
                           " [board]: valid\ntotal: 2 files: 2 valid, 0 invalid\n");
  EXPECT_EQ(Check.Err, "portpolicy-sim: " + Warned + ": warning: " + Text + "\n");
  const ToolRun Strict = Run({"--check", "--strict", Warned, Good});
  EXPECT_EQ(Strict.Status, 3);
  EXPECT_EQ(Strict.Out, "  " + Warned + " [board]: invalid: 1 warning under --strict\n    warning: " + Text + "\n  " +
                            Good + " [board]: valid\ntotal: 2 files: 1 valid, 1 invalid\n");
  EXPECT_NE(Strict.Err.find("portpolicy-sim: " + Warned + ": invalid: 1 warning under --strict\n"), std::string::npos)
      << Strict.Err;
  const ToolRun Json = Run({"--check", "--json", Warned});
  const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
  ASSERT_TRUE(J.is_object()) << Json.Out;
  EXPECT_EQ(J["check"][0]["warnings"],
            nlohmann::json::parse(R"([{"kind": "port-without-controller", "message": ")" + Text + "\"}]"));
}

}  // namespace
