// SPDX-License-Identifier: Apache-2.0
// The rules real firmware holds a boot-service driver to, as one table each,
// and the checks that stop a run which breaks one.
//
// TPL restrictions. Every function the simulated firmware answers has the
// highest TPL at which it may be called. Where the UEFI specification's
// table of TPL restrictions (UEFI 2.10, section 7.1) names the service or
// its group, that bound is used and the rule says "UEFI"; where it gives
// none (the NVM Express Pass Thru and configuration database functions,
// some services the table does not list) or where its exact bound is not
// certain (the image services), the bound is this simulator's choice and
// the rule says "chosen", with the reason beside its row in
// FirmwareRules.cpp. "Below TPL_HIGH_LEVEL" rows (SetTimer, CheckEvent)
// refuse TPL_HIGH_LEVEL itself. A call above its bound stops the run naming the
// service, the TPL it was called at and the rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Uefi.h"

namespace sim {

struct TplRule {
  std::string_view Service;  // the name the trace and fault injection use
  EFI_TPL Highest;           // the highest TPL the service may be called at
  std::string_view Rule;     // the group and where the bound comes from
};

// Every row, in the order of the firmware's own service table.
std::span<const TplRule> TplRules();
// The row of a service, or null when the table lacks it.
const TplRule* TplRuleOf(std::string_view Service);
// The message of a call of Service at Tpl above its bound, or empty when
// the call is allowed (a service the table lacks is never allowed).
std::string TplViolation(std::string_view Service, EFI_TPL Tpl);

// The rules on levels and on the pool that are not bounds of one service,
// one line each as a stop names them.
std::span<const std::string_view> LevelAndPoolRules();

class Firmware;

// What a run used of the firmware's budgets: the rules it was held to (a
// run that broke one stopped there), the highest TPL of each service it
// called, the pool's bytes at their peak and left at the end, and the peak
// of the image's own stack (an image run only: the host build's driver runs
// on the simulator's stack, which is not measured).
struct FirmwareRulesUse {
  size_t RulesChecked = 0;
  std::map<std::string, EFI_TPL> HighestTpl;
  uint64_t PoolPeakBytes = 0;
  uint64_t PoolLeftBytes = 0;
  std::optional<uint64_t> StackPeakBytes;
};
// The stack firmware gives a boot-service driver, the budget the peak is
// measured against.
inline constexpr uint64_t StackBudgetBytes = uint64_t{128} * 1024;
FirmwareRulesUse MeasureRulesUse(const Firmware& Fw);
// "firmware rules: 98 checked, none broken; highest TPL: CreateEvent
// TPL_APPLICATION, GetVariable TPL_CALLBACK; pool: 0 bytes at peak, 0 left"
// and, for an image run, "; stack: 1234 bytes at peak of 131072".
std::string FirmwareRulesLine(const FirmwareRulesUse& Use);

}  // namespace sim
