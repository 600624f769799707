#include "sim/ImageRun.h"

#include <algorithm>

namespace sim {

namespace {

std::string Describe(const TraceEntry& E) {
  std::string Text = Trace::Render(E);
  if (!Text.empty() && Text.back() == '\n') Text.pop_back();
  if (E.Kind == TraceKind::Register)
    Text += " [" + Hex(E.Address, 8) + " w" + std::to_string(E.Width) + (E.Write ? " write " : " read ") +
            Hex(E.Value, E.Width / 4) + " x" + std::to_string(E.Count) + "]";
  return Text;
}

}  // namespace

std::string FirstTraceDifference(const std::vector<TraceEntry>& Expected, const std::vector<TraceEntry>& Actual) {
  const size_t Common = std::min(Expected.size(), Actual.size());
  for (size_t K = 0; K < Common; ++K)
    if (!(Expected[K] == Actual[K]))
      return "entry " + std::to_string(K) + ": host '" + Describe(Expected[K]) + "', image '" + Describe(Actual[K]) + "'";
  if (Expected.size() > Common)
    return "entry " + std::to_string(Common) + ": host '" + Describe(Expected[Common]) + "', image trace ends";
  if (Actual.size() > Common)
    return "entry " + std::to_string(Common) + ": host trace ends, image '" + Describe(Actual[Common]) + "'";
  return {};
}

ScenarioRun RunScenario(const Scenario& S, ImageEntryPoint Entry) {
  ScenarioRun Run;
  Firmware Fw;
  Run.Status = S(Fw, Entry);
  Fw.Pool().CheckGuards();
  Run.Trace = Fw.Trace().Entries();
  Run.PoolFaults = Fw.Pool().Faults();
  Run.PoolLeaks = Fw.Pool().Leaks();
  return Run;
}

TwoWayRun RunBothWays(const Scenario& S, const HostDriver& Host, const std::string& ImagePath) {
  TwoWayRun Out;
  if (Host.ResetGlobals) Host.ResetGlobals();
  Out.Host = RunScenario(S, Host.Entry);
  {
    // A fresh load: the image's globals start as the firmware would find
    // them. The session outlives the firmware the scenario made.
    ImageSession Session(ImagePath);
    Out.Image = RunScenario(S, Session.Entry());
  }
  if (Out.Host.Status != Out.Image.Status)
    Out.Difference = "entry status: host " + StatusName(Out.Host.Status) + ", image " + StatusName(Out.Image.Status);
  else
    Out.Difference = FirstTraceDifference(Out.Host.Trace, Out.Image.Trace);
  if (Out.Difference.empty() && (Out.Host.PoolFaults != Out.Image.PoolFaults || Out.Host.PoolLeaks != Out.Image.PoolLeaks))
    Out.Difference = "pool faults or leaks differ";
  return Out;
}

}  // namespace sim
