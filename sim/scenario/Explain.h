// SPDX-License-Identifier: Apache-2.0
// Why the driver acted, or did not, on each controller of a run: decision
// lines made from what the simulator saw (the scenario's board and the
// trace of the run), never from the driver's own state. Per treatment of a
// controller, in order:
//
//   arrival    the handle's PCI I/O protocol, location and device path
//   port       the port above the controller against the root ports that
//              tokens 440 and 441 name and the fixed port at device 6,
//              function 0: "nvme0 at 0:1C.4 (upstream of 1:00.0): token 440
//              = 5 → root port 5 at 0:1C.0 (port config 0x3210): another
//              port; ... → left alone"
//   setup      the "Setup" variable and the two bytes the policy uses
//   feature    feature 0xD8 as read, and the Set Features it asked for
//   pad-tokens tokens 442 and 443 and the pad and level they select
//   pad-drive  the pad's ownership and locks and what became of its DW0
//
// A line ends where the run ended; when the driver did otherwise than the
// board says it should, the line says so ("but the driver went on").
// A controller whose handle no run took gets one arrival line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/scenario/Scenario.h"

namespace sim {

enum class DecisionTopic : uint8_t { Arrival, Port, Setup, Feature, PadTokens, PadDrive };
const char* DecisionTopicName(DecisionTopic Topic);

struct Decision {
  std::string Controller;  // the scenario's name for it, "nvme0"
  std::string Handle;      // "handle#2"
  DecisionTopic Topic = DecisionTopic::Arrival;
  // In a word or two: "treated", "left alone", "run ends", "set", "in line",
  // "driven", "not driven", "never taken", "read".
  std::string Outcome;
  // True when what the driver did differs from what the board calls for.
  bool Disagrees = false;
  std::string Text;  // the whole line, the controller's name first
  // The trace entry where the treatment this line belongs to starts (the
  // driver's HandleProtocol for the handle's PCI I/O protocol), so that the
  // lines of one treatment can be told from the next one's; none (SIZE_MAX)
  // for a controller that was never taken.
  size_t Entry = SIZE_MAX;
};

std::vector<Decision> ExplainRun(const Scenario& S, const ScenarioResult& R);

// {"controller", "handle", "topic", "outcome", "disagrees", "text"}
nlohmann::json DecisionJson(const Decision& D);

}  // namespace sim
