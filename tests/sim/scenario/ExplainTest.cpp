// SPDX-License-Identifier: Apache-2.0
// Decision lines: the driver run on variations of the built-in scenario, and
// for each the topics and outcomes of the lines in order; the texts where the
// wording is what a reader relies on.
#include <gtest/gtest.h>

#include <functional>

#include "policy/Entry.h"
#include "sim/scenario/Explain.h"
#include "sim/scenario/Scenario.h"

namespace {

using sim::DecisionTopic;

struct Step {
  DecisionTopic Topic;
  const char* Outcome;
};

// One row of the table. Change edits a fresh default scenario and is called unconditionally, so it
// must be set. Steps lists the complete run in order, because the test compares the count as well
// as each entry.
struct ExplainCase {
  const char* Case;
  std::function<void(sim::Scenario&)> Change;
  std::vector<Step> Steps;
  // Text of the line at this index, when set.
  int Line = -1;
  // Compared only when Line is 0 or more, so a row that sets one has to set both. Line must be a
  // valid index into Steps.
  const char* Text = "";
};

// Short names that let a row of Cases write a step as {Port, "treated"}.
constexpr DecisionTopic Arrival = DecisionTopic::Arrival, Port = DecisionTopic::Port, Setup = DecisionTopic::Setup,
                        Feature = DecisionTopic::Feature, PadTokens = DecisionTopic::PadTokens,
                        PadDrive = DecisionTopic::PadDrive;

// Runs the driver's entry point on the simulated firmware and turns the outcome into decision
// lines. The run and its explanation must get the same scenario, as the lines combine values from
// both.
std::vector<sim::Decision> Explain(const sim::Scenario& S) {
  return sim::ExplainRun(S, sim::RunScenario(S, &PortPolicyEntry));
}

// Joins the texts, one per line, for the message of a failed count check, where a bare pair of
// sizes would not tell which decision is extra or absent.
std::string Lines(const std::vector<sim::Decision>& Ds) {
  std::string Out;
  for (const sim::Decision& D : Ds) Out += "  " + D.Text + "\n";
  return Out;
}

// Pins the full wording of a run in which all steps succeed. The drive reports 0 against a
// FeatureSetting of 1, so a Set Features follows; the same 1 picks token 443's pad. Driving that
// pad to 1 sets bit 0 of DW0, taking 0x44000200 to 0x44000201, between an unlock and a relock.
TEST(Explain, TheDefaultRunExplainsEveryStep) {
  const std::vector<sim::Decision> Ds = Explain(sim::DefaultScenario());
  const std::vector<std::string> Expected = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split at the column limit
      "nvme0 at 0:1C.0 (upstream of 1:00.0): token 440 = 1 → root port 1 at 0:1C.0 (port config 0x3210): "
      "this controller's port; token 441 = 0: none → one of the driver's ports",
      "nvme0 Setup: GetVariable = Success, 2642 bytes: FeatureSetting (byte 2439) = 1, PadLevelSetting (byte 57) = 1",
      "nvme0 feature 0xD8: Get Features = Success, value 0x00000000 (bit 0 = 0) ≠ FeatureSetting 1 → Set Features "
      "0x00000001 with save = Success",
      "nvme0 pad tokens: 442 = 8:0:5, 443 = 8:0:6; FeatureSetting 1 → token 443's pad 8:0:6 to 1 (PadLevelSetting 1)",
      "nvme0 pad 8:0:6 to 1: host-owned; TX lock set → unlocked (sideband response 0); DW0 0x44000200 → "
      "0x44000201 (GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 1, reset by host deep reset); TX lock set again (sideband response 0) → driven",
  };
  // Has to be an ASSERT: the loop below indexes Expected by the position in Ds, which would run
  // past its end if there were more lines than expected.
  ASSERT_EQ(Ds.size(), Expected.size()) << Lines(Ds);
  for (size_t i = 0; i < Ds.size(); ++i) {
    EXPECT_EQ(Ds[i].Text, Expected[i]);
    EXPECT_EQ(Ds[i].Controller, "nvme0");
    EXPECT_EQ(Ds[i].Handle, "handle#2");
    EXPECT_FALSE(Ds[i].Disagrees) << Ds[i].Text;
  }
}

class ExplainTable : public testing::TestWithParam<ExplainCase> {};

// Applies one row's change, runs the driver and compares the lines by position, so a decision in
// the wrong order fails just like a wrong outcome.
TEST_P(ExplainTable, LinesFollowTheRun) {
  const ExplainCase& C = GetParam();
  sim::Scenario S = sim::DefaultScenario();
  // Drops any expectations that come with the default scenario, since a changed run need not meet
  // them. This comes before Change, so a row could still set its own.
  S.Expect = {};
  C.Change(S);
  const std::vector<sim::Decision> Ds = Explain(S);
  // Stops the case on a different count, which keeps C.Steps[i] in range below and, for a Line
  // within Steps, the lookup of Ds by Line too.
  ASSERT_EQ(Ds.size(), C.Steps.size()) << Lines(Ds);
  for (size_t i = 0; i < Ds.size(); ++i) {
    EXPECT_EQ(Ds[i].Topic, C.Steps[i].Topic) << Ds[i].Text;
    EXPECT_EQ(Ds[i].Outcome, C.Steps[i].Outcome) << Ds[i].Text;
    // The driver on these boards does what the board calls for.
    EXPECT_FALSE(Ds[i].Disagrees) << Ds[i].Text;
  }
  // The sign is tested before the cast, because -1 as a size_t would be a huge index.
  if (C.Line >= 0) {
    EXPECT_EQ(Ds[size_t(C.Line)].Text, C.Text);
  }
}

