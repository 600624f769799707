// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/Warnings.h"

#include <nlohmann/json.hpp>

#include "sim/firmware/PlatformContract.h"
#include "sim/hardware/RegisterNames.h"
#include "sim/scenario/BoardFacts.h"

namespace sim {

namespace {

// The bytes a Setup variable needs for the policy to read FeatureSetting;
// the driver treats a shorter one as missing.
constexpr size_t SetupBytesRead = contract::SetupFeatureOffset + 1;

// Only a count of exactly 1 takes the singular: 0 gives "0 bytes", 1 gives "1 byte".
std::string Plural(uint64_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

}  // namespace

const char* WarningKindName(WarningKind Kind) {
  switch (Kind) {
    case WarningKind::MissingPad: return "missing-pad";
    case WarningKind::MissingRootPort: return "missing-root-port";
    case WarningKind::PortWithoutController: return "port-without-controller";
    case WarningKind::ShortSetup: return "short-setup";
    case WarningKind::LongSetup: return "long-setup";
    case WarningKind::ImageRule: return "image-rule";
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can point
  // out a newly added kind that has no name here.
  return "?";
}

// What W's fields hold depends on the kind: Value is a token's value or the Setup variable's size
// in bytes, and Reason is either a clause put in brackets or, for ImageRule, the whole message. A
// new kind needs its case here and in WarningKindName.
std::string WarningText(const Warning& W) {
  const std::string Token = "token " + std::to_string(W.Token);
  switch (W.Kind) {
    case WarningKind::MissingPad:
      return Token + " = " + W.Place + " names no pad of this PCH (" + W.Reason +
             "): the pad step drives nothing when it picks this token";
    case WarningKind::MissingRootPort:
      return Token + " = " + std::to_string(W.Value) + " names no root port of this PCH (" + W.Reason +
             "): it makes no port one of the driver's";
    case WarningKind::PortWithoutController:
      return Token + " = " + std::to_string(W.Value) + " names " + W.Place +
             ", and no controller of the scenario is directly below it: the driver treats nothing there";
    case WarningKind::ShortSetup:
      return "the Setup variable has " + Plural(W.Value, "byte", "bytes") + ", fewer than the " +
             std::to_string(SetupBytesRead) + " that reach FeatureSetting (byte " +
             std::to_string(contract::SetupFeatureOffset) +
             "): the driver treats it as missing (no feature command, no pad)";
    case WarningKind::LongSetup:
      return "the Setup variable has " + Plural(W.Value, "byte", "bytes") + ", more than the driver's buffer of " +
             std::to_string(contract::SetupSize) + ": GetVariable fails and the driver does nothing";
    case WarningKind::ImageRule: return W.Reason;
  }
  return W.Reason;
}

// Token 0 stands for "no token", as in the Setup warnings, and leaves the key out. An ImageRule
// warning has no "value" either, since its text comes from Reason alone.
nlohmann::json WarningJson(const Warning& W) {
  nlohmann::json J = {{"kind", WarningKindName(W.Kind)}, {"message", WarningText(W)}};
  if (W.Token != 0) J["token"] = W.Token;
  if (W.Kind != WarningKind::ImageRule) J["value"] = W.Value;
  return J;
}

// Warnings come out in a fixed order: Setup size, root port tokens, pad tokens. ImageRule is not
// made here.
std::vector<Warning> BoardWarnings(const Scenario& S) {
  std::vector<Warning> Out;
  // Both limits are themselves accepted: a size of exactly SetupBytesRead or exactly SetupSize
  // gives no warning.
  if (S.Setup.Present && S.Setup.Size < SetupBytesRead)
    Out.push_back({WarningKind::ShortSetup, 0, S.Setup.Size, {}, {}});
  if (S.Setup.Present && S.Setup.Size > contract::SetupSize)
    Out.push_back({WarningKind::LongSetup, 0, S.Setup.Size, {}, {}});
  // Without the configuration database the tokens are not checked, but the Setup warnings found so
  // far are still returned.
  if (!S.ConfigDatabase) return Out;
  // A token that is absent reads as 0, so the loops below skip it just like one set to 0.
  auto TokenValue = [&](UINTN Token) {
    const auto It = S.Tokens.find(Token);
    return It == S.Tokens.end() ? UINT64(0) : It->second;
  };
  // The ports above the controllers the driver can locate (a PCI I/O
  // protocol and a device path), as it finds them.
  std::vector<UpstreamPort> Above;
  for (const ScenarioController& C : S.Controllers)
    if (C.WithPciIo && C.WithDevicePath)
      Above.push_back(FindUpstreamPort(C.DevicePathBytes(), C.Location.Device, C.Location.Function));
  const unsigned Count = RootPortCount(S.PchDeviceId);
  for (const UINTN Token : {contract::TokenRootPort1, contract::TokenRootPort2}) {
    const uint64_t Value = TokenValue(Token);
    if (Value == 0) continue;
    // Compared in 64 bits before the value is narrowed to unsigned for RootPortAt: 0x100000001 is
    // refused here, where the cast would turn it into port 1. A Count of 0 refuses every value.
    if (Count == 0 || Value > Count) {
      Out.push_back(
          {WarningKind::MissingRootPort,
           unsigned(Token),
           Value,
           {},
           Count == 0 ? "PCH " + Hex(S.PchDeviceId, 4) + " is of neither series" : "it has " + std::to_string(Count)});
      continue;
    }
    const RootPortPlace P = RootPortAt(unsigned(Value), S.PortConfig);
    bool Below = false;
    // One match is enough, and a controller whose upstream port was not found never matches,
    // whatever its Device and Function hold.
    for (const UpstreamPort& U : Above) Below |= U.Found && U.Device == P.Device && U.Function == P.Function;
    if (!Below)
      Out.push_back({WarningKind::PortWithoutController,
                     unsigned(Token),
                     Value,
                     "root port " + std::to_string(Value) + " at " + PciText(0, P.Device, P.Function),
                     {}});
  }
  for (const UINTN Token : {contract::TokenClearPad, contract::TokenSetPad}) {
    const uint64_t Value = TokenValue(Token);
    if (Value == 0) continue;
    // An empty Problem means the pad exists; otherwise its text becomes the warning's Reason.
    const std::string Problem = PadProblem(S.PchDeviceId, uint32_t(Value));
    if (!Problem.empty())
      Out.push_back({WarningKind::MissingPad, unsigned(Token), Value, PadText(uint32_t(Value)), Problem});
  }
  return Out;
}

}  // namespace sim
