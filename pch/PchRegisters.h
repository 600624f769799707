// SPDX-License-Identifier: Apache-2.0
// Fixed addresses and register fields of the PCH that the driver touches, in
// the order of the PCH datasheet: PCI configuration space first (the LPC/eSPI
// function at 0:31.0, the P2SB at 0:31.1 with its sideband interface), then
// the private configuration register window. The hardware model of the
// simulator is built from the same description.
#pragma once

#include "platform/Uefi.h"

namespace PchRegisters {

// ---- PCI configuration space (memory-mapped, ECAM) --------------------------

// Enhanced configuration window: bus << 20 | device << 15 | function << 12.
inline constexpr UINT32 EcamBase = 0xC0000000;
constexpr UINT32 EcamAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  return EcamBase | (Bus << 20) | (Device << 15) | (Function << 12) | Offset;
}

// Bus 0, device 31, function 0: the function whose device identifier names
// the PCH series.
inline constexpr UINT32 LpcFunctionBase = EcamAddress(0, 31, 0, 0);
inline constexpr UINT32 LpcVendorIdOffset = 0x00;  // 16 bits
inline constexpr UINT32 LpcDeviceIdOffset = 0x02;  // 16 bits
inline constexpr UINT32 LpcDeviceIdAddress = LpcFunctionBase + LpcDeviceIdOffset;
static_assert(LpcFunctionBase == 0xC00F8000);
static_assert(LpcDeviceIdAddress == 0xC00F8002);

// Bus 0, device 31, function 1: the P2SB and its sideband message interface.
inline constexpr UINT32 P2sbFunctionBase = EcamAddress(0, 31, 1, 0);
inline constexpr UINT32 P2sbVendorIdOffset = 0x00;         // 16 bits
inline constexpr UINT32 P2sbAddressOffset = 0xD0;          // 32 bits
inline constexpr UINT32 P2sbDataOffset = 0xD4;             // 32 bits
inline constexpr UINT32 P2sbStatusOffset = 0xD8;           // 16 bits
inline constexpr UINT32 P2sbRoutingOffset = 0xDA;          // 16 bits
inline constexpr UINT32 P2sbExtendedAddressOffset = 0xDC;  // 32 bits
static_assert(P2sbFunctionBase == 0xC00F9000);
static_assert(P2sbAddressOffset + 4 == P2sbDataOffset && P2sbDataOffset + 4 == P2sbStatusOffset &&
                  P2sbStatusOffset + 2 == P2sbRoutingOffset && P2sbRoutingOffset + 2 == P2sbExtendedAddressOffset,
              "the interface registers are packed in this order");

inline constexpr UINT32 P2sbVendorIdAddress = P2sbFunctionBase + P2sbVendorIdOffset;
inline constexpr UINT32 P2sbAddressAddress = P2sbFunctionBase + P2sbAddressOffset;
inline constexpr UINT32 P2sbDataAddress = P2sbFunctionBase + P2sbDataOffset;
inline constexpr UINT32 P2sbStatusAddress = P2sbFunctionBase + P2sbStatusOffset;
inline constexpr UINT32 P2sbRoutingAddress = P2sbFunctionBase + P2sbRoutingOffset;
inline constexpr UINT32 P2sbExtendedAddressAddress = P2sbFunctionBase + P2sbExtendedAddressOffset;
static_assert(P2sbStatusAddress == 0xC00F90D8 && P2sbExtendedAddressAddress == 0xC00F90DC);

// A vendor identifier of all ones: no function answers at this location.
inline constexpr UINT16 AbsentVendorId = 0xFFFF;

// Address register: target port ID in bits 31..24, bits 15..0 of the offset.
inline constexpr UINT32 SbiAddressPortShift = 24;
inline constexpr UINT32 SbiAddressOffsetMask = 0xFFFF;
// Extended address register: bits 47..16 of the offset.
inline constexpr UINT32 SbiExtendedAddressShift = 16;

// Status and command register.
inline constexpr UINT16 SbiStatusBusy = 1u << 0;  // written 1 to start; 1 while running
inline constexpr UINT16 SbiStatusResponseShift = 1;
inline constexpr UINT16 SbiStatusResponseMask = 0x3u << SbiStatusResponseShift;  // bits 2..1
inline constexpr UINT16 SbiStatusKeptBits = 0x7F;  // bits 6..0 written back as read; bit 7 written 0
inline constexpr UINT16 SbiStatusOpcodeShift = 8;  // bits 15..8