// Writes token 440 and leaves 441 as the scenario has it, which is 0 (none) by default. A Value of
// 0 therefore leaves no root port named by either token.
void Only440(sim::Scenario& S, uint64_t Value) { S.Tokens[440] = Value; }

// clang-format off
const ExplainCase Cases[] = {
    {"AnotherPort",
     [](sim::Scenario& S) {
       Only440(S, 5);
       // Root port 5 is the first port of controller 1, (5 - 1) / 4 = 1, so the lowest hex digit
       // of this value gives its function: 0. With 0x7654 it would be function 4, the very place
       // where this row puts the nvme0 controller, and the port would match.
       S.PortConfig[1] = 0x3210;
       S.Controllers[0].Ports = {{0x1C, 4}};
     },
     {{Port, "left alone"}},
     0,
     "nvme0 at 0:1C.4 (upstream of 1:00.0): token 440 = 5 → root port 5 at 0:1C.0 (port config 0x3210): another "
     "port; token 441 = 0: none → left alone"},
    {"SecondTokenNamesThisPort",
     [](sim::Scenario& S) {
       Only440(S, 0);
       // Port 6 is the second port of its controller, (6 - 1) % 4 = 1, so the second hex digit
       // from the right decides its function.
       S.Tokens[441] = 6;
       S.Controllers[0].Ports = {{0x1C, 5}};  // controller 1 (0x7654): root port 6 is function 5
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven"}},
     0,
     "nvme0 at 0:1C.5 (upstream of 1:00.0): token 440 = 0: none; token 441 = 6 → root port 6 at 0:1C.5 (port config "
     "0x7654): this controller's port → one of the driver's ports"},
    {"RootPortBeyondThePch", [](sim::Scenario& S) { Only440(S, 30); }, {{Port, "left alone"}}, 0,
     "nvme0 at 0:1C.0 (upstream of 1:00.0): token 440 = 30 → no root port 30 (the PCH has 24); token 441 = 0: none → "
     "left alone"},
    {"Series2HasTwelveRootPorts",
     [](sim::Scenario& S) {
       S.PchDeviceId = 0xA080;
       Only440(S, 13);
       // Pads on this series carry chipset id 9 in the top byte, so 0x09000005 is pad 9:0:5. The
       // default tokens name pads of chipset 8, and the default pads are cleared along with them.
       S.Tokens[442] = 0x09000005;
       S.Tokens[443] = 0x09000006;
       S.Pads.clear();
     },
     {{Port, "left alone"}}},
    {"NeitherSeries", [](sim::Scenario& S) { S.PchDeviceId = 0x1234; }, {{Port, "left alone"}}, 0,
     "nvme0 at 0:1C.0 (upstream of 1:00.0): token 440 = 1 → no root port (PCH 0x1234 is of neither series); token "
     "441 = 0: none → left alone"},
    {"FixedPortAtDevice6",
     [](sim::Scenario& S) {
       // With both tokens at none, only the place of the port itself can make the driver treat
       // this controller.
       Only440(S, 0);
       S.Controllers[0].Ports = {{6, 0}};
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven"}}},
    {"Device6Function1IsNoFixedPort",
     [](sim::Scenario& S) {
       Only440(S, 0);
       // Differs from the row above in the function number alone, which shows that the device
       // number is not enough.
       S.Controllers[0].Ports = {{6, 1}};
     },
     {{Port, "left alone"}}},
    {"DirectlyOnTheRootBus", [](sim::Scenario& S) { S.Controllers[0].Ports.clear(); }, {{Port, "left alone"}}, 0,
     "nvme0 at 1:00.0: no PCI node above its own in its device path → left alone"},
    {"BehindASwitchTheFirstMatchDecides",
     [](sim::Scenario& S) {
       S.Controllers[0].Location.Bus = 5;
       // The path runs from the root port down. Its first node, 0:1C.0, is the port that token 440
       // = 1 names; the two nodes below it do not undo that match, and the three together give a
       // single Port line.
       S.Controllers[0].Ports = {{0x1C, 0}, {0, 0}, {2, 0}};
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven"}}},
    {"NoPciIo", [](sim::Scenario& S) { S.Controllers[0].WithPciIo = false; }, {{Arrival, "left alone"}}},
    {"NoDevicePath", [](sim::Scenario& S) { S.Controllers[0].WithDevicePath = false; }, {{Arrival, "left alone"}}},
    {"NoSetup", [](sim::Scenario& S) { S.Setup.Present = false; }, {{Port, "treated"}, {Setup, "run ends"}}, 1,
     "nvme0 Setup: GetVariable = Not Found (no such variable) → no feature command, no pad"},
    {"SetupTooLarge", [](sim::Scenario& S) { S.Setup.Size = 3000; }, {{Port, "treated"}, {Setup, "run ends"}}},
    {"FeatureInLine", [](sim::Scenario& S) { S.Controllers[0].Drive.Current = 1; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "in line"}, {PadTokens, "read"}, {PadDrive, "driven"}}},
    {"FeatureSettingTwoNeverEchoes", [](sim::Scenario& S) { S.Setup.Bytes[2439] = 2; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "run ends"}}},
    {"SetFeaturesTimesOut",
     [](sim::Scenario& S) {
       S.Controllers[0].Drive.TimesOut = true;
       // Limits the fault to the second command: Get Features still answers, and the run ends at
       // Set Features.
       S.Controllers[0].Drive.FaultOn = sim::NvmeFaultTarget::SetFeatures;
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "run ends"}}},
    {"GetFeaturesFails",
     [](sim::Scenario& S) {
       S.Controllers[0].Drive.PassThruStatus = EFI_DEVICE_ERROR;
       // Here the first command already fails. The outcome is the same as for a failed Set
       // Features, and no pad line follows in either case.
       S.Controllers[0].Drive.FaultOn = sim::NvmeFaultTarget::GetFeatures;
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "run ends"}}},
    {"OnlyOnePadToken", [](sim::Scenario& S) { S.Tokens[442] = 0; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "not driven"}}},
    {"FeatureSettingZeroDrivesTheClearPadHigh",
     [](sim::Scenario& S) {
       // A FeatureSetting of 0 equals the drive's current value, so nothing is set, and it selects
       // token 442's pad instead of 443's. PadLevelSetting 0 gives level 1 here, as 1 does in the
       // default run, so the level is not a plain copy of that byte.
       S.Setup.Bytes[2439] = 0;
       S.Setup.Bytes[57] = 0;
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "in line"}, {PadTokens, "read"}, {PadDrive, "driven"}},
     4,
     "nvme0 pad 8:0:5 to 1: host-owned; TX lock clear; DW0 0x44000200 → 0x44000201"
     " (GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 1, reset by host deep reset) → driven"},
    {"PadOfAnotherAgent", [](sim::Scenario& S) { S.Pads[1].State.Ownership = 2; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "not driven"}}, 4,
     "nvme0 pad 8:0:6 to 1: owned by another agent (ownership 2) → not driven"},
    {"NoSuchPad", [](sim::Scenario& S) { S.Tokens[443] = 0x08000040; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "not driven"}}, 4,
     "nvme0 pad 8:0:64 to 1: no such pad on this PCH (group 0 has 25 pads) → not driven"},
    {"SetupFromADump", [](sim::Scenario& S) { S.Setup.Dump = "boards/Setup.bin"; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven"}}, 1,
     "nvme0 Setup: GetVariable = Success, 2642 bytes from boards/Setup.bin: FeatureSetting (byte 2439) = 1, "
     "PadLevelSetting (byte 57) = 1"},
    {"RelockFails", [](sim::Scenario& S) { S.Sideband.FailMessages[2] = 1; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven, TX lock left open"}}},
    {"UnlockFailsTheLevelStays", [](sim::Scenario& S) { S.Sideband.FailMessages[1] = 2; },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "not driven"}}, 4,
     "nvme0 pad 8:0:6 to 1: host-owned; TX lock set → unlocked failed (sideband response 2); DW0 0x44000200 → "
     "0x44000201 (GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 1, reset by host deep reset)"
     " (TX state still locked: the level stays 0); TX lock set again (sideband response 0) → not driven"},
    {"SecondControllerLeftAlone",
     [](sim::Scenario& S) {
       // A copy, so the second controller shares the first one's settings except for name, bus and
       // port. Neither token names 0:1B.0, so its only line is a Port line, placed after all five
       // of the first controller.
       sim::ScenarioController Other = S.Controllers[0];
       Other.Name = "other";
       Other.Location.Bus = 2;
       Other.Ports = {{0x1B, 0}};
       S.Controllers.push_back(Other);
     },
     {{Port, "treated"}, {Setup, "read"}, {Feature, "set"}, {PadTokens, "read"}, {PadDrive, "driven"}, {Port, "left alone"}}},
    {"HandleNeverTaken",
     // The LocateHandle of the arrival fails: the instance stays queued.
     [](sim::Scenario& S) { S.FailedCalls = {sim::FailedCall{"LocateHandle", 3, EFI_DEVICE_ERROR}}; },
     {{Arrival, "never taken"}}, 0, "nvme0 (handle#2, 1:00.0, after-start): the driver never took its handle → left alone"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, ExplainTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ExplainCase>& I) { return std::string(I.param.Case); });

}  // namespace
