// SPDX-License-Identifier: Apache-2.0
// The arrival of a run as a sequence of messages between five lanes
// (firmware, driver, NVMe drive, P2SB, GPIO community), made from the typed
// trace: firmware calls, NVMe commands and their completions, sideband
// messages and what they write, GPIO register reads and pad writes. The HTML
// report draws it; tests read its steps.
//
// It starts where the driver first takes a controller (HandleProtocol for
// its PCI I/O protocol), after the installation and notification that led
// there. Left out: the P2SB's own registers (each message stands for them),
// the PCH identification reads, the PassThru calls that carry the NVMe
// commands (the command arrows stand for them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario/Scenario.h"

namespace sim {

enum class Lane : uint8_t { Firmware, Driver, NvmeDrive, P2sb, GpioCommunity };
inline constexpr unsigned LaneCount = 5;
const char* LaneName(Lane L);   // "firmware", "driver", "nvme", "p2sb", "gpio"
const char* LaneTitle(Lane L);  // "Firmware", "Driver", "NVMe drive", "P2SB", "GPIO community"

enum class StepKind : uint8_t {
  Treatment,   // a band across the lanes: the driver takes a controller
  Note,        // something the simulator did (an installation, a notification)
  Call,        // driver -> firmware: a service call
  Nvme,        // driver -> drive: an NVMe command
  Completion,  // drive -> driver: its completion; P2SB -> driver: a failed message
  Sideband,    // driver -> P2SB: a sideband message
  LockWrite,   // P2SB -> GPIO community: what the message wrote
  GpioRead,    // driver -> GPIO community: a register read (dashed)
  PadWrite,    // driver -> GPIO community: a register written (a pad's DW0)
};
const char* StepKindName(StepKind K);

struct SequenceStep {
  StepKind Kind = StepKind::Note;
  Lane From = Lane::Driver;
  Lane To = Lane::Driver;  // equal to From for bands and notes
  std::string Label;
  bool Failed = false;  // the call, command or message did not succeed
  size_t Entry = 0;     // the trace entry it comes from
};

std::vector<SequenceStep> ArrivalSequence(const Scenario& S, const ScenarioResult& R);

}  // namespace sim
