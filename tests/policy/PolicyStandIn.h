// SPDX-License-Identifier: Apache-2.0
// A stand-in for the policy step that only records what it was given, so
// that the entry and the arrival notification can be tested on their own.
#pragma once

#include "platform/Uefi.h"

struct PolicyStandInCall {
  EFI_HANDLE Controller;
  UINTN Device;
  UINTN Function;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
};

// The first PolicyStandInCapacity calls, in order; PolicyStandInCallCount
// counts every call (it may exceed the capacity).
inline constexpr UINTN PolicyStandInCapacity = 64;
extern PolicyStandInCall PolicyStandInCalls[PolicyStandInCapacity];
extern UINTN PolicyStandInCallCount;

// Forgets the recorded calls.
VOID ResetPolicyStandIn();
