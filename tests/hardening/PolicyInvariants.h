// SPDX-License-Identifier: Apache-2.0
// What must hold after every run of the policy on a scenario, whatever
// failed during it: shared by the fault injection tests and the policy fuzz
// target. Each function returns one line per violation (empty when all hold).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "policy/Policy.h"
#include "policy/VendorFeature.h"
#include "sim/scenario/Scenario.h"

namespace hardening {

// One call of DrivePadOutput and what it returned, recorded by the linker
// wrap in PadDriveRecorder.cpp (link with -Wl,--wrap=_Z14DrivePadOutputjj).
struct PadCall {
  uint32_t Pad;
  uint32_t Value;
  EFI_STATUS Status;
};
extern std::vector<PadCall> RecordedPadCalls;

struct Outcome {
  sim::ScenarioResult R;
  std::vector<PadCall> Pads;
};

// Runs the host-linked driver on S, recording its DrivePadOutput calls.
Outcome RunPolicy(const sim::Scenario& S);

// The byte the policy brings the drive in line with, when Setup holds it.
inline std::optional<uint8_t> FeatureSetting(const sim::Scenario& S) {
  if (!S.Setup.Present || S.Setup.Size < SetupMinimumSize) return std::nullopt;
  auto It = S.Setup.Bytes.find(SetupFeatureOffset);
  return It == S.Setup.Bytes.end() ? uint8_t(0) : It->second;
}

//   - nothing is left allocated and the pool saw no fault;
//   - a pad lock that was set is set again, or DrivePadOutput returned an
//     error for that pad; a lock that was clear is still clear;
//   - a drive's saved feature value changed only through a Set Features the
//     policy meant to send: after a Get Features that succeeded and read a
//     bit 0 other than FeatureSetting, with bit 0 of FeatureSetting and the
//     save bit; no other command reaches a drive.
inline std::vector<std::string> Violations(const sim::Scenario& S, const Outcome& Run) {
  std::vector<std::string> Out;
  const sim::ScenarioResult& R = Run.R;
  for (const std::string& P : R.PoolProblems) Out.push_back(P);

  for (const sim::ScenarioPad& Before : S.Pads) {
    const sim::PadResult* After = nullptr;
    for (const sim::PadResult& P : R.Pads)
      if (P.Pad == Before.Pad) After = &P;
    const std::string Name = sim::PadName(Before.Pad);
    if (After == nullptr) {
      Out.push_back("pad " + Name + " missing from the end state");
      continue;
    }
    bool Reported = false;
    for (const PadCall& C : Run.Pads) Reported |= C.Pad == Before.Pad && EFI_ERROR(C.Status);
    if (Before.State.TxLock && !After->State.TxLock && !Reported)
      Out.push_back("TX lock of " + Name + " left open, unreported");
    if (Before.State.ConfigLock && !After->State.ConfigLock && !Reported)
      Out.push_back("configuration lock of " + Name + " left open, unreported");
    if (!Before.State.TxLock && After->State.TxLock) Out.push_back("TX lock of " + Name + " set");
    if (!Before.State.ConfigLock && After->State.ConfigLock) Out.push_back("configuration lock of " + Name + " set");
  }

  const std::optional<uint8_t> Wanted = FeatureSetting(S);
  if (R.Drives.size() != S.Controllers.size()) {
    Out.push_back("drive results do not match the controllers");
    return Out;
  }
  for (size_t i = 0; i < R.Drives.size(); ++i) {
    const sim::DriveResult& D = R.Drives[i];
    const sim::DriveBehaviour& B = S.Controllers[i].Drive;
    const std::string Drive = "drive " + D.Controller + ": ";
    bool Meant = false;
    bool GetSeen = false;
    bool GetSucceeded = false;
    uint32_t ReadValue = 0;
    for (const sim::NvmeCommandRecord& C : D.Commands) {
      if (C.NamespaceId != NvmeControllerNamespace) Out.push_back(Drive + "command to a namespace");
      if (C.Opcode == NvmeOpcodeGetFeatures) {
        if (C.Cdw10 != VendorFeatureId) Out.push_back(Drive + "Get Features of another feature or value");
        if (GetSeen) Out.push_back(Drive + "a second Get Features");
        GetSeen = true;
        GetSucceeded = !EFI_ERROR(C.Status);
        ReadValue = C.Dw0;
      } else if (C.Opcode == NvmeOpcodeSetFeatures) {
        if (!Wanted) Out.push_back(Drive + "Set Features without a FeatureSetting");
        if (!GetSucceeded) Out.push_back(Drive + "Set Features without a Get Features that succeeded");
        if (Wanted && *Wanted == (ReadValue & 1)) Out.push_back(Drive + "Set Features for a drive already in line");
        if (C.Cdw10 != (VendorFeatureId | NvmeFeatureSaveBit)) Out.push_back(Drive + "Set Features CDW10 wrong");
        if (Wanted && C.Cdw11 != uint32_t(*Wanted & 1)) Out.push_back(Drive + "Set Features CDW11 wrong");
        if (Meant) Out.push_back(Drive + "a second Set Features");
        Meant = true;
      } else {
        Out.push_back(Drive + "unexpected " + sim::NvmeOpcodeName(C.Opcode));
      }
    }
    if (D.Saved != B.Saved) {
      if (!Meant)
        Out.push_back(Drive + "saved value changed from " + std::to_string(B.Saved) + " to " + std::to_string(D.Saved) +
                      " without a Set Features");
      else if (Wanted && D.Saved != ((B.Saved & ~1u) | (*Wanted & 1u)))
        Out.push_back(Drive + "saved value " + std::to_string(D.Saved) + " is not the one sent");
    }
  }
  return Out;
}

}  // namespace hardening
