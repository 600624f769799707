// SPDX-License-Identifier: Apache-2.0
#include "tests/policy/PolicyStandIn.h"

#include "policy/Policy.h"

// Records the arguments of each policy call in a fixed array until it is full, while the count
// goes on beyond it; the reset clears both, so results of one run cannot leak into the next.
constinit PolicyStandInCall PolicyStandInCalls[PolicyStandInCapacity] = {};
constinit UINTN PolicyStandInCallCount = 0;

VOID ApplyPortPolicy(EFI_HANDLE Controller, UINTN Device, UINTN Function, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (PolicyStandInCallCount < PolicyStandInCapacity)
    PolicyStandInCalls[PolicyStandInCallCount] = PolicyStandInCall{Controller, Device, Function, DevicePath};
  ++PolicyStandInCallCount;
}

VOID ResetPolicyStandIn() {
  for (PolicyStandInCall& Call : PolicyStandInCalls) Call = PolicyStandInCall{};
  PolicyStandInCallCount = 0;
}
