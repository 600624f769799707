// Running the driver image in the simulator, and running one scenario both
// ways — host build and image — to compare what the two did.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/MmioTrap.h"
#include "sim/PeLoader.h"
#include "sim/Trace.h"

namespace sim {

// A loaded image with the MMIO trap installed for as long as it lives: what
// portpolicy-sim --image needs. Throws ImageError (load refused, windows
// taken). The image must outlive every firmware that may still call into it
// (its notification function is registered there).
class ImageSession {
 public:
  explicit ImageSession(const std::string& Path) : Image_(LoadPeImage(Path)) {}
  ImageEntryPoint Entry() const { return Image_.Entry(); }
  const LoadedImage& Image() const { return Image_; }

 private:
  LoadedImage Image_;
  MmioTrap Trap_;
};

// A scenario: builds its platform on Fw (models, bus, configuration),
// starts the driver through Entry with Fw.StartImage and does whatever comes
// after (installations, signals). It must route the hardware bus's trace to
// Fw.Trace() so that register accesses and firmware calls land in one trace,
// and must behave the same whichever entry it is given.
using Scenario = std::function<EFI_STATUS(Firmware& Fw, ImageEntryPoint Entry)>;

// The host build of the driver: its entry and a function that returns its
// globals to their load-time values, since the host build is linked into the
// test program once and runs many times.
struct HostDriver {
  ImageEntryPoint Entry = nullptr;
  std::function<void()> ResetGlobals;
};

struct ScenarioRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<TraceEntry> Trace;
  std::vector<std::string> PoolFaults;
  std::vector<std::string> PoolLeaks;
};

struct TwoWayRun {
  ScenarioRun Host;
  ScenarioRun Image;
  // Empty when both runs returned the same status and left identical traces;
  // otherwise says where they part.
  std::string Difference;
  bool Identical() const { return Difference.empty(); }
};

// Runs Scenario on a fresh firmware with Entry.
ScenarioRun RunScenario(const Scenario& S, ImageEntryPoint Entry);
// Runs Scenario with the host build, then with a fresh load of the image at
// ImagePath under an MMIO trap, and compares the two.
TwoWayRun RunBothWays(const Scenario& S, const HostDriver& Host, const std::string& ImagePath);

// The first difference between two traces, entry by entry with every field
// (kind, name, detail, status, address, width, direction, value, count), as
// text naming the index and both entries; empty when they are identical.
std::string FirstTraceDifference(const std::vector<TraceEntry>& Expected, const std::vector<TraceEntry>& Actual);

}  // namespace sim
