// SPDX-License-Identifier: Apache-2.0
// One transaction on the PCH sideband fabric through the P2SB's message
// interface (bus 0, device 31, function 1).
#pragma once

#include "pch/Pch.h"
#include "platform/Uefi.h"

// Sends one message to register Offset (bits 47..0 used) of unit PortId.
// Data is read for the write opcodes (0x01, 0x05, 0x07, 0x13) and receives
// the data register for the read opcodes (0x00, 0x04, 0x06). Response gets 4
// once the interface was found idle and then the raw completion status 0..3
// once the transaction has completed.
//   EFI_SUCCESS
//   EFI_INVALID_PARAMETER  unsupported opcode or null pointer; nothing touched
//   EFI_DEVICE_ERROR       P2SB absent (vendor 0xFFFF), or completion status 1 or 3
//   EFI_NO_RESPONSE        completion status 2
//   EFI_TIMEOUT            busy on all 0xFFFFFFF reads (SbiPollBound) of a
//                          wait, before the start (nothing written) or
//                          after it (Response = 4)
// Data is written only on EFI_SUCCESS of a read opcode.
EFI_STATUS SendSidebandMessage(SidebandPortId PortId, UINT64 Offset, UINT8 Opcode, UINT32* Data, UINT8* Response);

#if !defined(PORTPOLICY_IMAGE)
// Host builds only: the reads each wait takes before it gives up, SbiPollBound
// unless a test narrows it for a while (tests/pch/PchFixture.h), so that the
// ends of a wait are checked without 0xFFFFFFF model reads each. The image
// always waits SbiPollBound reads.
extern UINT32 SbiPollBoundInUse;
#endif
