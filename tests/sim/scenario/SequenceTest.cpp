// SPDX-License-Identifier: Apache-2.0
// The arrival as a sequence of steps between lanes, and the HTML text
// escaping of the report.
#include <gtest/gtest.h>

#include "policy/Entry.h"
#include "sim/scenario/Report.h"
#include "sim/scenario/ScenarioToml.h"
#include "sim/scenario/Sequence.h"

namespace {

using sim::Lane;
using sim::StepKind;

// The parts of a sequence step these tests compare. The entry number is left out, and the
// defaulted comparison lets whole lists be checked with one EXPECT_EQ.
struct Arrow {
  StepKind Kind;
  Lane From, To;
  std::string Label;
  bool Failed = false;
  bool operator==(const Arrow&) const = default;
};

// Found by gtest through the namespace of Arrow, so a failed comparison prints readable steps
// instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const Arrow& A) {
  return Out << sim::StepKindName(A.Kind) << " " << sim::LaneName(A.From) << "->" << sim::LaneName(A.To) << " \""
             << A.Label << "\"" << (A.Failed ? " failed" : "");
}

// The steps of a run, but the firmware calls (their own tests pin them).
std::vector<Arrow> Arrows(const sim::Scenario& S, bool WithCalls = false) {
  // Runs the driver on the scenario and copies its steps in order. Firmware calls are dropped
  // unless WithCalls is set, so a change in the calls does not disturb the tests about the
  // hardware steps.
  const sim::ScenarioResult R = sim::RunScenario(S, &PortPolicyEntry);
  std::vector<Arrow> Out;
  for (const sim::SequenceStep& Step : sim::ArrivalSequence(S, R))
    if (WithCalls || Step.Kind != StepKind::Call)
      Out.push_back(Arrow{Step.Kind, Step.From, Step.To, Step.Label, Step.Failed});
  return Out;
}

// Pins the complete order, as the order is what matters. Pad 6 of group 0 is bit 6 of the lock
// word, 0x00000040: the lock is cleared through the sideband, DW0 goes from 0x44000200 to
// 0x44000201, and the lock word is read again and put back. Each sideband message is followed by
// the lock write it causes.
TEST(ArrivalSequence, TheDefaultArrivalFromInstallationToRelock) {
  const std::vector<Arrow> Expected = {
      {StepKind::Note, Lane::Firmware, Lane::Firmware, "installed: NvmePassThru for nvme0 (after-start)"},
      {StepKind::Note, Lane::Firmware, Lane::Driver, "notify event#1 at TPL_CALLBACK"},
      {StepKind::Treatment, Lane::Firmware, Lane::Firmware, "the driver takes nvme0 (handle#2)"},
      {StepKind::Nvme, Lane::Driver, Lane::NvmeDrive, "Get Features 0xD8"},
      {StepKind::Completion, Lane::NvmeDrive, Lane::Driver, "dw0 0x00000000"},
      {StepKind::Nvme, Lane::Driver, Lane::NvmeDrive, "Set Features 0xD8 = 0x00000001, save"},
      {StepKind::Completion, Lane::NvmeDrive, Lane::Driver, "dw0 0x00000001"},
      {StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity,
       "read 0x6E group 0 pad ownership (pads 0-7) = 0x00000000"},
      {StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, "read 0x6E group 0 TX lock DW 0 = 0x00000040"},
      {StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, "read 0x6E group 0 TX lock DW 0 = 0x00000040"},
      {StepKind::Sideband, Lane::Driver, Lane::P2sb, "gpio-lock-write 0x6E:0x0094 ← 0x00000000"},
      {StepKind::LockWrite, Lane::P2sb, Lane::GpioCommunity, "0x6E group 0 TX lock DW 0 ← 0x00000000"},
      {StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, "read pad 8:0:6 DW0 = 0x44000200"},
      {StepKind::PadWrite, Lane::Driver, Lane::GpioCommunity, "pad 8:0:6 DW0 ← 0x44000201"},
      {StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, "read 0x6E group 0 TX lock DW 0 = 0x00000000"},
      {StepKind::Sideband, Lane::Driver, Lane::P2sb, "gpio-lock-write 0x6E:0x0094 ← 0x00000040"},
      {StepKind::LockWrite, Lane::P2sb, Lane::GpioCommunity, "0x6E group 0 TX lock DW 0 ← 0x00000040"},
  };
  EXPECT_EQ(Arrows(sim::DefaultScenario()), Expected);
}

