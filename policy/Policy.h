// SPDX-License-Identifier: Apache-2.0
// The policy step: what the driver does with one arrived NVMe controller.
#pragma once

#include "platform/Uefi.h"

// Decides whether Controller sits below one of the driver's PCI ports and,
// when it does, brings its vendor feature 0xD8 in line with Setup and drives
// the chosen GPIO pad. Device and Function are the controller's own PCI
// numbers (from GetLocation); DevicePath is its device path, borrowed for the
// call. Every failure ends the call silently; nothing is returned.
VOID ApplyPortPolicy(EFI_HANDLE Controller, UINTN Device, UINTN Function, EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// Finds the PCI port directly upstream of the controller at ControllerDevice,
// ControllerFunction: the PCI node just before the first PCI node of
// DevicePath that carries those numbers. Writes the port's device and
// function numbers and returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a null
// path or output; EFI_NOT_FOUND when no such pair of nodes precedes the end
// of the path, and also at a node shorter than its 4-byte header (a
// malformed path; a zero length would never advance). No field beyond a
// node's length is read.
EFI_STATUS FindUpstreamPciNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* UpstreamDevice,
                               UINTN* UpstreamFunction, UINT8 ControllerDevice, UINT8 ControllerFunction);

// The "Setup" variable as the policy reads it.
inline constexpr UINTN SetupBufferSize = 2642;
inline constexpr UINTN SetupPadLevelOffset = 57;   // PadLevelSetting
inline constexpr UINTN SetupFeatureOffset = 2439;  // FeatureSetting
// A variable shorter than this holds no FeatureSetting byte and is treated
// as absent.
inline constexpr UINTN SetupMinimumSize = SetupFeatureOffset + 1;
static_assert(SetupPadLevelOffset < SetupFeatureOffset && SetupFeatureOffset < SetupBufferSize);

// Configuration database tokens the policy reads.
inline constexpr UINTN TokenRootPortNumber1 = 440;  // 8 bits, root port counted from 1, 0 = none
inline constexpr UINTN TokenRootPortNumber2 = 441;
inline constexpr UINTN TokenFeatureClearPad = 442;  // 32-bit GpioPadId, 0 = none
inline constexpr UINTN TokenFeatureSetPad = 443;
// The fixed port that is always one of the driver's.
inline constexpr UINTN FixedPortDevice = 6;
inline constexpr UINTN FixedPortFunction = 0;
