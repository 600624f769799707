// SPDX-License-Identifier: Apache-2.0
// What portpolicy-sim makes of a run for people and machines: the decision
// lines (ExplainRun), the HTML report (RenderHtmlReport, RenderReportPage)
// and the JUnit file (JUnitXml).
//
// Input: the text of a scenario file; after a line "#=board=" the text of
// the board file its board key names; after a line "#=run=" the rest of
// what a run record holds, one line each: the scenario file's name, the
// driver, the tool's version, what the run printed on standard output and
// on standard error, the exit status (a number), then faults. In those
// lines a byte 0x01 stands for a line feed. Setup dumps are never found.
//
// The scenario is parsed; one that parses is run on the driver when it is
// cheap to run (as scenario_fuzz does). Checked:
// - decision lines: each names a controller of the scenario and its handle,
//   and starts with the controller's name; a controller's lines follow the
//   order of a treatment (arrival or port first, then Setup, feature, pad
//   tokens, pad drive, each once), "run ends" closes the treatment, and a
//   controller never taken has the one line that says so;
// - the page: well-formed UTF-8; every element closed in order (the void
//   element meta aside, SVG's self-closed ones allowed); every attribute
//   value quoted; no raw markup character in text or attribute values and
//   no character reference but those of & < > " '; no code point that the
//   escaping rule escapes, in text or attribute values (line feeds only
//   between elements); the run's section carries the scenario's name as
//   the escaping rule writes it, and its heading says "NOT met" exactly
//   when an expectation failed or the run had a fault;
// - the JUnit file: pugixml parses it; the counts of tests, failures and
//   errors are those of its elements; every text comes back exactly as
//   XmlText makes it (file, scenario, message, standard output and error),
//   so that nothing is lost to line-end normalisation; no character XML
//   cannot carry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "policy/Entry.h"
#include "sim/scenario/Explain.h"
#include "sim/scenario/Report.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"
#include "text/Escape.h"
#include "tools/JUnitXml.h"
#include "tools/SimRuns.h"

namespace {

// ---- the page ----------------------------------------------------------------

bool NameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == ':';
}

// Text or an attribute value of the page: references only of the markup
// characters, no raw markup character, nothing the rule escapes (a line
// feed only in text that is nothing but blanks, between elements).
void CheckPageText(std::string_view Text, bool Attribute) {
  bool Blank = true;
  for (char C : Text) Blank = Blank && (C == ' ' || C == '\n');
  fuzzsupport::CheckEscapedForPeople(fuzzsupport::ReadHtmlText(Text, Attribute), Blank && !Attribute);
}

void CheckPage(const std::string& Page) {
  FUZZ_CHECK(fuzzsupport::DecodeUtf8(Page).has_value());
  const std::string_view P(Page);
  std::vector<std::string_view> Open;
  size_t i = 0;
  constexpr std::string_view Doctype = "<!DOCTYPE html>";
  FUZZ_CHECK(P.substr(0, Doctype.size()) == Doctype);
  i = Doctype.size();
  while (i < P.size()) {
    if (P[i] != '<') {
      const size_t End = std::min(P.find('<', i), P.size());
      CheckPageText(P.substr(i, End - i), false);
      i = End;
      continue;
    }
    if (P.substr(i, 2) == "</") {
      size_t End = i + 2;
      while (End < P.size() && NameChar(P[End])) ++End;
      FUZZ_CHECK(End < P.size() && P[End] == '>');
      FUZZ_CHECK(!Open.empty() && Open.back() == P.substr(i + 2, End - i - 2));
      Open.pop_back();
      i = End + 1;
      continue;
    }
    size_t At = i + 1;
    while (At < P.size() && NameChar(P[At])) ++At;
    const std::string_view Name = P.substr(i + 1, At - i - 1);
    FUZZ_CHECK(!Name.empty());
    bool SelfClosed = false;
    for (;;) {
      FUZZ_CHECK(At < P.size());
      if (P[At] == ' ') {
        ++At;
        continue;
      }
      if (P.substr(At, 2) == "/>") {
        SelfClosed = true;
        At += 2;
        break;
      }
      if (P[At] == '>') {
        ++At;
        break;
      }
      const size_t NameStart = At;
      while (At < P.size() && NameChar(P[At])) ++At;
      FUZZ_CHECK(At > NameStart && P.substr(At, 2) == "=\"");
      const size_t Value = At + 2;
      const size_t Close = P.find('"', Value);
      FUZZ_CHECK(Close != std::string_view::npos);
      CheckPageText(P.substr(Value, Close - Value), true);
      At = Close + 1;
    }
    i = At;
    if (Name == "style") {
      const size_t End = P.find("</style>", i);
      FUZZ_CHECK(End != std::string_view::npos);
      FUZZ_CHECK(P.substr(i, End - i).find('<') == std::string_view::npos);
      i = End + 8;
    } else if (Name != "meta" && !SelfClosed) {
      Open.push_back(Name);
    }
  }
  FUZZ_CHECK(Open.empty());
}

