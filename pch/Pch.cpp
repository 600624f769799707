// SPDX-License-Identifier: Apache-2.0
#include "pch/Pch.h"

#include "platform/Mmio.h"

using namespace PchRegisters;

namespace {
// Series are told apart by the identifier with its low five bits cleared.
constexpr UINT16 DeviceIdFamilyMask = 0xFFE0;
constexpr UINT16 Series1Family = 0x4380;
constexpr UINT16 Series2Family = 0xA080;
}  // namespace

PchKind IdentifyPchSeries() {
  // Clearing the low five bits folds 32 identifiers into one family: 0xA09F becomes 0xA080. An
  // absent function reads 0xFFFF, which becomes 0xFFE0 and matches neither family.
  const UINT16 Family = UINT16(MmioRead16(LpcDeviceIdAddress) & DeviceIdFamilyMask);
  if (Family == Series1Family) return PchKind::Series1;
  if (Family == Series2Family) return PchKind::Series2;
  return PchKind::Unknown;
}

EFI_STATUS LookupRootPortLocation(UINTN RootPortIndex, UINTN* Device, UINTN* Function) {
  if (Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;

  UINTN RootPortCount = 0;
  switch (IdentifyPchSeries()) {
    case PchKind::Series1: RootPortCount = PchSeries1RootPortCount; break;
    case PchKind::Series2: RootPortCount = PchSeries2RootPortCount; break;
    default: return EFI_INVALID_PARAMETER;
  }
  // The series count, not the table size, is the limit: index 12 has a table row but is refused on
  // series 2. The test also keeps the row index below at 5 or less.
  if (RootPortIndex >= RootPortCount) return EFI_INVALID_PARAMETER;

  const PcieControllerEntry& Row = PcieControllerTable[RootPortIndex / PcieRootPortsPerController];
  *Device = Row.PciDevice;
  const UINT32 PortConfig = MmioRead32(PrivateRegisterAddress(Row.PortId, PciePortConfigOffset));
  // Index 13 uses row 3, whose first port is 12, so Field is 1 and the second port's function
  // field is extracted.
  const UINTN Field = RootPortIndex - Row.FirstRootPortIndex;
  *Function = (PortConfig >> (PciePortConfigFieldBits * Field)) & PciePortConfigFunctionMask;
  return EFI_SUCCESS;
}
