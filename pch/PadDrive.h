// SPDX-License-Identifier: Apache-2.0
// GPIO pad lock handling and the drive of a pad's output (TX) state. Lock
// registers are read through the private register window and written only
// with sideband messages (opcode 0x13); the pad's DW0 is read and written
// through the window.
#pragma once

#include "pch/Gpio.h"
#include "platform/Uefi.h"

// Writes (current & AndMask) | OrMask to the ConfigLock or TxLock register of
// DW DwIndex of Group, the current value read afresh (0 when that read fails).
// EFI_UNSUPPORTED for another kind or a group without that register;
// EFI_INVALID_PARAMETER for a group index beyond the table; otherwise the
// status of the sideband message (its response byte is not examined).
EFI_STATUS WriteLockRegister(GpioRegisterKind Kind, GpioGroupNumber Group, UINT32 DwIndex, UINT32 AndMask,
                             UINT32 OrMask);

// Clear or set the bits of Mask in the group/DW's lock register.
// EFI_INVALID_PARAMETER when ValidateGroupDword refuses the pair; otherwise
// the status of WriteLockRegister.
EFI_STATUS UnlockPadConfig(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask);
EFI_STATUS LockPadConfig(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask);
EFI_STATUS UnlockPadTx(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask);
EFI_STATUS LockPadTx(GpioGroupNumber Group, UINT32 DwIndex, UINT32 Mask);

// Writes DW0 of the pad as (old & ~1) | Value, lifting for the write the TX
// lock and, when Value has bits above bit 0, the configuration lock, and
// setting each lifted lock again afterwards. Every step runs even when an
// earlier one failed. Returns the status of the first lock operation that
// failed, EFI_SUCCESS when all succeeded, or EFI_INVALID_PARAMETER (nothing
// written) for a pad ValidatePad refuses.
EFI_STATUS SetPadTxState(GpioPadId Pad, UINT32 Value);

// Drives the pad's TX state to Value (bits above bit 0 are ORed into DW0 too).
//   EFI_INVALID_PARAMETER  no such pad on the running PCH; nothing written
//   EFI_UNSUPPORTED        another agent owns the pad; nothing written
//   otherwise the status of SetPadTxState: EFI_SUCCESS, or the status of the
//   first sideband message of the unlock/relock sequence that failed.
EFI_STATUS DrivePadOutput(GpioPadId Pad, UINT32 Value);
