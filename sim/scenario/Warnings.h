// SPDX-License-Identifier: Apache-2.0
// What a board engineer must know about a scenario's board that does not
// fail a run: a token naming a pad the PCH does not have or a root port it
// does not have, a root port a token names with no controller below it, a
// "Setup" variable too short for the bytes the policy reads (or too long for
// the driver's buffer). Each is found here, from the board alone, as typed
// data: its kind and the facts; the tool renders it as a "warning:" line, a
// JSON member and a JUnit property, and --strict fails a run that has any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/scenario/Scenario.h"

namespace sim {

enum class WarningKind : uint8_t {
  MissingPad,             // token 442 or 443 names a pad this PCH does not have
  MissingRootPort,        // token 440 or 441 names a root port this PCH does not have
  PortWithoutController,  // the root port a token names is above no controller of the scenario
  ShortSetup,             // the Setup variable ends before FeatureSetting (byte 2439)
  LongSetup,              // the Setup variable is larger than the driver's 2642-byte buffer
  ImageRule,              // a loader rule the image breaks, run under lenient image rules
};

// Every kind, in the order of the guide's table.
inline constexpr WarningKind WarningKinds[] = {
    WarningKind::MissingPad, WarningKind::MissingRootPort, WarningKind::PortWithoutController,
    WarningKind::ShortSetup, WarningKind::LongSetup,       WarningKind::ImageRule};

// "missing-pad", "missing-root-port", "port-without-controller",
// "short-setup", "long-setup", "image-rule": the JSON's "kind".
const char* WarningKindName(WarningKind Kind);

struct Warning {
  WarningKind Kind = WarningKind::MissingPad;
  unsigned Token = 0;  // the token it is about (440 to 443); 0 for none
  uint64_t Value = 0;  // the token's value, or the Setup variable's size in bytes
  std::string Place;   // what the token names: "8:3:40", "root port 5 at 0:1C.4"; empty for none
  std::string Reason;  // why: "group 3 has 24 pads", "the PCH has 24"; an image rule's whole text
};

// The facts as a sentence, without the "warning: " that text output puts
// before it: "token 443 = 8:3:40 names no pad of this PCH (group 3 has 24
// pads): the pad step drives nothing when it picks this token".
std::string WarningText(const Warning& W);

// {"kind", "message"} and the facts that apply: "token", "value".
nlohmann::json WarningJson(const Warning& W);

// The warnings of S's board, in a fixed order: the Setup variable, then the
// tokens from 440 to 443. Tokens are looked at only when the board has the
// configuration database (without it the driver reads none).
std::vector<Warning> BoardWarnings(const Scenario& S);

}  // namespace sim
