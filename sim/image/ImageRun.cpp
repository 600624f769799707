// SPDX-License-Identifier: Apache-2.0
#include "sim/image/ImageRun.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace sim {

namespace {

// The entry's line and every field of it.
std::string Describe(const TraceEntry& E) { return Trace::Render(E) + " " + TraceEntryJson(E).dump(); }

}  // namespace

std::optional<size_t> FirstDifferingEntry(const std::vector<TraceEntry>& Host, const std::vector<TraceEntry>& Image) {
  const size_t Common = std::min(Host.size(), Image.size());
  for (size_t K = 0; K < Common; ++K)
    if (!(Host[K] == Image[K])) return K;
  // One trace is a prefix of the other here: with 3 and 5 entries that agree on the first three,
  // the result is 3, an index only the longer trace has.
  if (Host.size() != Image.size()) return Common;
  return std::nullopt;
}

std::string FirstTraceDifference(const std::vector<TraceEntry>& Host, const std::vector<TraceEntry>& Image) {
  const std::optional<size_t> K = FirstDifferingEntry(Host, Image);
  if (!K) return {};
  // K is below the longer trace's size but may equal the shorter's, so each side is bounds-checked
  // before it is indexed.
  return "entry " + std::to_string(*K) + ": " +
         (*K < Host.size() ? "host '" + Describe(Host[*K]) + "'" : "host trace ends") + ", " +
         (*K < Image.size() ? "image '" + Describe(Image[*K]) + "'" : "image trace ends");
}

TwoWayRun RunBothWays(const Scenario& S, ImageEntryPoint HostEntry, const std::string& ImagePath) {
  TwoWayRun Out;
  // Runs before the session below exists, so its MMIO trap and image stack are not yet installed.
  Out.Host = RunScenario(S, HostEntry);
  {
    // The session outlives the firmware RunScenario makes and ends.
    ImageSession Session(ImagePath);
    Out.Image = RunScenario(S, Session.Entry());
  }
  // Only the first kind of mismatch is reported: when the statuses differ, the traces are not
  // compared.
  if (Out.Host.EntryStatus != Out.Image.EntryStatus)
    Out.Difference =
        "entry status: host " + StatusName(Out.Host.EntryStatus) + ", image " + StatusName(Out.Image.EntryStatus);
  else
    Out.Difference = FirstTraceDifference(Out.Host.Trace.Entries(), Out.Image.Trace.Entries());
  // Skipped once a difference is found, so the earlier text is not overwritten.
  if (Out.Difference.empty() && Out.Host.PoolProblems != Out.Image.PoolProblems)
    Out.Difference = "pool problems differ";
  return Out;
}

}  // namespace sim
