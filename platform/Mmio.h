// SPDX-License-Identifier: Apache-2.0
// Exact-width accesses to hardware registers at fixed physical addresses.
// These are the driver's only way to the hardware. In the firmware image they
// are volatile accesses of exactly the given width; in the host build they are
// served by the hardware model of the simulator, which records every access.
#pragma once

#include "platform/Uefi.h"

#if defined(PORTPOLICY_IMAGE)

inline UINT16 MmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16*>(Address); }
inline UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32*>(Address); }
inline VOID MmioWrite16(UINTN Address, UINT16 Value) { *reinterpret_cast<volatile UINT16*>(Address) = Value; }
inline VOID MmioWrite32(UINTN Address, UINT32 Value) { *reinterpret_cast<volatile UINT32*>(Address) = Value; }

#else

// Defined by the simulator's hardware bus (sim/hardware/HardwareBus.cpp).
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);

#endif
