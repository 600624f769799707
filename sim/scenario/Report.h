// The HTML report of one or more runs (portpolicy-sim --report FILE.html):
// one self-contained page, no scripts, fonts or anything fetched. For each
// run: the board, the decision lines, a sequence diagram of the arrival
// drawn as inline SVG, the named register accesses, the end state and the
// expectations, all made from the scenario and the typed trace.
//
// The page marks what tests look for: each run is a <section class="run"
// data-scenario="NAME">; the diagram is <svg class="sequence"> with one
// <g class="lane" data-lane="driver"> per lane and one <g class="step"
// data-kind="nvme" data-from="driver" data-to="nvme"> per arrow (kinds and
// lanes as StepKindName and LaneName give them).
#pragma once

#include <string>
#include <vector>

#include "sim/scenario/Explain.h"
#include "sim/scenario/Scenario.h"

namespace sim {

struct ReportRun {
  std::string File;    // the scenario file, empty for the built-in default
  std::string Driver;  // what ran: "the driver built into portpolicy-sim", an image's path
  const Scenario* Board = nullptr;
  const ScenarioResult* Result = nullptr;
  std::vector<Decision> Decisions;
  std::vector<std::string> Differences;  // expectations not met
  std::vector<std::string> Faults;       // what else failed the run
};

std::string RenderHtmlReport(const std::vector<ReportRun>& Runs, const std::string& Version);

// Text for HTML: markup characters escaped, bytes that are not UTF-8 shown
// as U+FFFD.
std::string HtmlText(const std::string& Text);

}  // namespace sim
