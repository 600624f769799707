// SPDX-License-Identifier: Apache-2.0
// The sequence diagram's layout: for every example scenario, runs made to
// stretch it (long and wide names, many controllers) and step lists made by
// hand, no label's box covers a lifeline other than its arrow's own ends, a
// label stays between its arrow's ends or beside its note's lifeline, what
// is wrapped or cut keeps its text, and every band of a controller ends with
// its outcome in the words of its decision lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "policy/Entry.h"
#include "sim/scenario/Explain.h"
#include "sim/scenario/ScenarioToml.h"
#include "sim/scenario/Sequence.h"
#include "sim/scenario/SequenceLayout.h"
#include "text/Escape.h"

namespace {

namespace fs = std::filesystem;
using sim::Lane;
using sim::LaneName;
using sim::LayoutBox;
using sim::StepKind;
namespace layout = sim::sequence_layout;

// Gives a box as its x range and then its y range, so that a failure message can be read against
// the lifeline positions printed beside it.
std::string Where(const LayoutBox& B) {
  return "[" + std::to_string(B.Left) + ", " + std::to_string(B.Right) + "] x [" + std::to_string(B.Top) + ", " +
         std::to_string(B.Bottom) + "]";
}

// Whether the label's lines, joined again at their breaks, are its text.
bool Rejoins(const sim::LaidText& T) {
  // What is still to be matched of the full text. Lines are taken off its front in order, so a
  // line that is missing, changed or out of order fails at once.
  std::string Rest = T.Full;
  for (size_t i = 0; i < T.Lines.size(); ++i) {
    if (!Rest.starts_with(T.Lines[i])) return false;
    Rest.erase(0, T.Lines[i].size());
    // The space at a break is drawn on neither line: "word0 word1" laid as "word0" and "word1"
    // still rejoins. It is optional because an unbroken name is split in mid-word, and it is not
    // skipped after the last line, so text lost at the end still shows.
    if (i + 1 < T.Lines.size() && Rest.starts_with(" ")) Rest.erase(0, 1);
  }
  return Rest.empty();
}

// Everything wrong with the layout of Steps, a line each, naming the step.
std::vector<std::string> Problems(const std::vector<sim::SequenceStep>& Steps, const std::vector<sim::Decision>& Ds) {
  // Collects messages instead of asserting, so that one run shows every problem and each caller
  // can add its own context, such as the example's path.
  const sim::SequenceLayout L = sim::LayOutSequence(Steps, Ds);
  std::vector<std::string> Out;
  // The checks below look up Steps through the index each laid step carries, and callers go on to
  // read the first laid step; with a wrong count they would say nothing useful.
  if (L.Steps.size() != Steps.size())
    return {"laid out " + std::to_string(L.Steps.size()) + " steps of " + std::to_string(Steps.size())};
  for (unsigned Lane = 1; Lane < sim::LaneCount; ++Lane)
    if (L.LaneX[Lane] - L.LaneX[Lane - 1] < layout::MinGap) Out.push_back("lanes too close at " + std::to_string(Lane));
  // Title boxes are centred on their lifelines, so the first and the last lane need half a box
  // width of room beyond them.
  if (L.LaneX[0] - L.LaneBoxWidth / 2 < 0 || L.LaneX[sim::LaneCount - 1] + L.LaneBoxWidth / 2 > L.Width)
    Out.push_back("a lane title box outside the diagram");
  int Bottom = 40;  // below the lane titles
  for (const sim::LaidStep& S : L.Steps) {
    const sim::SequenceStep& Step = Steps[S.Step];
    const std::string Name =
        "step " + std::to_string(S.Step) + " (" + sim::StepKindName(Step.Kind) + " \"" + Step.Label + "\")";
    // A band is measured by its whole shape, any other step by its label's box; the order and
    // bounds checks that follow use whichever applies.
    const LayoutBox& B = Step.Kind == StepKind::Treatment ? S.Shape : S.Label.Box;
    if (B.Top < Bottom) Out.push_back(Name + ": starts above the step before it ends");
    // An arrow's line may lie below its label, so the next step has to start under the lower of
    // the two.
    Bottom = std::max(B.Bottom, S.Y);
    if (B.Left < 0 || B.Right > L.Width || B.Bottom > L.Height) Out.push_back(Name + ": outside the diagram");
    // The full text is kept in its escaped form, the same form the lines are drawn in. Comparing
    // with the raw label would fail for names with control characters.
    if (S.Label.Full != textescape::EscapeBytes(Step.Label)) Out.push_back(Name + ": the tooltip is not the label");
    if (S.Label.Lines.empty() || int(S.Label.Lines.size()) > layout::MaxLines)
      Out.push_back(Name + ": " + std::to_string(S.Label.Lines.size()) + " lines");
    // A cut label has lost text and can only be checked for its closing ellipsis; one that is not
    // cut has to rejoin completely.
    if (S.Label.Cut ? !S.Label.Lines.back().ends_with("\u2026") : !Rejoins(S.Label))
      Out.push_back(Name + ": the lines drawn are not the label");
    if (Step.Kind == StepKind::Treatment) {
      // The band covers every lifeline; its title and outcome lie inside it,
      // apart, the outcome at its right end.
      if (B.Left > L.LaneX[0] - L.LaneBoxWidth / 2 || B.Right < L.LaneX[sim::LaneCount - 1] + L.LaneBoxWidth / 2)
        Out.push_back(Name + ": the band does not span the lanes");
      const std::string Outcome = sim::TreatmentOutcome(Ds, Step.Entry);
      // A hand-made band comes with no decisions to take an outcome from, so this is not reported
      // here. The tests on real runs require the outcome to be there.
      if (Outcome.empty()) continue;
      const LayoutBox& O = S.Outcome.Box;
      if (S.Outcome.Lines.empty() || S.Outcome.Full != textescape::EscapeBytes(Outcome))
        Out.push_back(Name + ": no outcome \"" + Outcome + "\"");
      else if (O.Left < B.Left || O.Right > B.Right || O.Top < B.Top || O.Bottom > B.Bottom)
        Out.push_back(Name + ": the outcome " + Where(O) + " is outside the band " + Where(B));
      else if (B.Right - O.Right > 2 * layout::Clearance + 16)
        Out.push_back(Name + ": the outcome " + Where(O) + " is not at the band's end " + Where(B));
      const LayoutBox& T = S.Label.Box;
      // Two boxes overlap only if both their x and their y ranges do. The comparisons are strict,
      // so a title ending at x 200 and an outcome starting at x 200 are accepted.
      if (O.Left < T.Right && T.Left < O.Right && O.Top < T.Bottom && T.Top < O.Bottom)
        Out.push_back(Name + ": the outcome " + Where(O) + " runs into the title " + Where(T));
      // A band is meant to lie across the lifelines, so the checks below, which keep labels off
      // them, do not apply to it.
      continue;
    }
    for (unsigned Lane = 0; Lane < sim::LaneCount; ++Lane) {
      // Only a step between two different lanes has ends of its own. A note with From equal to To
      // has none, so its box has to keep clear of its own lifeline as well.
      const bool OwnEnd = Step.From != Step.To && (Lane == unsigned(Step.From) || Lane == unsigned(Step.To));
      const int X = L.LaneX[Lane];
      // Both edges count as covered: a box ending at x 200 is reported for a lifeline at x 200.
      // The loop variable hides the type Lane, hence sim::Lane in the message.
      if (!OwnEnd && B.Left <= X && X <= B.Right)
        Out.push_back(Name + ": its box " + Where(B) + " covers the " + LaneName(sim::Lane(Lane)) + " lifeline at x " +
                      std::to_string(X));
    }
    if (Step.From != Step.To) {
      // Arrows run in both directions, so the ends are put in order before the label is held
      // between them.
      const int Low = std::min(S.FromX, S.ToX), High = std::max(S.FromX, S.ToX);
      if (S.FromX != L.LaneX[unsigned(Step.From)] || S.ToX != L.LaneX[unsigned(Step.To)])
        Out.push_back(Name + ": the arrow does not join its lanes");
      if (B.Left < Low || B.Right > High) Out.push_back(Name + ": its box " + Where(B) + " leaves its arrow");
      if (B.Bottom > S.Y) Out.push_back(Name + ": the label runs into its arrow");
    }
    // The checks above look at boxes alone. They say something about the drawn text only if each
    // line, by the layout's own width estimate, fits into its box.
    for (const std::string& Line : S.Label.Lines)
      if (sim::EstimatedTextWidth(Line) > B.Right - B.Left)
        Out.push_back(Name + ": the line \"" + Line + "\" is wider than its box " + Where(B));
  }
  return Out;
}

// Each line starts with a line break and an indent, so the list stands below the text gtest prints
// before it.
std::string Joined(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& L : Lines) Out += "\n  " + L;
  return Out;
}

