// SPDX-License-Identifier: Apache-2.0
// Records every DrivePadOutput call and its status. Programs that link this
// file pass -Wl,--wrap=_Z14DrivePadOutputjj, so that the policy's calls
// reach the wrapper, which calls the real function.
#include "pch/PadDrive.h"
#include "policy/Entry.h"
#include "tests/hardening/PolicyInvariants.h"

namespace hardening {
std::vector<PadCall> RecordedPadCalls;

Outcome RunPolicy(const sim::Scenario& S) {
  RecordedPadCalls.clear();
  Outcome Out;
  Out.R = sim::RunScenario(S, &PortPolicyEntry);
  Out.Pads = RecordedPadCalls;
  return Out;
}
}  // namespace hardening

// The linker's --wrap names (see CMakeLists.txt) are reserved identifiers by
// necessity.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" EFI_STATUS __real__Z14DrivePadOutputjj(GpioPadId Pad, UINT32 Value);
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" EFI_STATUS __wrap__Z14DrivePadOutputjj(GpioPadId Pad, UINT32 Value) {
  const EFI_STATUS Status = __real__Z14DrivePadOutputjj(Pad, Value);
  hardening::RecordedPadCalls.push_back({Pad, Value, Status});
  return Status;
}
