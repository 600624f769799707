// SPDX-License-Identifier: Apache-2.0
// The entry points of the image's text services, in one table with an
// unmangled name (see TextServices.cpp).
#pragma once

#include "devpath/DevicePathText.h"
#include "print/Print.h"

inline constexpr UINT32 PORTPOLICY_TEXT_SERVICES_REVISION = 1;

// The image is built for the Microsoft x64 convention, so its functions are
// EFIAPI functions whatever their declaration says; the members say so, so
// that a host caller (the simulator) calls them correctly.
// clang-format off
struct PortPolicyTextServiceTable {
  UINT32 Revision;
  CHAR16*(EFIAPI* FormatDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* Path);
  UINT64(EFIAPI* FormatCore)(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const VOID* Format,
                             PrintArgList Arguments);
};
// clang-format on