// The steps and decisions of one run. An outcome is looked up in the decisions by a step's Entry,
// so the two must never be mixed between runs.
struct RunSteps {
  std::vector<sim::SequenceStep> Steps;
  std::vector<sim::Decision> Decisions;
};

// Runs the driver's entry point once and derives both lists from that single result, which keeps
// their entries in agreement.
RunSteps RunOf(const sim::Scenario& S) {
  const sim::ScenarioResult R = sim::RunScenario(S, &PortPolicyEntry);
  return {sim::ArrivalSequence(S, R), sim::ExplainRun(S, R)};
}

// Adds one for each treatment step, the comparison counting as 0 or 1.
size_t Bands(const RunSteps& R) {
  size_t N = 0;
  for (const sim::SequenceStep& S : R.Steps) N += S.Kind == StepKind::Treatment;
  return N;
}

// Every example scenario: each band a controller, so each with an outcome.
TEST(SequenceLayout, EveryExampleKeepsLabelsOffOtherLifelines) {
  // Guards against a loop that checks nothing: with an empty or wrong examples directory the test
  // would otherwise pass.
  size_t Files = 0;
  for (const fs::directory_entry& E : fs::directory_iterator(PORTPOLICY_EXAMPLES_DIR)) {
    if (E.path().extension() != ".toml") continue;
    ++Files;
    sim::ScenarioError Error;
    const std::optional<sim::Scenario> S = sim::LoadScenarioFile(E.path().string(), &Error);
    // Has to stop the test, since the scenario is dereferenced on the next line.
    ASSERT_TRUE(S.has_value()) << Error.Message;
    const RunSteps R = RunOf(*S);
    EXPECT_GT(Bands(R), 0u) << E.path();
    EXPECT_EQ(Problems(R.Steps, R.Decisions), std::vector<std::string>{}) << E.path();
    // Problems passes over a band without an outcome, so its presence is required here.
    for (const sim::SequenceStep& Step : R.Steps) {
      if (Step.Kind != StepKind::Treatment) continue;
      EXPECT_NE(sim::TreatmentOutcome(R.Decisions, Step.Entry), "") << E.path() << ": " << Step.Label;
    }
  }
  EXPECT_GT(Files, 5u);
}

