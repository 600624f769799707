// SPDX-License-Identifier: Apache-2.0
#include "pch/PadDrive.h"

#include "pch/PchRegisters.h"
#include "pch/Sideband.h"
#include "platform/Mmio.h"

using namespace PchRegisters;

namespace {

// As an AND mask this keeps every bit already set, so the lock functions can only add locks to the
// DW.
constexpr UINT32 AllBits = 0xFFFFFFFF;

// Keeps the first failure of a sequence whose steps all run regardless.
void KeepFirstError(EFI_STATUS* First, EFI_STATUS Status) {
  if (!EFI_ERROR(*First) && EFI_ERROR(Status)) *First = Status;
}

}  // namespace

EFI_STATUS WriteLockRegister(GpioRegisterKind Kind, GpioGroupNumber Group, UINT32 DwIndex, UINT32 AndMask,
                             UINT32 OrMask) {
  UINT32 Current = 0;
  const GpioGroupEntry* Row = SelectGroupRow(Group);
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  const GpioGroupEntry& Entry = *Row;

  UINT16 Base = GpioNoRegister;
  if (Kind == GpioRegisterKind::ConfigLock) {
    Base = Entry.ConfigLockBase;
    (void)ReadConfigLock(Group, DwIndex, &Current);
  } else if (Kind == GpioRegisterKind::TxLock) {
    Base = Entry.TxLockBase;
    (void)ReadTxLock(Group, DwIndex, &Current);
  } else {
    return EFI_UNSUPPORTED;
  }
  if (Base == GpioNoRegister) return EFI_UNSUPPORTED;

  // Locks of the other pads in the DW survive because the current value is merged in: with 0x6
  // read, unlocking mask 0x2 writes 0x4, and locking 0x2 again writes 0x6.
  UINT32 NewValue = (Current & AndMask) | OrMask;
  UINT8 Response = 0;
  // The write must use the same base and stride as the read above, or the merged value would land
  // in a different register.
  return SendSidebandMessage(SidebandPortId(Entry.PortId), UINT64(Base) + UINT64(DwIndex) * GpioLockDwordStride,
                             SbiOpcodeGpioLockWrite, &NewValue, &Response);
}

EFI_STATUS UnlockPadConfig(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return WriteLockRegister(GpioRegisterKind::ConfigLock, Group, DwIndex, ~Mask, 0);
}

EFI_STATUS LockPadConfig(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return WriteLockRegister(GpioRegisterKind::ConfigLock, Group, DwIndex, AllBits, Mask);
}

EFI_STATUS UnlockPadTx(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return WriteLockRegister(GpioRegisterKind::TxLock, Group, DwIndex, ~Mask, 0);
}

EFI_STATUS LockPadTx(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask) {
  if (!ValidateGroupDword(Group, DwIndex)) return EFI_INVALID_PARAMETER;
  return WriteLockRegister(GpioRegisterKind::TxLock, Group, DwIndex, AllBits, Mask);
}

// Brackets one read-modify-write of DW0 with unlocking and relocking. Only locks found set on
// entry are set again, so an unlocked pad stays unlocked.
EFI_STATUS SetPadTxState(GpioPadId Pad, UINT32 Value) {
  const GpioGroupNumber Group = GpioPadGroup(Pad);
  const UINT32 DwIndex = GpioPadDwIndex(Pad);
  const UINT32 Mask = GpioPadMask(Pad);
  const UINT32 PadBit = Pad & GpioPadBitMask;
  bool ConfigWasLocked = false;
  bool TxWasLocked = false;
  EFI_STATUS FirstError = EFI_SUCCESS;

  // The configuration lock covers every DW0 bit but the TX state.
  if ((Value & ~GpioDw0TxState) != 0 && ValidatePad(Pad)) {
    UINT32 Lock = 0;
    (void)ReadGroupRegister(GpioRegisterKind::ConfigLock, Group, DwIndex, &Lock);
    // For pad 65 the DW index is 2 and PadBit is 1, so this tests bit 1 of the group's third
    // configuration lock register.
    ConfigWasLocked = ((Lock >> PadBit) & 1) != 0;
    if (ConfigWasLocked) KeepFirstError(&FirstError, UnlockPadConfig(Group, DwIndex, Mask));
  }

  // An invalid pad gets here with nothing written, since the block above requires ValidatePad.
  const GpioGroupEntry* Row = FindPadGroup(Pad);
  if (Row == nullptr) return EFI_INVALID_PARAMETER;  // no row to address DW0 by
  {
    UINT32 Lock = 0;
    (void)ReadGroupRegister(GpioRegisterKind::TxLock, Group, DwIndex, &Lock);
    TxWasLocked = ((Lock >> PadBit) & 1) != 0;
    if (TxWasLocked) KeepFirstError(&FirstError, UnlockPadTx(Group, DwIndex, Mask));
  }

  // Pad 65 in row 12 of table A: 0x850 + 65 * 16 = 0xC60, in unit 0x6B, giving address 0xFD6B0C60.
  const UINT32 Dw0Address = PrivateRegisterAddress(SidebandPortId(Row->PortId),
                                                   UINT16(Row->Dw0Base + GpioPadNumber(Pad) * GpioPadConfigStride));
  const UINT32 Old = MmioRead32(Dw0Address);
  // Only the TX state bit is cleared first, so higher bits of Value can set bits of DW0 but not
  // clear them.
  MmioWrite32(Dw0Address, (Old & ~GpioDw0TxState) | Value);

  // Relocking depends on the state found on entry, not on whether the unlock succeeded, and a
  // later success does not hide an earlier error.
  if (ConfigWasLocked) KeepFirstError(&FirstError, LockPadConfig(Group, DwIndex, Mask));
  if (TxWasLocked) KeepFirstError(&FirstError, LockPadTx(Group, DwIndex, Mask));
  return FirstError;
}

EFI_STATUS DrivePadOutput(GpioPadId Pad, UINT32 Value) {
  if (!ValidatePad(Pad)) return EFI_INVALID_PARAMETER;
  UINT32 Owner = 0;
  (void)ReadPadOwnership(Pad, &Owner);
  // SetPadTxState does not look at ownership itself, so this test has to come before it.
  if (Owner != 0) return EFI_UNSUPPORTED;
  return SetPadTxState(Pad, Value);
}