TEST(ArrivalSequence, CallsSayWhatTheyAreAboutAndOnlyRealFailuresAreMarked) {
  sim::Scenario S = sim::DefaultScenario();
  // Without the variable GetVariable fails, which gives the list one call that has to be marked as
  // failed.
  S.Setup.Present = false;
  std::vector<Arrow> Calls;
  for (const Arrow& A : Arrows(S, true))
    if (A.Kind == StepKind::Call) Calls.push_back(A);
  // All calls go from the driver to the firmware, so only the label and the failure mark differ
  // between the expected entries.
  const auto Call = [](const char* Label, bool Failed = false) {
    return Arrow{StepKind::Call, Lane::Driver, Lane::Firmware, Label, Failed};
  };
  EXPECT_EQ(Calls, (std::vector<Arrow>{
                       Call("LocateHandle(ByRegisterNotify → handle#2)"),
                       Call("HandleProtocol(PciIo)"),
                       Call("GetLocation(0000:01:00.0)"),
                       Call("HandleProtocol(DevicePath)"),
                       Call("LocateProtocol(ConfigDatabase)"),
                       Call("ReadToken8(440 → 0x01)"),
                       Call("ReadToken8(441 → 0x00)"),
                       Call("HandleProtocol(NvmePassThru)"),
                       Call("GetVariable(\"Setup\") = Not Found", true),
                       // The notification's last search finds nothing new: no failure.
                       Call("LocateHandle(ByRegisterNotify) = Not Found"),
                   }));
}

TEST(ArrivalSequence, AFailedMessageAnswersTheDriverInsteadOfWriting) {
  sim::Scenario S = sim::DefaultScenario();
  // The second sideband message, the one that restores the lock, is answered with response 3.
  S.Sideband.FailMessages[2] = 3;
  const std::vector<Arrow> A = Arrows(S);
  // Keeps the index size() - 2 below from wrapping round on a shorter list.
  ASSERT_GE(A.size(), 2u);
  EXPECT_EQ(A[A.size() - 2],
            (Arrow{StepKind::Sideband, Lane::Driver, Lane::P2sb, "gpio-lock-write 0x6E:0x0094 ← 0x00000040", true}));
  // This answer stands where the default arrival ends with a lock write. Both the message and its
  // answer carry the failure mark.
  EXPECT_EQ(A.back(), (Arrow{StepKind::Completion, Lane::P2sb, Lane::Driver, "response 3", true}));
}

TEST(ArrivalSequence, NothingWhenNoControllerIsTaken) {
  sim::Scenario S = sim::DefaultScenario();
  S.Controllers.clear();
  // Asks for the calls as well, so the sequence has to be empty altogether and not merely free of
  // hardware steps.
  EXPECT_TRUE(Arrows(S, true).empty());
}

// The page shows what the terminal shows: the characters text output
// escapes are escaped visibly here too (a raw right-to-left override would
// reverse the heading after a scenario name), then the markup.
// The Board table shows where a controller's device path came from, and
// the path itself.
TEST(ReportBoard, ShowsTheControllersDevicePath) {
  const struct {
    const char* Name;
    const char* Controller;
    const char* Shown;
  } Cases[] = {
      {"ports", "ports = [[0x1C, 0]]", "1:00.0, below PciRoot(0)/1C.0;"},
      {"text", "device_path = \"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)\"",
       "1:00.0, device path given as text: PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0);"},
      {"bytes", "device_path = \"7F FF 04 00\"", "1:00.0, device path given as bytes: 7F FF 04 00;"},
  };
  for (const auto& C : Cases) {
    // The same controller on bus 1 in each case; only the way its device path is given changes.
    const std::string Text = std::string("[[controller]]\nbus = 1\n") + C.Controller + "\n";
    sim::ScenarioError Error;
    const std::optional<sim::Scenario> S = sim::ParseScenario(Text, "board.toml", &Error);
    ASSERT_TRUE(S.has_value()) << C.Name << ": " << Error.Message;
    const sim::ScenarioResult R = sim::RunScenario(*S, &PortPolicyEntry);
    sim::ReportRun Run;
    // The run holds pointers to the scenario and the result, so both have to outlive the
    // rendering.
    Run.Board = &*S;
    Run.Result = &R;
    const std::string Page = sim::RenderReportSection(Run, 0);
    // The expected text is escaped as the page escapes it before it is searched for. Its closing
    // semicolon makes sure that nothing follows the path.
    EXPECT_NE(Page.find(sim::HtmlText(C.Shown)), std::string::npos) << C.Name;
  }
}

TEST(HtmlText, EscapesAsTextOutputThenTheMarkup) {
  const std::string Rlo = "\xE2\x80\xAE";  // NOLINT(misc-misleading-bidirectional): U+202E
  const struct {
    const char* Name;
    std::string In;
    std::string Html;
  } Cases[] = {
      {"markup", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"UTF-8 passes", "pad \xE2\x86\x92 8:0:5", "pad \xE2\x86\x92 8:0:5"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a\\x80b"},
      {"truncated sequence", "\xE2\x86", "\\xe2\\x86"},
      {"overlong form", "\xC0\xAF", "\\xc0\\xaf"},
      {"surrogate in UTF-8", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"NUL and ESC", std::string("x\0y\x1b[2J", 7), "x\\x00y\\x1b[2J"},
      {"tab and line feed", "tab\tand\nnewline", "tab\\tand\\nnewline"},
      {"DEL and NEL", "\x7F\xC2\x85", "\\x7f\\u{0085}"},
      {"right-to-left override before markup", Rlo + "<b>", "\\u{202e}&lt;b&gt;"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
      {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\u{fffe}\\u{ffff}"},
  };
  for (const auto& C : Cases) EXPECT_EQ(sim::HtmlText(C.In), C.Html) << C.Name;
}

}  // namespace
