// SPDX-License-Identifier: Apache-2.0
#include "pch/Gpio.h"

#include "platform/Mmio.h"

using namespace PchRegisters;

namespace {

// The caller supplies Kind so that one identification of the PCH can serve both the table and the
// chipset id. RowCount is written unconditionally and must not be null; an unrecognised PCH gets
// table A.
const GpioGroupEntry* TableFor(PchKind Kind, UINT32* RowCount) {
  if (Kind == PchKind::Series2) {
    *RowCount = GpioGroupTableBRows;
    return GpioGroupTableB;
  }
  *RowCount = GpioGroupTableARows;
  return GpioGroupTableA;
}

UINT32 ChipsetIdFor(PchKind Kind) { return Kind == PchKind::Series2 ? GpioChipsetIdSeries2 : GpioChipsetIdOther; }

// The base field that Kind names, and the distance between its DWs.
bool KindField(const GpioGroupEntry& Entry, GpioRegisterKind Kind, UINT16* Base, UINT32* Stride) {
  *Stride = GpioDwordStride;
  // clang-format off
  switch (Kind) {
    case GpioRegisterKind::HostOwnership: *Base = Entry.HostOwnershipBase; return true;
    case GpioRegisterKind::GpeEnable: *Base = Entry.GpeEnableBase; return true;
    case GpioRegisterKind::GpeStatus: *Base = Entry.GpeStatusBase; return true;
    case GpioRegisterKind::SmiEnable: *Base = Entry.SmiEnableBase; return true;
    case GpioRegisterKind::SmiStatus: *Base = Entry.SmiStatusBase; return true;
    case GpioRegisterKind::NmiEnable: *Base = Entry.NmiEnableBase; return true;
    // The configuration and TX lock registers of a DW form a pair 4 bytes apart, so moving to the
    // next DW has to step over both; hence the separate stride.
    case GpioRegisterKind::ConfigLock: *Base = Entry.ConfigLockBase; *Stride = GpioLockDwordStride; return true;
    case GpioRegisterKind::TxLock: *Base = Entry.TxLockBase; *Stride = GpioLockDwordStride; return true;
  }
  // clang-format on
  return false;
}

}  // namespace

const GpioGroupEntry* SelectGroupTable(UINT32* RowCount) {
  UINT32 Rows = 0;
  const GpioGroupEntry* Table = TableFor(IdentifyPchSeries(), &Rows);
  if (RowCount != nullptr) *RowCount = Rows;
  return Table;
}

const GpioGroupEntry* FindPadGroup(GpioPadId Pad) {
  const PchKind Kind = IdentifyPchSeries();
  // The id ties a pad to its series: 0x09000005 carries id 9 and is refused where table A applies,
  // even though row 0 there also has a pad 5.
  if (GpioPadChipsetId(Pad) != ChipsetIdFor(Kind)) return nullptr;
  UINT32 RowCount = 0;
  const GpioGroupEntry* Table = TableFor(Kind, &RowCount);
  const UINT32 GroupIndex = GpioPadGroupIndex(Pad);
  if (GroupIndex >= RowCount) return nullptr;
  if (GpioPadNumber(Pad) >= Table[GroupIndex].PadCount) return nullptr;
  return &Table[GroupIndex];
}

bool ValidatePad(GpioPadId Pad) { return FindPadGroup(Pad) != nullptr; }

const GpioGroupEntry* SelectGroupRow(GpioGroupNumber Group) {
  UINT32 RowCount = 0;
  const GpioGroupEntry* Table = SelectGroupTable(&RowCount);
  // Only the low five bits count here: 0x0805 and 0x0905 both select row 5 of the running PCH's
  // table. A caller that cares about the chipset id has to use ValidateGroupDword first.
  const UINT32 GroupIndex = Group & GpioGroupIndexMask;
  // Unvalidated callers must not take the read past the end of the table.
  return GroupIndex < RowCount ? &Table[GroupIndex] : nullptr;
}

bool ValidateGroupDword(GpioGroupNumber Group, UINT32 DwIndex) {
  const PchKind Kind = IdentifyPchSeries();
  const UINT32 ChipsetBase = ChipsetIdFor(Kind) << 8;
  UINT32 RowCount = 0;
  const GpioGroupEntry* Table = TableFor(Kind, &RowCount);
  if (Group < ChipsetBase) return false;
  // The low byte of ChipsetBase is zero, so the OR acts as an addition: 18 rows on series 2 allow
  // groups 0x900 to 0x911.
  if (Group > (ChipsetBase | (RowCount - 1))) return false;
  const UINT32 GroupIndex = Group & GpioGroupIndexMask;
  if (GroupIndex >= RowCount) return false;
  // Compares with the DW of the last pad: 84 pads give 83 >> 5 = 2, so DWs 0 to 2 pass. Without
  // the subtraction a group of exactly 32 pads would admit a DW 1 it does not have. The tables
  // hold no PadCount of 0, which would wrap.
  return DwIndex <= (UINT32(Table[GroupIndex].PadCount) - 1) >> GpioDwIndexShift;
}

EFI_STATUS ReadGroupRegister(GpioRegisterKind Kind, GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  const GpioGroupEntry* Row = SelectGroupRow(Group);
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  const GpioGroupEntry& Entry = *Row;

  UINT16 Base = GpioNoRegister;
  UINT32 Stride = 0;
  if (!KindField(Entry, Kind, &Base, &Stride)) return EFI_UNSUPPORTED;
  // Some table B rows lack registers, such as row 4 without GPE enable; without this test the
  // 0xFFFF marker would be used as an offset.
  if (Base == GpioNoRegister) return EFI_UNSUPPORTED;

  const UINT16 Offset = UINT16(Base + DwIndex * Stride);
  *Value = MmioRead32(PrivateRegisterAddress(SidebandPortId(Entry.PortId), Offset));
  return EFI_SUCCESS;
}

EFI_STATUS ReadConfigLock(GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return ReadGroupRegister(GpioRegisterKind::ConfigLock, Group, DwIndex, Value);
}

EFI_STATUS ReadTxLock(GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return ReadGroupRegister(GpioRegisterKind::TxLock, Group, DwIndex, Value);
}

EFI_STATUS ReadPadOwnership(GpioPadId Pad, UINT32* Owner) {
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  const GpioGroupEntry* Row = FindPadGroup(Pad);
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  const GpioGroupEntry& Entry = *Row;
  const UINT32 PadNumber = GpioPadNumber(Pad);
  // The quotient picks a 32-bit register, 4 bytes from the next, and the remainder picks the pad's
  // field within it.
  const UINT16 Offset = UINT16(Entry.OwnershipBase + (PadNumber / GpioOwnershipPadsPerRegister) * 4);
  const UINT32 Register = MmioRead32(PrivateRegisterAddress(SidebandPortId(Entry.PortId), Offset));
  *Owner =
      (Register >> (GpioOwnershipBitsPerPad * (PadNumber % GpioOwnershipPadsPerRegister))) & GpioOwnershipValueMask;
  return EFI_SUCCESS;
}