// One change to a copy of the built-in scenario. Case becomes part of the gtest name, so it may
// hold only letters, digits and underscores and must be unique in its table.
struct StretchCase {
  const char* Case;
  std::function<void(sim::Scenario&)> Change;
};

// Runs of the built-in scenario with what makes labels long or many.
class SequenceLayoutStretched : public testing::TestWithParam<StretchCase> {};

TEST_P(SequenceLayoutStretched, KeepsLabelsOffOtherLifelines) {
  sim::Scenario S = sim::DefaultScenario();
  GetParam().Change(S);
  const RunSteps R = RunOf(S);
  // Every controller must still be taken by the driver, forty of them giving forty bands. A change
  // that kept the driver from running would leave little to lay out and let the checks pass for
  // nothing.
  ASSERT_EQ(Bands(R), S.Controllers.size());
  const std::vector<std::string> Found = Problems(R.Steps, R.Decisions);
  EXPECT_TRUE(Found.empty()) << Joined(Found);
  for (const sim::SequenceStep& Step : R.Steps) {
    if (Step.Kind != StepKind::Treatment) continue;
    EXPECT_NE(sim::TreatmentOutcome(R.Decisions, Step.Entry), "") << Step.Label;
  }
}

// Replaces the controllers with N copies of the first, named nvme0 onwards on buses 1 to N. The
// bus is a single byte, so N must stay at or below 255 for the buses to differ.
void Controllers(sim::Scenario& S, size_t N) {
  // A copy and not a reference, because the list it comes from is cleared next.
  const sim::ScenarioController First = S.Controllers[0];
  S.Controllers.clear();
  for (size_t i = 0; i < N; ++i) {
    sim::ScenarioController C = First;
    C.Name = "nvme" + std::to_string(i);
    C.Location.Bus = uint8_t(i + 1);
    // The built-in controller arrives after the driver's start; the copies are all present before
    // it.
    C.Installed = sim::Arrival::BeforeStart;
    S.Controllers.push_back(C);
  }
}

