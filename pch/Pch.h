// SPDX-License-Identifier: Apache-2.0
// PCH identification, the private configuration register window and the map
// from PCH PCIe root-port indices to the PCI locations the ports have now.
#pragma once

#include "pch/PchRegisters.h"
#include "platform/Uefi.h"

// Series of the running PCH, from the device identifier of 0:31.0.
enum class PchKind : UINT8 {
  Series1 = 1,     // device identifiers 0x4380..0x439F
  Series2 = 2,     // device identifiers 0xA080..0xA09F
  Unknown = 0xFF,  // anything else, 0xFFFF from an absent function included
};
static_assert(sizeof(PchKind) == 1);

// Port ID of a PCH unit on the sideband fabric.
using SidebandPortId = UINT8;

// Reads the device identifier at 0xC00F8002 anew at every call; cannot fail.
PchKind IdentifyPchSeries();

// Address of a 32-bit private configuration register of unit PortId: the
// unit's 64 KiB window at 0xFD000000 | PortId << 16, plus the offset. No
// access is made.
constexpr UINT32 PrivateRegisterAddress(SidebandPortId PortId, UINT16 Offset) {
  return PchRegisters::PrivateWindowBase | (UINT32(PortId) << PchRegisters::PrivatePortShift) |
         (UINT32(Offset) & PchRegisters::PrivateOffsetMask);
}
static_assert(PrivateRegisterAddress(0x81, 0x0000) == 0xFD810000);
static_assert(PrivateRegisterAddress(0x6E, 0x0650) == 0xFD6E0650);
static_assert(PrivateRegisterAddress(0xFF, 0xFFFF) == 0xFDFFFFFF);

// One PCIe controller: its four root ports appear as functions of PciDevice.
struct PcieControllerEntry {
  UINT8 PciDevice;
  SidebandPortId PortId;
  UINT8 FirstRootPortIndex;  // 0-based PCH root-port index of the controller's port 0
};

inline constexpr UINT32 PcieRootPortsPerController = 4;
inline constexpr UINT32 PcieControllerCount = 6;
inline constexpr UINT32 PchSeries1RootPortCount = 24;
inline constexpr UINT32 PchSeries2RootPortCount = 12;

// The PCH's PCIe controllers in root-port order.
inline constexpr PcieControllerEntry PcieControllerTable[PcieControllerCount] = {
    {0x1C, 0x80, 0},   //
    {0x1C, 0x81, 4},   //
    {0x1D, 0x82, 8},   //
    {0x1D, 0x83, 12},  //
    {0x1B, 0x84, 16},  //
    {0x1B, 0x85, 20},  //
};

namespace pch_detail {
constexpr bool PcieTableIsInRootPortOrder() {
  for (UINT32 Row = 0; Row < PcieControllerCount; ++Row)
    if (PcieControllerTable[Row].FirstRootPortIndex != Row * PcieRootPortsPerController) return false;
  return true;
}
}  // namespace pch_detail
static_assert(sizeof(PcieControllerEntry) == 3);
static_assert(pch_detail::PcieTableIsInRootPortOrder(), "row r serves root ports 4r..4r+3");
static_assert(PcieControllerCount * PcieRootPortsPerController == PchSeries1RootPortCount,
              "series 1 uses every controller");
static_assert(PchSeries2RootPortCount <= PchSeries1RootPortCount &&
                  PchSeries2RootPortCount % PcieRootPortsPerController == 0,
              "series 2 uses the first three controllers");
static_assert(PcieRootPortsPerController * PchRegisters::PciePortConfigFieldBits <= 32,
              "one port configuration register holds the fields of all four ports");

// PCI device and function of the 0-based PCH root port RootPortIndex; the
// function is read from the controller's port configuration register at
// every call. EFI_INVALID_PARAMETER for an unrecognised PCH, an index at or
// beyond the series' root-port count, or a null output; outputs are written
// only on EFI_SUCCESS.
EFI_STATUS LookupRootPortLocation(UINTN RootPortIndex, UINTN* Device, UINTN* Function);