// Routing register: the one value the interface is programmed with.
inline constexpr UINT16 SbiRoutingValue = 0xF000;

// Response statuses, bits 2..1 of the status register after completion.
inline constexpr UINT8 SbiResponseSuccess = 0;
inline constexpr UINT8 SbiResponseUnsuccessful = 1;
inline constexpr UINT8 SbiResponsePowerDown = 2;
inline constexpr UINT8 SbiResponseMixed = 3;
// Stored into the caller's response byte until a completion is observed.
inline constexpr UINT8 SbiResponseNone = 4;

// Sideband opcodes the interface accepts.
inline constexpr UINT8 SbiOpcodeMemoryRead = 0x00;
inline constexpr UINT8 SbiOpcodeMemoryWrite = 0x01;
inline constexpr UINT8 SbiOpcodePciConfigRead = 0x04;
inline constexpr UINT8 SbiOpcodePciConfigWrite = 0x05;
inline constexpr UINT8 SbiOpcodePrivateRead = 0x06;
inline constexpr UINT8 SbiOpcodePrivateWrite = 0x07;
inline constexpr UINT8 SbiOpcodeGpioLockWrite = 0x13;  // the GPIO pad lock registers

constexpr bool IsSbiOpcode(UINT32 Opcode) {
  return Opcode == SbiOpcodeMemoryRead || Opcode == SbiOpcodeMemoryWrite || Opcode == SbiOpcodePciConfigRead ||
         Opcode == SbiOpcodePciConfigWrite || Opcode == SbiOpcodePrivateRead || Opcode == SbiOpcodePrivateWrite ||
         Opcode == SbiOpcodeGpioLockWrite;
}
constexpr bool IsSbiReadOpcode(UINT32 Opcode) {
  return Opcode == SbiOpcodeMemoryRead || Opcode == SbiOpcodePciConfigRead || Opcode == SbiOpcodePrivateRead;
}
static_assert(!IsSbiOpcode(0x02) && !IsSbiOpcode(0x03) && !IsSbiOpcode(0x08) && !IsSbiOpcode(0x12) &&
              !IsSbiOpcode(0x14) && !IsSbiOpcode(0xFF));
static_assert(IsSbiOpcode(SbiOpcodeGpioLockWrite) && !IsSbiReadOpcode(SbiOpcodeGpioLockWrite));

// Each wait on the busy bit gives up after this many reads of the status
// register (a count of reads, not a time: there is no stall between them).
inline constexpr UINT32 SbiPollBound = 0xFFFFFFF;
static_assert(SbiPollBound == 268435455);

// ---- Private configuration register window ----------------------------------

// Every PCH unit owns 64 KiB of 32-bit registers at Base | PortId << 16.
inline constexpr UINT32 PrivateWindowBase = 0xFD000000;
inline constexpr UINT32 PrivatePortShift = 16;
inline constexpr UINT32 PrivateOffsetMask = 0xFFFF;

// PCIe controller: port configuration register, one 4-bit field per root
// port, whose low three bits are the port's PCI function number.
inline constexpr UINT16 PciePortConfigOffset = 0x0000;
inline constexpr UINT32 PciePortConfigFieldBits = 4;
inline constexpr UINT32 PciePortConfigFunctionMask = 0x7;

// GPIO community: register layout of a group (bases come from the group table).
inline constexpr UINT32 GpioOwnershipPadsPerRegister = 8;  // four bits per pad
inline constexpr UINT32 GpioOwnershipBitsPerPad = 4;
inline constexpr UINT32 GpioOwnershipValueMask = 0x3;  // low two bits of the nibble
inline constexpr UINT32 GpioPadsPerDword = 32;
inline constexpr UINT32 GpioDwordStride = 4;      // per-DW registers other than the locks
inline constexpr UINT32 GpioLockDwordStride = 8;  // ConfigLock and TxLock of one DW side by side
inline constexpr UINT32 GpioTxLockAfterConfigLock = 4;
inline constexpr UINT32 GpioPadConfigStride = 16;  // bytes of pad configuration per pad
inline constexpr UINT32 GpioDw0TxState = 1u << 0;
static_assert(GpioOwnershipPadsPerRegister * GpioOwnershipBitsPerPad == 32);
static_assert(GpioTxLockAfterConfigLock + 4 == GpioLockDwordStride);

// Offset field value of a group that lacks the register.
inline constexpr UINT16 GpioNoRegister = 0xFFFF;

}  // namespace PchRegisters