// ---- the decision lines -------------------------------------------------------

void CheckDecisions(const sim::Scenario& S, const sim::ScenarioResult& R, const std::vector<sim::Decision>& Ds) {
  std::vector<int> Last(S.Controllers.size(), -1);
  std::vector<bool> Ended(S.Controllers.size(), false), Never(S.Controllers.size(), false);
  std::vector<size_t> Lines(S.Controllers.size(), 0);
  for (const sim::Decision& D : Ds) {
    size_t C = 0;
    while (C < S.Controllers.size() && !(S.Controllers[C].Name == D.Controller && R.Drives[C].Handle == D.Handle)) ++C;
    FUZZ_CHECK(C < S.Controllers.size());
    FUZZ_CHECK(D.Text.rfind(D.Controller + " ", 0) == 0);
    ++Lines[C];
    if (D.Outcome == "never taken") {
      FUZZ_CHECK(D.Topic == sim::DecisionTopic::Arrival);
      Never[C] = true;
      continue;
    }
    // A treatment starts with its arrival or its port; a second treatment
    // of the same controller (the handle taken again) starts over.
    if (D.Topic == sim::DecisionTopic::Arrival || D.Topic == sim::DecisionTopic::Port) Ended[C] = false, Last[C] = -1;
    FUZZ_CHECK(!Ended[C]);
    FUZZ_CHECK(int(D.Topic) > Last[C]);
    Last[C] = int(D.Topic);
    if (D.Outcome == "run ends") Ended[C] = true;
  }
  for (size_t C = 0; C < S.Controllers.size(); ++C)
    if (Never[C]) FUZZ_CHECK(Lines[C] == 1);
}

// ---- the JUnit file -------------------------------------------------------------

size_t Count(pugi::xml_node Node, const char* Name) {
  size_t N = 0;
  for (pugi::xml_node Child : Node.children()) N += (std::string_view(Child.name()) == Name) + Count(Child, Name);
  return N;
}

void CheckJUnit(const std::vector<simtool::RunRecord>& Runs) {
  const std::string Xml = simtool::JUnitXml(Runs);
  const std::optional<std::u32string> Points = fuzzsupport::DecodeUtf8(Xml);
  FUZZ_CHECK(Points.has_value());
  for (char32_t C : *Points) FUZZ_CHECK(!textescape::XmlCannotCarry(C));
  pugi::xml_document Doc;
  // As a conforming reader does: line ends normalised, attribute blanks
  // normalised, element text that is only blanks kept.
  const pugi::xml_parse_result Parsed =
      Doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  FUZZ_CHECK(Parsed);
  const pugi::xml_node Suites = Doc.child("testsuites");
  FUZZ_CHECK(Suites);
  FUZZ_CHECK(Suites.attribute("tests").as_ullong() == Count(Suites, "testcase"));
  FUZZ_CHECK(Suites.attribute("failures").as_ullong() == Count(Suites, "failure"));
  FUZZ_CHECK(Suites.attribute("errors").as_ullong() == Count(Suites, "error"));
  size_t i = 0;
  for (pugi::xml_node Suite : Suites.children("testsuite")) {
    FUZZ_CHECK(i < Runs.size());
    const simtool::RunRecord& R = Runs[i++];
    const auto Exact = [](const char* Got, const std::string& Want) {
      FUZZ_CHECK(std::string(Got) == textescape::XmlText(Want));
    };
    Exact(Suite.attribute("name").value(), R.File.empty() ? std::string("default") : R.File);
    FUZZ_CHECK(Suite.attribute("tests").as_ullong() == Count(Suite, "testcase"));
    if (R.HasScenario) Exact(Suite.child("properties").child("property").attribute("value").value(), R.Scenario);
    Exact(Suite.child("system-out").text().get(), R.Out);
    if (!R.Err.empty()) Exact(Suite.child("system-err").text().get(), R.Err);
    if (pugi::xml_node Error = Suite.child("testcase").child("error"))
      Exact(Error.attribute("message").value(), simtool::ResultText(R));
    for (pugi::xml_node Case : Suite.children("testcase"))
      if (!R.File.empty()) Exact(Case.attribute("file").value(), R.File);
  }
  FUZZ_CHECK(i == Runs.size());
}

