// SPDX-License-Identifier: Apache-2.0
// What a scenario's board says on its own, before any run: the port above a
// controller as its device path gives it, the root ports a PCH has and
// where a root-port number sits, whether a pad exists on the PCH. The
// decision lines (Explain.h) and the board's warnings (Warnings.h) both
// read the board through these, so that they never disagree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The port directly above a controller: the first pair of PCI nodes of its
// device path whose second has the controller's device and function
// numbers (the walk a UEFI driver makes; an end-of-instance node is passed
// over like any other).
struct UpstreamPort {
  bool Found = false;
  std::string Why;    // when not found: "its device path is not well formed", ...
  std::string Where;  // "0:1C.0", or "0:1D.1/00.0/02.0" below the first level
  unsigned Device = 0;
  unsigned Function = 0;
};
UpstreamPort FindUpstreamPort(const std::vector<uint8_t>& Path, unsigned Device, unsigned Function);

// How many root ports the PCH of PchDeviceId has: 24 for series 1, 12 for
// series 2, 0 for a PCH of neither series.
unsigned RootPortCount(uint16_t PchDeviceId);

// Root port Number (counted from 1, at most RootPortCount) on bus 0: the PCI
// device of its PCIe controller and the function its controller's port
// configuration register gives it. PortConfig is the scenario's registers
// by controller; a controller it does not set has the model's reset value.
struct RootPortPlace {
  unsigned Device = 0;
  unsigned Function = 0;
  uint32_t Config = 0;  // the port configuration register read
};
RootPortPlace RootPortAt(unsigned Number, const std::map<unsigned, uint32_t>& PortConfig);
// The same with the register's value known (as a run read it).
RootPortPlace RootPortAt(unsigned Number, uint32_t Config);

// Why the PCH of PchDeviceId has no pad Pad ("chipset id 9, this PCH's pads
// carry 8", "no group 7, the PCH has 5", "group 0 has 24 pads"), or empty
// when it has.
std::string PadProblem(uint16_t PchDeviceId, uint32_t Pad);

// "0:1C.0"
std::string PciText(unsigned Bus, unsigned Device, unsigned Function);

}  // namespace sim
