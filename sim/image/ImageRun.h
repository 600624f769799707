// SPDX-License-Identifier: Apache-2.0
// Running the driver image in the simulator, and running one scenario both
// ways — host build and image — to compare what the two did.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/Firmware.h"
#include "sim/image/FfsFile.h"
#include "sim/image/ImageStack.h"
#include "sim/image/MmioTrap.h"
#include "sim/image/PeLoader.h"
#include "sim/scenario/Scenario.h"
#include "sim/trace/Trace.h"

namespace sim {

// A loaded image with the MMIO trap installed and its own stack
// (sim/image/ImageStack.h) for as long as it lives: what portpolicy-sim
// --image needs. Throws ImageError (load refused, windows
// taken). The image must outlive every firmware that may still call into it
// (its notification function is registered there).
class ImageSession {
 public:
  // Path: PortPolicy.efi, or PortPolicy.ffs (its PE32 section runs). The
  // map beside Path names places in messages (of faults and of the run's
  // bounds, sim/RunBounds.h). Rules: how an image that breaks a loader rule
  // is treated (sim/image/PeLoader.h).
  explicit ImageSession(const std::string& Path, ImageRules Rules = ImageRules::Strict)
      : Image_(LoadDriverImage(Path, Rules)) {
    Image_.SetSymbols(ImageSymbols::Beside(Path));
  }
  ImageEntryPoint Entry() const { return Image_.Entry(); }
  const LoadedImage& Image() const { return Image_; }

 private:
  LoadedImage Image_;
  MmioTrap Trap_;
  // After the trap: the guard's handler passes other faults on to the trap's.
  ImageStack Stack_;
};

struct TwoWayRun {
  ScenarioResult Host;
  ScenarioResult Image;
  // Empty when both runs returned the same entry status, left identical
  // traces and the same pool problems; otherwise says where they part.
  std::string Difference;
  bool Identical() const { return Difference.empty(); }
};

// Runs the scenario with the host build's entry (HostEntry, normally
// &PortPolicyEntry), then with a fresh load of the image at ImagePath under
// an MMIO trap (so the image's globals start as a firmware load finds them),
// and compares the two runs.
TwoWayRun RunBothWays(const Scenario& S, ImageEntryPoint HostEntry, const std::string& ImagePath);

// The index of the first entry in which two traces differ, comparing every
// field of every entry (an entry one trace lacks counts); none when they are
// identical.
std::optional<size_t> FirstDifferingEntry(const std::vector<TraceEntry>& Host, const std::vector<TraceEntry>& Image);
// That difference as text naming the index and both entries with all their
// fields; empty when the traces are identical.
std::string FirstTraceDifference(const std::vector<TraceEntry>& Host, const std::vector<TraceEntry>& Image);

}  // namespace sim