// Most rows stretch the controller's name, which the band's title carries, and two raise the
// number of steps. NotDriven lengthens the outcome instead: the same token value gives the long
// "no such pad" text in the table of outcomes below.
const StretchCase Stretched[] = {
    {"LongName", [](sim::Scenario& S) { S.Controllers[0].Name = std::string(150, 'n') + " with spaces in it"; }},
    {"LongNameWithoutSpaces", [](sim::Scenario& S) { S.Controllers[0].Name = std::string(400, 'n'); }},
    {"WideCharacters",
     [](sim::Scenario& S) {
       std::string Name;
       // Thirty characters of three bytes each make 90 bytes but 60 columns, so neither a count of
       // bytes nor one of characters gives the width.
       for (int i = 0; i < 30; ++i) Name += "\xe6\xa9\x9f";  // U+6A5F, two columns wide
       S.Controllers[0].Name = Name;
     }},
    // NOLINTNEXTLINE(misc-misleading-bidirectional): U+202E, which the page shows escaped
    {"EscapedCharacters", [](sim::Scenario& S) { S.Controllers[0].Name = std::string(20, '\x1b') + "\xe2\x80\xae"; }},
    {"TwelveControllers", [](sim::Scenario& S) { Controllers(S, 12); }},
    {"FortyControllers", [](sim::Scenario& S) { Controllers(S, 40); }},
    {"NotDriven", [](sim::Scenario& S) { S.Tokens[443] = 0x08000040; }},
};

INSTANTIATE_TEST_SUITE_P(Runs, SequenceLayoutStretched, testing::ValuesIn(Stretched),
                         [](const testing::TestParamInfo<StretchCase>& I) { return std::string(I.param.Case); });

// Step lists made by hand, with labels no run makes today.
struct StepsCase {
  const char* Case;
  std::vector<sim::SequenceStep> Steps;
  size_t Lines;  // of the first step's label
  // Lines and Cut are compared for the first step alone; the steps after it are held to the
  // general checks in Problems.
  bool Cut;
};

sim::SequenceStep Step(StepKind Kind, Lane From, Lane To, std::string Label) {
  // Hand-made steps are all marked as not failed and belong to entry 0.
  return sim::SequenceStep{Kind, From, To, std::move(Label), false, 0};
}

// Words of five characters, the digit wrapping after word9, joined by single spaces. N words are
// therefore 6N - 1 characters: 47 for 8, 89 for 15 and 1199 for 200.
std::string Words(size_t N) {
  std::string Out;
  for (size_t i = 0; i < N; ++i) Out += (i ? " " : "") + std::string("word") + std::to_string(i % 10);
  return Out;
}

class SequenceLayoutSteps : public testing::TestWithParam<StepsCase> {};

TEST_P(SequenceLayoutSteps, KeepsLabelsOffOtherLifelines) {
  const StepsCase& C = GetParam();
  const std::vector<std::string> Found = Problems(C.Steps, {});
  EXPECT_TRUE(Found.empty()) << Joined(Found);
  // Problems keeps its layout to itself, so the steps are laid out again here. Every case needs at
  // least one step, as the first is read without a check.
  const sim::SequenceLayout L = sim::LayOutSequence(C.Steps, {});
  EXPECT_EQ(L.Steps[0].Label.Lines.size(), C.Lines) << Joined(L.Steps[0].Label.Lines);
  EXPECT_EQ(L.Steps[0].Label.Cut, C.Cut);
  // Room for the LaneCount - 1 gaps between lanes and one more at either side, each at most
  // MaxGap. Long labels have to be wrapped or cut, not answered with an ever wider diagram.
  EXPECT_LE(L.Width, int(sim::LaneCount + 1) * layout::MaxGap) << "the diagram grows without bound";
}

// The line counts depend on the label and on the distance between its lanes. Changing the gap
// limits, the width estimate or the word length can move a case from one line to two, so check
// these numbers together.
const StepsCase HandMade[] = {
    {"ShortArrowPassingTwoLifelines", {Step(StepKind::PadWrite, Lane::Driver, Lane::GpioCommunity, "pad")}, 1, false},
    {"LeftwardsPassingOne", {Step(StepKind::Completion, Lane::P2sb, Lane::Driver, Words(8))}, 1, false},
    {"WrappedOverTwoLines", {Step(StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, Words(15))}, 2, false},
    {"CutAfterThreeLines", {Step(StepKind::Call, Lane::Driver, Lane::Firmware, Words(200))}, 3, true},
    {"NoSpaceToBreakAt", {Step(StepKind::Nvme, Lane::Driver, Lane::NvmeDrive, std::string(300, 'x'))}, 3, true},
    {"NoteOnTheLastLaneStandsLeftOfIt",
     {Step(StepKind::Note, Lane::GpioCommunity, Lane::GpioCommunity, "a note of some length")},
     1,
     false},
    {"LongNoteOnTheDriver", {Step(StepKind::Note, Lane::Driver, Lane::Driver, Words(20))}, 2, false},
    {"ArrowsOfEveryPairInOneDiagram",
     {
         Step(StepKind::Sideband, Lane::Driver, Lane::P2sb, Words(9)),
         Step(StepKind::Call, Lane::Driver, Lane::Firmware, Words(7)),
         Step(StepKind::Nvme, Lane::Driver, Lane::NvmeDrive, Words(6)),
         Step(StepKind::LockWrite, Lane::P2sb, Lane::GpioCommunity, Words(8)),
         Step(StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, Words(11)),
         Step(StepKind::Note, Lane::Firmware, Lane::Driver, Words(5)),
         Step(StepKind::Note, Lane::Firmware, Lane::Firmware, Words(9)),
         Step(StepKind::Treatment, Lane::Firmware, Lane::Firmware, Words(60)),
     },
     1,
     false},
};

