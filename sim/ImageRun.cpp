/*
 * Runs one scenario twice, first through the host entry and then through the entry of an image
 * loaded for that run, and reduces the outcome to one text that is empty when both agree. Entry
 * statuses are compared first, then the traces, then the pool problems, and the first mismatch
 * found is the one reported.
 */
#include "sim/ImageRun.h"

#include <algorithm>

namespace sim {

namespace {

std::string Describe(const TraceEntry& E) {
  std::string Text = Trace::Render(E);
  if (E.Kind == TraceKind::Register)
    Text += " [" + Hex(E.Address, 8) + " w" + std::to_string(E.Width) + (E.Write ? " write " : " read ") +
            Hex(E.Value, E.Width / 4) + " x" + std::to_string(E.Count) + "]";
  return Text;
}

}  // namespace

std::string FirstTraceDifference(const std::vector<TraceEntry>& Host, const std::vector<TraceEntry>& Image) {
  const size_t Common = std::min(Host.size(), Image.size());
  for (size_t K = 0; K < Common; ++K)
    if (!(Host[K] == Image[K]))
      return "entry " + std::to_string(K) + ": host '" + Describe(Host[K]) + "', image '" + Describe(Image[K]) + "'";
  // At most one of the two length checks can hold. With 3 host and 5 image entries whose first 3
  // match, the text names entry 3 and shows the image's entry there.
  if (Host.size() > Common)
    return "entry " + std::to_string(Common) + ": host '" + Describe(Host[Common]) + "', image trace ends";
  if (Image.size() > Common)
    return "entry " + std::to_string(Common) + ": host trace ends, image '" + Describe(Image[Common]) + "'";
  return {};
}

TwoWayRun RunBothWays(const Scenario& S, ImageEntryPoint HostEntry, const std::string& ImagePath) {
  TwoWayRun Out;
  Out.Host = RunScenario(S, HostEntry);
  {
    // The session outlives the firmware RunScenario makes and ends.
    ImageSession Session(ImagePath);
    Out.Image = RunScenario(S, Session.Entry());
  }
  if (Out.Host.EntryStatus != Out.Image.EntryStatus)
    Out.Difference = "entry status: host " + StatusName(Out.Host.EntryStatus) + ", image " +
                     StatusName(Out.Image.EntryStatus);
  else
    Out.Difference = FirstTraceDifference(Out.Host.Trace.Entries(), Out.Image.Trace.Entries());
  if (Out.Difference.empty() && Out.Host.PoolProblems != Out.Image.PoolProblems)
    Out.Difference = "pool problems differ";
  return Out;
}

}  // namespace sim
