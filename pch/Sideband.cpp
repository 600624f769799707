// SPDX-License-Identifier: Apache-2.0
#include "pch/Sideband.h"

#include "pch/PchRegisters.h"
#include "platform/Mmio.h"

using namespace PchRegisters;

#if !defined(PORTPOLICY_IMAGE)
UINT32 SbiPollBoundInUse = SbiPollBound;
#endif

namespace {

// Reads the status register until its busy bit is clear or SbiPollBound reads
// have all found it set. The last value read goes to Status; false on giving up.
bool WaitWhileBusy(UINT16* Status) {
#if defined(PORTPOLICY_IMAGE)
  constexpr UINT32 Bound = SbiPollBound;
#else
  const UINT32 Bound = SbiPollBoundInUse;
#endif
  UINT32 Reads = 0;
  UINT16 Value = 0;
  // The body runs before the bound is tested, so the register is read at least once and Value is a
  // real reading.
  do {
    Value = MmioRead16(P2sbStatusAddress);
    ++Reads;
  } while ((Value & SbiStatusBusy) != 0 && Reads < Bound);
  *Status = Value;
  return (Value & SbiStatusBusy) == 0;
}

}  // namespace

EFI_STATUS SendSidebandMessage(SidebandPortId PortId, UINT64 Offset, UINT8 Opcode, UINT32* Data, UINT8* Response) {
  if (!IsSbiOpcode(Opcode) || Data == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  if (MmioRead16(P2sbVendorIdAddress) == AbsentVendorId) return EFI_DEVICE_ERROR;

  UINT16 Status = 0;
  if (!WaitWhileBusy(&Status)) return EFI_TIMEOUT;
  *Response = SbiResponseNone;

  // Port 0xAC with offset 0x1234 gives 0xAC001234; the higher offset bits go to the extended
  // register next.
  MmioWrite32(P2sbAddressAddress, (UINT32(PortId) << SbiAddressPortShift) | UINT32(Offset & SbiAddressOffsetMask));
  MmioWrite32(P2sbExtendedAddressAddress, UINT32(Offset >> SbiExtendedAddressShift));
  Status = MmioRead16(P2sbStatusAddress);
  // The wait found bit 0 clear and it is written back as read, so this sets the opcode without
  // starting anything: opcode 0x06 over status 0x0004 gives 0x0604.
  MmioWrite16(P2sbStatusAddress, UINT16((UINT32(Opcode) << SbiStatusOpcodeShift) | (Status & SbiStatusKeptBits)));
  MmioWrite16(P2sbRoutingAddress, SbiRoutingValue);
  // A read opcode puts 0 here, so the caller's *Data need not be initialized for a read.
  MmioWrite32(P2sbDataAddress, IsSbiReadOpcode(Opcode) ? 0 : *Data);

  Status = MmioRead16(P2sbStatusAddress);
  // Setting busy starts the transaction, so it must follow the address, opcode, routing and data
  // writes.
  MmioWrite16(P2sbStatusAddress, UINT16(Status | SbiStatusBusy));

  if (!WaitWhileBusy(&Status)) return EFI_TIMEOUT;
  // A final status of 0x0604 gives (0x0604 & 0x6) >> 1 = 2, which is returned as EFI_NO_RESPONSE.
  const UINT8 Completion = UINT8((Status & SbiStatusResponseMask) >> SbiStatusResponseShift);
  *Response = Completion;
  if (Completion == SbiResponsePowerDown) return EFI_NO_RESPONSE;
  if (Completion != SbiResponseSuccess) return EFI_DEVICE_ERROR;

  if (IsSbiReadOpcode(Opcode)) *Data = MmioRead32(P2sbDataAddress);
  return EFI_SUCCESS;
}