INSTANTIATE_TEST_SUITE_P(Made, SequenceLayoutSteps, testing::ValuesIn(HandMade),
                         [](const testing::TestParamInfo<StepsCase>& I) { return std::string(I.param.Case); });

// The outcome at the end of a band: the words after the arrow of the
// treatment's last decision line, and the reason before it where the line
// gives one on its own.
struct OutcomeCase {
  const char* Case;
  std::function<void(sim::Scenario&)> Change;
  std::vector<std::string> Outcomes;  // one a band
};

class BandOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(BandOutcome, InTheWordsOfTheDecisionLines) {
  sim::Scenario S = sim::DefaultScenario();
  GetParam().Change(S);
  const RunSteps R = RunOf(S);
  const sim::SequenceLayout L = sim::LayOutSequence(R.Steps, R.Decisions);
  std::vector<std::string> Shown;
  // Reads the outcome's full text and not its drawn lines, so that wrapping does not matter here.
  // Comparing the whole list also fixes the number of bands and their order.
  for (const sim::LaidStep& Laid : L.Steps)
    if (R.Steps[Laid.Step].Kind == StepKind::Treatment) Shown.push_back(Laid.Outcome.Full);
  EXPECT_EQ(Shown, GetParam().Outcomes);
}

// Each row alters one condition and expects the reason the decision line gives. The key in
// FailMessages counts sideband messages from 1: the first opens the TX lock and the second closes
// it again, so failing the first leaves the pad undriven while failing the second leaves it driven
// with the lock open.
const OutcomeCase Outcomes[] = {
    {"Driven", [](sim::Scenario&) {}, {"driven"}},
    {"LeftAlone", [](sim::Scenario& S) { S.Tokens[440] = 2; }, {"left alone"}},
    {"NoPciIo", [](sim::Scenario& S) { S.Controllers[0].WithPciIo = false; }, {"left alone"}},
    {"NoSuchPad",
     [](sim::Scenario& S) { S.Tokens[443] = 0x08000040; },
     {"not driven: no such pad on this PCH (group 0 has 25 pads)"}},
    {"PadOfAnotherAgent",
     [](sim::Scenario& S) { S.Pads[1].State.Ownership = 2; },
     {"not driven: owned by another agent (ownership 2)"}},
    // The line lists several steps: the outcome alone.
    {"UnlockFailsTheLevelStays", [](sim::Scenario& S) { S.Sideband.FailMessages[1] = 2; }, {"not driven"}},
    {"RelockFails", [](sim::Scenario& S) { S.Sideband.FailMessages[2] = 1; }, {"driven, TX lock left open"}},
    {"OnlyOnePadToken",
     [](sim::Scenario& S) { S.Tokens[442] = 0; },
     {"no pad driven (both tokens must name a pad): 442 = 0 (none), 443 = 8:0:6"}},
    {"NoSetup",
     [](sim::Scenario& S) { S.Setup.Present = false; },
     {"no feature command, no pad: GetVariable = Not Found (no such variable)"}},
    {"SetFeaturesTimesOut",
     [](sim::Scenario& S) {
       S.Controllers[0].Drive.TimesOut = true;
       // Aims the time-out at Set Features, the command the expected outcome names.
       S.Controllers[0].Drive.FaultOn = sim::NvmeFaultTarget::SetFeatures;
     },
     {"run ends: Set Features 0x00000001 with save = Time out"}},
    {"EachTreatmentItsOwn",
     [](sim::Scenario& S) {
       // A second controller that differs in name, bus and port. Only the first is driven, which
       // shows that each band gets the outcome of its own treatment and not that of the last one.
       sim::ScenarioController Other = S.Controllers[0];
       Other.Name = "other";
       Other.Location.Bus = 2;
       Other.Ports = {{0x1B, 0}};
       S.Controllers.push_back(Other);
     },
     {"driven", "left alone"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, BandOutcome, testing::ValuesIn(Outcomes),
                         [](const testing::TestParamInfo<OutcomeCase>& I) { return std::string(I.param.Case); });

}  // namespace
