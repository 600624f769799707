// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/Scenario.h"

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "sim/firmware/FirmwarePlatform.h"
#include "sim/hardware/HardwareBus.h"

namespace sim {

using namespace contract;

// Builds a simulated platform from a Scenario, runs the driver's entry point on it and compares
// the end state with the scenario's expectations. RunScenario sets up the hardware, the firmware
// and the controllers, installs the pass-thru instances before, after or batched after the start,
// and fills a ScenarioResult before the simulated machine is destroyed. EvaluateExpectations and
// SummariseEndState read that result alone, so they work once the machine is gone, and
// CheckExpectations keeps the unmet part of the evaluation. The steps of RunScenario depend on
// their order: what the driver may find is in place before the start, and results are read after
// the last notification.
const char* ArrivalName(Arrival A) {
  switch (A) {
    case Arrival::BeforeStart: return "before-start";
    case Arrival::AfterStart: return "after-start";
    case Arrival::Batched: return "batched";
  }
  return "?";
}

// RawDevicePath wins over Ports and Location. Otherwise the controller's own node closes the list:
// Ports {{0x1C, 0}} with device 0, function 0 gives PciRoot(0)/Pci(0x1C,0)/Pci(0,0). Segment and
// bus do not enter the path.
std::vector<uint8_t> ScenarioController::DevicePathBytes() const {
  if (RawDevicePath) return *RawDevicePath;
  std::vector<std::pair<uint8_t, uint8_t>> Nodes = Ports;
  Nodes.emplace_back(uint8_t(Location.Device), uint8_t(Location.Function));
  return PciDevicePath(Nodes);
}

Scenario DefaultScenario() {
  Scenario S;
  S.Name = "default";
  S.Description =
      "series-1 PCH, root port 1 (0:1C.0) named by token 440; one NVMe drive below it with feature bit 0 "
      "while Setup asks for 1; the chosen pad is TX-locked";
  S.PchDeviceId = PchModel::Series1DeviceId;
  // Each controller's four root ports at functions 0..3 of its device.
  for (unsigned Controller = 0; Controller < 6; ++Controller)
    S.PortConfig[Controller] = Controller % 2 == 0 ? 0x3210 : 0x7654;
  S.Tokens = {{TokenRootPort1, 1}, {TokenRootPort2, 0}, {TokenClearPad, 0x08000005}, {TokenSetPad, 0x08000006}};
  S.Setup.Bytes = {{SetupFeatureOffset, 1}, {SetupPadLevelOffset, 1}};
  ScenarioPad Clear;
  Clear.Pad = 0x08000005;
  Clear.State.Dw0 = 0x44000200;
  Clear.State.HostOwned = true;
  ScenarioPad Set;
  Set.Pad = 0x08000006;
  Set.State.Dw0 = 0x44000200;  // GPIO mode, TX enabled, output low
  Set.State.HostOwned = true;
  Set.State.TxLock = true;
  S.Pads = {Clear, Set};
  ScenarioController C;
  C.Name = "nvme0";
  C.Location = PciLocation{0, 1, 0, 0};
  // Agrees with token 440 = 1: root port 1 is the first port of PCIe controller 0, and the lowest
  // digit of its 0x3210 puts that port at function 0.
  C.Ports = {{0x1C, 0}};
  C.Installed = Arrival::AfterStart;
  C.Drive.Current = 0;
  C.Drive.Saved = 0;
  S.Controllers = {C};
  // Feature bit 0 starts at 0 and Setup asks for 1, so one read and one write are expected, and
  // both the current and the saved value end at 1.
  S.Expect.Drives = {DriveExpectation{"nvme0", std::vector<std::string>{"GetFeatures", "SetFeatures"}, 1, 1}};
  // Values follow the field order of PadExpectation: Pad, Level, Dw0, TxLock, ConfigLock. Pad 6
  // must end high and still TX-locked; pad 5 must keep its starting DW0, since a feature setting
  // of 1 chooses the other token's pad.
  S.Expect.Pads = {PadExpectation{0x08000006, true, std::nullopt, true, false},
                   PadExpectation{0x08000005, false, 0x44000200, false, false}};
  return S;
}

// Sets no pads and no expectations, so a run of it has no pad results and EvaluateExpectations
// returns an empty list.
Scenario SmallPlatformScenario() {
  Scenario S;
  S.Name = "small-platform";
  S.Description =
      "the configuration database with tokens 440 to 443 at 0, a zero-filled Setup, one NVMe "
      "controller at 1:00.0 below 0:1C.0, its pass-thru installed after the start";
  for (UINTN Token : Tokens) S.Tokens[Token] = 0;
  ScenarioController C;
  C.Name = "nvme0";
  C.Location = PciLocation{0, 1, 0, 0};
  C.Ports = {{0x1C, 0}};
  C.Installed = Arrival::AfterStart;
  S.Controllers = {C};
  return S;
}

// Entry's status is recorded but not acted on: the later installations and the collection of
// results go ahead after a failed start too.
ScenarioResult RunScenario(const Scenario& S, ImageEntryPoint Entry) {
  ScenarioResult R;
  {
    // The inner block ends the machine's life before the result is returned. Locals go in reverse
    // order, so the bus, which holds a pointer to the firmware's trace, is destroyed before the
    // firmware.
    Firmware Fw;
    HardwareBus Bus;
    ActiveBusScope Scope(Bus);
    // Register accesses go into the firmware's own trace, which keeps them in one order with the
    // firmware calls.
    Bus.SetTrace(&Fw.Trace());
    PchModel Pch(S.PchDeviceId);
    Pch.AttachTo(Bus);
    Pch.SetP2sbPresent(S.Sideband.Present);
    Pch.SetBusyBeforeStart(S.Sideband.BusyBeforeStart);
    Pch.SetBusyAfterStart(S.Sideband.BusyAfterStart);
    Pch.SetCompletionStatus(S.Sideband.CompletionStatus);
    for (auto [Number, Status] : S.Sideband.FailMessages) Pch.FailMessage(Number, Status);
    Pch.SetStatusBitsAboveResponse(S.Sideband.StatusBitsAboveResponse);
    for (auto [Controller, Value] : S.PortConfig) Pch.SetPortConfig(Controller, Value);
    for (const ScenarioPad& P : S.Pads) Pch.SetPad(P.Pad, P.State);

    if (S.ConfigDatabase) {
      Fw.InstallConfigDatabase();
      for (auto [Token, Value] : S.Tokens) Fw.SetToken(Token, Value);
    }
    if (S.Setup.Present) {
      std::vector<uint8_t> Data(S.Setup.Size, 0);
      // Bytes not named stay 0, and an offset at or past Size is dropped instead of growing the
      // variable: with Size 50, offset 57 has no effect.
      for (auto [Offset, Value] : S.Setup.Bytes)
        if (Offset < Data.size()) Data[Offset] = Value;
      Fw.SetVariable(SetupName, SetupGuid, S.Setup.Attributes, Data);
    }

    // The PCI bus driver has enumerated every controller before the driver
    // starts; the NVMe driver installs the pass-thru instances.
    std::vector<Controller> Handles;
    // Handles and Drives run parallel to S.Controllers, so one index serves all three. The
    // pointers keep each drive at a fixed address while the vector grows.
    std::vector<std::unique_ptr<NvmeDrive>> Drives;
    for (const ScenarioController& C : S.Controllers) {
      ControllerLayout Layout;
      Layout.Location = C.Location;
      Layout.DevicePath = C.DevicePathBytes();
      Layout.WithPciIo = C.WithPciIo;
      Layout.WithDevicePath = C.WithDevicePath;
      Handles.push_back(AddController(Fw, Layout));
      // The instance exists from here on, but the driver cannot find it until Install puts its
      // protocol on the handle.
      Handles.back().PassThru = &Fw.NewPassThru();
      Drives.push_back(std::make_unique<NvmeDrive>(Fw, *Handles.back().PassThru, C.Name));
      Drives.back()->Configure(C.Drive);
    }
    // The note is written first because InstallProtocol can run the driver's notification before
    // it returns; the trace then shows the cause ahead of its effects.
    auto Install = [&](size_t Index) {
      Fw.Trace().AddNote("install", "NvmePassThru for " + S.Controllers[Index].Name + " (" +
                                        ArrivalName(S.Controllers[Index].Installed) + ")");
      Fw.InstallProtocol(&Handles[Index].Handle, EfiNvmExpressPassThruProtocolGuid, &Handles[Index].PassThru->Protocol);
    };
    for (size_t i = 0; i < S.Controllers.size(); ++i)
      if (S.Controllers[i].Installed == Arrival::BeforeStart) Install(i);

    std::vector<uint64_t> FailingCall;  // absolute call number of each failed call
    for (const FailedCall& F : S.FailedCalls) {
      // Setup above may already have called the service, so the count so far is added: with 2
      // calls made and Call 1, the failing call is number 3. This must follow the before-start
      // installations and precede the start.
      FailingCall.push_back(Fw.CallCount(F.Service) + F.Call);
      Fw.FailCall(F.Service, F.Call, F.Status);
    }
    Fw.Bind();
    R.EntryStatus = Fw.StartImage(Entry);

    for (size_t i = 0; i < S.Controllers.size(); ++i)
      if (S.Controllers[i].Installed == Arrival::AfterStart) Install(i);
    bool AnyBatched = false;
    for (const ScenarioController& C : S.Controllers) AnyBatched |= C.Installed == Arrival::Batched;
    // A run without batched controllers makes no RaiseTpl or RestoreTpl call here.
    if (AnyBatched) {
      // While the TPL is at TPL_NOTIFY, notifications of that level or lower are held back, so the
      // installations below gather behind one signal.
      const EFI_TPL Old = Fw.RaiseTpl(TPL_NOTIFY);
      for (size_t i = 0; i < S.Controllers.size(); ++i)
        if (S.Controllers[i].Installed == Arrival::Batched) Install(i);
      // Held notifications run here, so the drives must not be read before this point.
      Fw.RestoreTpl(Old);
    }

    for (size_t i = 0; i < Drives.size(); ++i)
      R.Drives.push_back(DriveResult{S.Controllers[i].Name, Drives[i]->CurrentValue(), Drives[i]->SavedValue(),
                                     Drives[i]->Commands(), Fw.HandleName(Handles[i].Handle)});
    // Listed pads come first, and an identifier listed twice is reported once.
    std::set<uint32_t> Seen;
    for (const ScenarioPad& P : S.Pads)
      if (Seen.insert(P.Pad).second) R.Pads.push_back(PadResult{P.Pad, Pch.Pad(P.Pad)});
    // Adds the pads that tokens name but the scenario does not list. In DefaultScenario both are
    // listed already, so nothing is added.
    for (UINTN Token : {TokenClearPad, TokenSetPad}) {
      auto It = S.Tokens.find(Token);
      if (!S.ConfigDatabase || It == S.Tokens.end() || It->second == 0) continue;
      const uint32_t Pad = uint32_t(It->second);
      // Marked as seen before the lookup, so two tokens naming one pad lead to a single attempt.
      if (!Seen.insert(Pad).second) continue;
      try {
        R.Pads.push_back(PadResult{Pad, Pch.Pad(Pad)});
      } catch (const std::exception&) {
        // A token naming a pad the PCH does not have: nothing to show.
      }
    }
    for (size_t K = 0; K < S.FailedCalls.size(); ++K) {
      const FailedCall& F = S.FailedCalls[K];
      // If GetVariable had no calls when the failure was set up and Call is 3, one call made gives
      // 1 < 3, and the failure is reported as never reached.
      const uint64_t Made = Fw.CallCount(F.Service);
      if (Made < FailingCall[K])
        R.UnreachedFailures.push_back("fail_call[" + std::to_string(K) + "]: " + F.Service + " call " +
                                      std::to_string(F.Call) + " was never reached (" + F.Service + " was called " +
                                      std::to_string(Made) + (Made == 1 ? " time)" : " times)"));
    }
    R.Messages = Pch.Messages();
    // Runs before the faults are read, so that what this last check finds can be among them.
    Fw.Pool().CheckGuards();
    for (const std::string& F : Fw.Pool().Faults()) R.PoolProblems.push_back("pool fault: " + F);
    for (const std::string& L : Fw.Pool().Leaks()) R.PoolProblems.push_back("pool buffer never freed: " + L);
    // Measured while the firmware still holds its trace, which is moved out below.
    R.Rules = MeasureRulesUse(Fw);
    // Drives stop answering before the firmware goes; its trace is taken,
    // not copied (a run of many controllers holds a trace of megabytes).
    Drives.clear();
    // Has to remain the last use of the firmware's trace, whose content is unspecified after the
    // move.
    R.Trace = std::move(Fw.Trace());
  }
  return R;
}

namespace {
std::string Bool(bool B) { return B ? "true" : "false"; }
std::string Join(const std::vector<std::string>& Items) {
  std::string Out = "[";
  for (size_t i = 0; i < Items.size(); ++i) Out += (i ? ", " : "") + Items[i];
  return Out + "]";
}
}  // namespace

// Checks come out as drives, pads, then sideband messages. A key the scenario left unset makes no
// check, so an empty result means that nothing was asked.
std::vector<ExpectationCheck> EvaluateExpectations(const Scenario& S, const ScenarioResult& R) {
  std::vector<ExpectationCheck> Out;
  // Difference is a callable, so its text is built for unmet checks alone.
  auto Check = [&](std::string Name, bool Met, const std::function<std::string()>& Difference) {
    Out.push_back({std::move(Name), Met, Met ? std::string() : Difference()});
  };
  // Looked up by name and pad, so that the check stays linear in the number
  // of drives, pads and expectations (the last result of a name counts).
  std::unordered_map<std::string, const DriveResult*> DrivesByName;
  for (const DriveResult& D : R.Drives) DrivesByName[D.Controller] = &D;
  std::unordered_map<uint32_t, const PadResult*> PadsById;
  for (const PadResult& P : R.Pads) PadsById[P.Pad] = &P;
  for (const DriveExpectation& E : S.Expect.Drives) {
    auto Found = DrivesByName.find(E.Controller);
    const DriveResult* D = Found == DrivesByName.end() ? nullptr : Found->second;
    const std::string Name = "drive " + E.Controller;
    // A missing drive is one unmet check, whatever its entry names; an entry
    // that names nothing but the controller checks that it is there.
    if (D == nullptr || (!E.Commands && !E.Current && !E.Saved)) {
      Check(Name, D != nullptr, [&] { return "expect.drive " + E.Controller + ": no such controller"; });
      continue;
    }
    if (E.Commands) {
      std::vector<std::string> Sent;
      for (const NvmeCommandRecord& C : D->Commands) Sent.push_back(NvmeOpcodeName(C.Opcode));
      // Length and order both count: [GetFeatures] does not meet [GetFeatures, SetFeatures].
      Check(Name + " commands", Sent == *E.Commands,
            [&] { return Name + ": commands " + Join(Sent) + ", expected " + Join(*E.Commands); });
    }
    if (E.Current)
      Check(Name + " current", *E.Current == D->Current,
            [&] { return Name + ": current value " + Hex(D->Current) + ", expected " + Hex(*E.Current); });
    if (E.Saved)
      Check(Name + " saved", *E.Saved == D->Saved,
            [&] { return Name + ": saved value " + Hex(D->Saved) + ", expected " + Hex(*E.Saved); });
  }
  for (const PadExpectation& E : S.Expect.Pads) {
    auto Found = PadsById.find(E.Pad);
    const PadResult* P = Found == PadsById.end() ? nullptr : Found->second;
    const std::string Name = "pad " + PadName(E.Pad);
    if (P == nullptr || (!E.Level && !E.Dw0 && !E.TxLock && !E.ConfigLock)) {
      Check(Name, P != nullptr, [&] { return "expect.pad " + PadName(E.Pad) + ": the scenario has no such pad"; });
      continue;
    }
    // DW0 0x44000200 reads as low, 0x44000201 as high.
    const bool Level = (P->State.Dw0 & 1) != 0;
    if (E.Level)
      Check(Name + " level", *E.Level == Level,
            [&] { return Name + ": level " + std::to_string(Level) + ", expected " + std::to_string(*E.Level); });
    if (E.Dw0)
      Check(Name + " DW0", *E.Dw0 == P->State.Dw0,
            [&] { return Name + ": DW0 " + Hex(P->State.Dw0, 8) + ", expected " + Hex(*E.Dw0, 8); });
    if (E.TxLock)
      Check(Name + " tx_lock", *E.TxLock == P->State.TxLock,
            [&] { return Name + ": tx_lock " + Bool(P->State.TxLock) + ", expected " + Bool(*E.TxLock); });
    if (E.ConfigLock)
      Check(Name + " config_lock", *E.ConfigLock == P->State.ConfigLock,
            [&] { return Name + ": config_lock " + Bool(P->State.ConfigLock) + ", expected " + Bool(*E.ConfigLock); });
  }
  // An expected 0 is a real check that no message was sent; only an unset value skips it.
  if (S.Expect.SidebandMessages)
    Check("sideband messages", *S.Expect.SidebandMessages == R.Messages.size(), [&] {
      return "sideband messages: " + std::to_string(R.Messages.size()) + ", expected " +
             std::to_string(*S.Expect.SidebandMessages);
    });
  return Out;
}

std::vector<std::string> CheckExpectations(const Scenario& S, const ScenarioResult& R) {
  std::vector<std::string> Out;
  for (const ExpectationCheck& C : EvaluateExpectations(S, R))
    if (!C.Met) Out.push_back(C.Difference);
  return Out;
}

// Independent of the expectations. The sideband line is added even when there are no drives or
// pads, so the summary is never empty.
std::vector<std::string> SummariseEndState(const ScenarioResult& R) {
  std::vector<std::string> Out;
  for (const DriveResult& D : R.Drives) {
    std::vector<std::string> Sent;
    for (const NvmeCommandRecord& C : D.Commands) Sent.push_back(NvmeOpcodeName(C.Opcode));
    Out.push_back("drive " + D.Controller + ": feature 0xD8 current " + Hex(D.Current, 8) + " saved " +
                  Hex(D.Saved, 8) + ", commands " + Join(Sent));
  }
  for (const PadResult& P : R.Pads)
    Out.push_back("pad " + PadName(P.Pad) + ": level " + std::to_string(P.State.Dw0 & 1) + " DW0 " +
                  Hex(P.State.Dw0, 8) + " tx_lock " + Bool(P.State.TxLock) + " config_lock " +
                  Bool(P.State.ConfigLock));
  Out.push_back("sideband messages: " + std::to_string(R.Messages.size()));
  return Out;
}

}  // namespace sim
