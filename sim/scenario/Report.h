// SPDX-License-Identifier: Apache-2.0
// The HTML report of one or more runs (portpolicy-sim --report FILE.html):
// one self-contained page, no scripts, fonts or anything fetched. For each
// run: the board, the decision lines, a sequence diagram of the arrival
// drawn as inline SVG, the named register accesses, the end state, the
// firmware rules (from the run's FirmwareRulesUse, as the "firmware rules"
// line) and the expectations, all made from the scenario and the typed
// trace.
//
// The page marks what tests look for: each run is a <section class="run"
// id="run-N" data-scenario="NAME">; a page of several runs starts with a
// <table class="overview"> whose rows link to the sections; the diagram is
// <svg class="sequence"> with one <g class="lane" data-lane="driver"> per
// lane and one <g class="step" data-kind="nvme" data-from="driver"
// data-to="nvme"> per arrow (kinds and lanes as StepKindName and LaneName
// give them); the firmware rules are <table class="firmware-rules"> with a
// row per service called.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/Explain.h"
#include "sim/scenario/Scenario.h"

namespace sim {

struct ReportRun {
  std::string File;    // the scenario file, empty for the built-in default
  std::string Driver;  // what ran: "the driver built into portpolicy-sim", an image's path
  std::string Limits;  // the run's bounds, "bounds: 30 s, ..."; empty: not shown
  const Scenario* Board = nullptr;
  const ScenarioResult* Result = nullptr;
  std::vector<Decision> Decisions;
  std::vector<std::string> Differences;  // expectations not met
  std::vector<std::string> Faults;       // what else failed the run
  std::vector<std::string> Warnings;     // what the run went on despite (sim/scenario/Warnings.h)
};

// A page of the runs' sections, in order.
std::string RenderHtmlReport(const std::vector<ReportRun>& Runs, const std::string& Version);

// The same in parts, for runs made apart (each scenario file in its own
// process): one run's section, Index counting the runs of the page from 0,
// so that the ids inside it (the section's ReportSectionId, the diagram's
// arrow heads) are the page's own.
std::string RenderReportSection(const ReportRun& Run, size_t Index);
std::string ReportSectionId(size_t Index);  // "run-1" for Index 0
// One row per run of the overview table that heads a page of several runs;
// runs that stopped before a section was made (an invalid file) have a row
// but no section.
struct ReportOverviewRow {
  std::string File;      // the scenario file, empty for the built-in default
  std::string Scenario;  // its name; empty when the file gave none
  std::string Result;    // "met", "not met (1 of 3 expectations)", "invalid: ..."
  std::string Verdict;   // the row's class: "met", "unmet", "none" or "error"
  std::string Anchor;    // the id of its section; empty: none
};
// The page: the overview table when Overview is not empty, then Sections.
// Whether Start, the first bytes of a file, is the start of a page
// RenderReportPage wrote (its head up to the title), so that an earlier
// report may be replaced and nothing else.
bool IsReportPage(std::string_view Start);

std::string RenderReportPage(const std::vector<ReportOverviewRow>& Overview, const std::vector<std::string>& Sections,
                             const std::string& Version);
// The same page in pieces, so that it can be written a section at a time:
// the head (up to the overview table; Sections is how many sections follow),
// the sections in order, the tail.
std::string RenderReportPageHead(const std::vector<ReportOverviewRow>& Overview, size_t Sections,
                                 const std::string& Version);
std::string ReportPageTail();

// Text for HTML, element text or attribute value: escaped as text output is
// (text/Escape.h: controls, bidirectional overrides, invisible characters
// and bytes that are not UTF-8 shown as \xHH or \u{HHHH}), so that the page
// shows what the terminal shows and no name can reorder its headings; then
// the markup characters written as character references.
std::string HtmlText(const std::string& Text);

}  // namespace sim
