// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --image on RuleBreaker.efi, an image that breaks one
// firmware rule on purpose (RuleBreakerImage.cpp, chosen by Setup byte 0):
// each run stops with status 5 and one stop line naming the service or
// level, the TPL and the rule, on stderr, as the JSON object's error and in
// the summary of several files; with no rule broken the run completes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace {

struct BreakCase {
  int Choice;  // Setup byte 0
  const char* Name;
  const char* Stop;  // the whole stop line, after "simulated firmware: "
};

const BreakCase Cases[] = {
    {1, "a variable service above TPL_CALLBACK",
     "GetVariable called at TPL_NOTIFY, above its bound TPL_CALLBACK (TPL rule: variable services, at most "
     "TPL_CALLBACK (UEFI))"},
    {2, "a memory allocation service above TPL_NOTIFY",
     "AllocatePool called at TPL_HIGH_LEVEL, above its bound TPL_NOTIFY (TPL rule: memory allocation services, at "
     "most TPL_NOTIFY (UEFI))"},
    {3, "RaiseTPL to a lower TPL",
     "RaiseTPL to TPL_CALLBACK, below the current TPL_NOTIFY (TPL rule: RaiseTPL never lowers the TPL)"},
    {4, "the entry point returns at a raised TPL",
     "the image's entry point returned at TPL_CALLBACK, started at TPL_APPLICATION (TPL rule: a function returns "
     "at the TPL it was called at)"},
    {5, "a double free", "pool rule: double free of pool#1, 16 bytes (FreePool called at TPL_CALLBACK)"},
    {6, "a write past a buffer",
     "pool rule: write past the end of pool#1, 16 bytes, seen at its FreePool (FreePool called at TPL_APPLICATION)"},
    {7, "FreePool of memory AllocatePool never handed out",
     "pool rule: FreePool of a pointer AllocatePool never handed out (FreePool called at TPL_APPLICATION)"},
};

using tooltest::ToolRun;

class RuleBreaker : public tooltest::ScratchFolder {
 protected:
  RuleBreaker() : ScratchFolder("portpolicy-rule-breaker-") {}

  // A scenario of the default platform whose Setup byte 0 is Choice.
  std::string Scenario(int Choice) const {
    const std::string C = std::to_string(Choice);
    return Write("break-" + C + ".toml", "name = \"break " + C + "\"\n[setup]\nbytes = { \"0\" = " + C + " }\n");
  }

  // Runs portpolicy-sim on the image with Arguments after --image.
  ToolRun Sim(const std::vector<std::string>& Arguments) const {
    std::vector<std::string> All = {"--image", RULE_BREAKER_IMAGE};
    All.insert(All.end(), Arguments.begin(), Arguments.end());
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, All, Dir);
  }
};

TEST_F(RuleBreaker, EachBrokenRuleStopsTheRunNamingIt) {
  for (const BreakCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Scenario(C.Choice);
    const std::string Line = std::string("simulated firmware: ") + C.Stop;
    const ToolRun Text = Sim({File});
    EXPECT_EQ(5, Text.Status);
    // On stderr the line names the tool and the file; JSON has it bare.
    EXPECT_EQ("portpolicy-sim: " + File + ": " + Line + "\n", Text.Err);

    const ToolRun Json = Sim({"--json", File});
    const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
    EXPECT_EQ(5, Json.Status);
    ASSERT_TRUE(J.is_object());
    EXPECT_EQ("stopped", J["result"]);
    EXPECT_EQ(5, J["status"]);
    EXPECT_EQ(Line, J["error"]);
  }
}

// Among several files the stopped run ends only itself: its summary line
// names the rule, the clean run completes, the status is the stop's.
TEST_F(RuleBreaker, AStoppedRunAmongSeveralIsNamedInTheSummary) {
  const std::string Clean = Scenario(0), Broken = Scenario(1);
  const ToolRun R = Sim({Clean, Broken});
  const std::string& Out = R.Out;
  EXPECT_EQ(5, R.Status);
  EXPECT_NE(std::string::npos, Out.find("  " + Clean + " [break 0]: no expectations\n")) << Out;
  EXPECT_NE(std::string::npos, Out.find("  " + Broken + " [break 1]: stopped: simulated firmware: " + Cases[0].Stop))
      << Out;
  // The clean run shows what it used of the budgets.
  EXPECT_NE(std::string::npos, Out.find("firmware rules: ")) << Out;
  EXPECT_NE(std::string::npos, Out.find("GetVariable TPL_APPLICATION")) << Out;
}

}  // namespace