std::vector<std::string> RunLines(std::string_view Text) {
  std::vector<std::string> Out(1);
  for (char C : Text) {
    if (C == '\n')
      Out.emplace_back();
    else
      Out.back() += C == '\x01' ? '\n' : C;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  std::vector<std::string> Run(6);
  constexpr std::string_view RunSeparator = "\n#=run=\n";
  if (const size_t Cut = Input.find(RunSeparator); Cut != std::string_view::npos) {
    Run = RunLines(Input.substr(Cut + RunSeparator.size()));
    Run.resize(std::max<size_t>(Run.size(), 6));
    Input = Input.substr(0, Cut);
  }
  constexpr std::string_view BoardSeparator = "\n#=board=\n";
  const size_t Cut = Input.find(BoardSeparator);
  std::optional<std::string> Board;
  if (Cut != std::string_view::npos) Board.emplace(Input.substr(Cut + BoardSeparator.size()));
  sim::ScenarioReadOptions Options;
  Options.ReadBoard = [&](const std::string&, std::string* Why) {
    if (!Board) *Why = "this input has no board";
    return Board;
  };
  Options.ReadData = [](const std::string&, uint64_t, std::string* Why) -> std::optional<std::string> {
    *Why = "cannot be read: No such file or directory";
    return std::nullopt;
  };

  simtool::RunRecord Record;
  Record.File = Run[0];
  Record.Out = Run[3];
  Record.Err = Run[4];
  Record.Faults.assign(Run.begin() + 6, Run.end());
  Record.Seconds = double(Size % 1000) / 8;
  sim::ScenarioError Error;
  const std::optional<sim::Scenario> S = sim::ParseScenario(Input.substr(0, Cut), "fuzz.toml", &Error, Options);
  std::vector<sim::ReportOverviewRow> Overview(1);
  Overview[0].File = Record.File;
  if (!S) {
    Record.Error = Error.Message;
    Record.Status = simtool::ExitBadScenario;
    Overview[0].Result = simtool::ResultText(Record);
    Overview[0].Verdict = "error";
    CheckPage(sim::RenderReportPage(Overview, {}, Run[2]));
    CheckJUnit({Record});
    return 0;
  }
  Record.HasScenario = true;
  Record.Scenario = S->Name;
  const bool Cheap =
      S->Sideband.BusyBeforeStart <= 64 && S->Sideband.BusyAfterStart <= 64 && S->Controllers.size() <= 8;
  if (!Cheap) {
    // A run that was stopped, with the status the input names.
    Record.Status = std::atoi(Run[5].c_str());
    Record.Error = Run[1];
    CheckJUnit({Record});
    return 0;
  }
  const sim::ScenarioResult R = sim::RunScenario(*S, &PortPolicyEntry);
  const std::vector<sim::Decision> Decisions = sim::ExplainRun(*S, R);
  CheckDecisions(*S, R, Decisions);

  sim::ReportRun Report;
  Report.File = Record.File;
  Report.Driver = Run[1];
  Report.Board = &*S;
  Report.Result = &R;
  Report.Decisions = Decisions;
  Report.Differences = sim::CheckExpectations(*S, R);
  Report.Faults = Record.Faults;
  const std::string Page = sim::RenderHtmlReport({Report}, Run[2]);
  CheckPage(Page);
  const std::string Name = textescape::HtmlText(S->Name);
  FUZZ_CHECK(Page.find("data-scenario=\"" + Name + "\"") != std::string::npos);
  const bool Failed = !Report.Differences.empty() || !Report.Faults.empty();
  FUZZ_CHECK(Page.find("<h2>" + Name + (Failed ? "<span class=\"verdict unmet\">NOT met" : "<span class=\"verdict ")) !=
             std::string::npos);
  // The same run in a page of two, with its overview.
  Overview[0].Scenario = S->Name;
  Overview[0].Anchor = sim::ReportSectionId(0);
  Overview[0].Verdict = Failed ? "unmet" : "met";
  Overview.push_back({Run[1], Run[3], Run[4], "error", ""});
  CheckPage(sim::RenderReportPage(Overview, {sim::RenderReportSection(Report, 0)}, Run[2]));

  Record.Checks = sim::EvaluateExpectations(*S, R);
  Record.Status = Failed ? simtool::ExitNotMet : simtool::ExitMet;
  simtool::RunRecord Invalid;
  Invalid.File = Run[1];
  Invalid.Status = simtool::ExitBadScenario;
  Invalid.Error = Run[2];
  CheckJUnit({Record, Invalid});
  return 0;
}
