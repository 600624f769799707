// The policy step: what the driver does with one arrived NVMe controller.
#pragma once

#include "platform/Uefi.h"

// Decides whether Controller sits below one of the driver's PCI ports and,
// when it does, brings its vendor feature 0xD8 in line with Setup and drives
// the chosen GPIO pad. Device and Function are the controller's own PCI
// numbers (from GetLocation); DevicePath is its device path, borrowed for the
// call. Every failure ends the call silently; nothing is returned.
VOID ApplyPortPolicy(EFI_HANDLE Controller, UINTN Device, UINTN Function, EFI_DEVICE_PATH_PROTOCOL* DevicePath);
