// SPDX-License-Identifier: Apache-2.0
// Whole simulated platforms for the driver: what the driver reads (the PCH
// and its sideband behaviour, PCIe port configuration, configuration
// database tokens, the "Setup" variable, GPIO pads, NVMe controllers and
// their drives, the order in which the controllers' pass-thru instances
// arrive), how to run the driver on one, and what it should have done.
//
// Shared by portpolicy-sim and the tests. The runner takes the driver as an
// image entry point, so the same scenario runs on the host-linked driver
// (&PortPolicyEntry) and on an entry point of a loaded PE image:
//
//   ScenarioResult RunScenario(const Scenario& S, ImageEntryPoint Entry);
//
// It builds a fresh sim::Firmware, an active sim::HardwareBus with a
// sim::PchModel, binds the driver's globals (Firmware::Bind), starts Entry
// and installs the pass-thru instances, and returns the whole ordered trace
// (firmware calls, register accesses, sideband messages, NVMe commands,
// notes) and the end state. Register accesses of a loaded image must reach
// HardwareBus::Active() during the call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareRules.h"
#include "sim/firmware/PlatformContract.h"
#include "sim/hardware/NvmeDrive.h"
#include "sim/hardware/PchModel.h"
#include "sim/trace/Trace.h"

namespace sim {

// When a controller's NVM Express Pass Thru instance is installed.
enum class Arrival : uint8_t {
  BeforeStart,  // before the driver starts: the entry finds it present
  AfterStart,   // after the driver has started, one installation at a time
  Batched,      // after the start, together with the other batched ones while
                // the TPL is raised, so that one signal covers them all
};
const char* ArrivalName(Arrival A);

struct ScenarioController {
  std::string Name;  // "nvme0"
  PciLocation Location;
  // PCI (device, function) of the ports above the controller, root first;
  // the device path is PciRoot(0)/those/Pci(own device, function)/End.
  std::vector<std::pair<uint8_t, uint8_t>> Ports;
  // A device path given as its bytes instead (end node included).
  std::optional<std::vector<uint8_t>> RawDevicePath;
  // The device path's text form as the scenario gave it; empty when it was
  // given as bytes.
  std::string DevicePathText;
  bool WithPciIo = true;
  bool WithDevicePath = true;
  Arrival Installed = Arrival::AfterStart;
  DriveBehaviour Drive;

  std::vector<uint8_t> DevicePathBytes() const;
};

struct ScenarioPad {
  uint32_t Pad = 0;
  PadState State;
};

struct SidebandBehaviour {
  bool Present = true;
  uint64_t BusyBeforeStart = 0;
  uint64_t BusyAfterStart = 0;
  uint8_t CompletionStatus = 0;
  std::map<uint64_t, uint8_t> FailMessages;  // message number (from 1) -> status 1..3
  uint8_t StatusBitsAboveResponse = 0;       // PchModel::SetStatusBitsAboveResponse
};

struct SetupVariable {
  bool Present = true;
  size_t Size = contract::SetupSize;              // bytes of the variable
  std::map<size_t, uint8_t> Bytes;                // all others 0
  UINT32 Attributes = contract::SetupAttributes;  // as GetVariable returns them
  std::string Dump;                               // the file the size and bytes came from, when they did
};

// A firmware call made to fail: the Call-th call of Service gives Status.
struct FailedCall {
  std::string Service;
  uint64_t Call = 1;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
};

struct DriveExpectation {
  std::string Controller;
  std::optional<std::vector<std::string>> Commands;  // NvmeOpcodeName of each, in order
  std::optional<uint32_t> Current;
  std::optional<uint32_t> Saved;
};

struct PadExpectation {
  uint32_t Pad = 0;
  std::optional<bool> Level;  // DW0 bit 0
  std::optional<uint32_t> Dw0;
  std::optional<bool> TxLock;
  std::optional<bool> ConfigLock;
};

struct ScenarioExpectations {
  std::vector<DriveExpectation> Drives;
  std::vector<PadExpectation> Pads;
  std::optional<size_t> SidebandMessages;
  bool Empty() const { return Drives.empty() && Pads.empty() && !SidebandMessages; }
};

struct Scenario {
  std::string Name = "scenario";
  std::string Description;
  // The board file the platform was read from, as the scenario named it
  // joined to the scenario's folder; empty when there is none.
  std::string BoardFile;
  uint16_t PchDeviceId = PchModel::Series1DeviceId;
  SidebandBehaviour Sideband;
  std::map<unsigned, uint32_t> PortConfig;  // PCIe controller 0..5 -> register value
  bool ConfigDatabase = true;
  std::map<UINTN, UINT64> Tokens;  // 440..443; unset read 0
  SetupVariable Setup;
  std::vector<ScenarioPad> Pads;
  std::vector<ScenarioController> Controllers;  // in installation order
  std::vector<FailedCall> FailedCalls;
  ScenarioExpectations Expect;
};

// The built-in scenario: a series-1 PCH; root port 1 (0:1C.0) designated by
// token 440; one NVMe drive below it whose feature bit is 0 while Setup asks
// for 1; pads for both tokens, the chosen one (token 443, driven to the
// Setup level 1) TX-locked; the pass-thru instance installed after start.
Scenario DefaultScenario();

// The smallest platform the driver starts on: the configuration database
// with tokens 440 to 443 all 0, a zero-filled "Setup" variable, and one NVMe
// controller at bus 1, device 0, function 0 below the root port at 0:1C.0
// (PciRoot(0)/Pci(0x1C,0x0)/Pci(0x0,0x0)), whose pass-thru instance the NVMe
// driver installs after the start. No port is designated, so the policy
// leaves the controller alone.
Scenario SmallPlatformScenario();

struct DriveResult {
  std::string Controller;
  uint32_t Current = 0;
  uint32_t Saved = 0;
  std::vector<NvmeCommandRecord> Commands;
  std::string Handle;  // the controller's handle as the trace names it ("handle#2")
};

struct PadResult {
  uint32_t Pad = 0;
  PadState State;
};

struct ScenarioResult {
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  sim::Trace Trace;                 // everything, in order
  std::vector<DriveResult> Drives;  // in scenario order
  std::vector<PadResult> Pads;      // the scenario's pads, then token pads not listed
  std::vector<SidebandMessage> Messages;
  std::vector<std::string> PoolProblems;  // faults and leaks
  FirmwareRulesUse Rules;                 // the firmware's budgets as the run used them
  // The scenario's failed calls whose call never came: "fail_call[1]:
  // GetVariable call 3 was never reached (GetVariable was called 1 time)".
  std::vector<std::string> UnreachedFailures;
};

ScenarioResult RunScenario(const Scenario& S, ImageEntryPoint Entry);

// Each check the scenario's [expect] table makes, in the table's order:
// one per key of an [[expect.drive]] or [[expect.pad]] entry ("drive nvme0
// commands", "pad 8:0:5 level"; an entry that gives no key but the drive or
// pad, or whose drive or pad the run does not have, is one check named
// "drive nvme0" or "pad 8:0:5"), and "sideband messages".
struct ExpectationCheck {
  std::string Name;
  bool Met = true;
  std::string Difference;  // when not met: what differs, as CheckExpectations gives it
};
std::vector<ExpectationCheck> EvaluateExpectations(const Scenario& S, const ScenarioResult& R);

// What differs from the scenario's expectations, one line each; empty when
// everything holds.
std::vector<std::string> CheckExpectations(const Scenario& S, const ScenarioResult& R);

// The closing summary of the end state, one line each.
std::vector<std::string> SummariseEndState(const ScenarioResult& R);

}  // namespace sim
