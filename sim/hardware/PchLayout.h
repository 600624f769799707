// SPDX-License-Identifier: Apache-2.0
// Register layout of the PCH as the hardware models build it, written from
// the PCH datasheet: the PCI configuration space of 0:31.0 and of the P2SB
// at 0:31.1 with its sideband message interface, the private configuration
// register window, the PCIe controllers and the GPIO communities with their
// group tables. It is the models' own transcription and includes nothing of
// the driver, so that a wrong row in either copy shows as a disagreement
// (tests/sim/hardware/LayoutAgreementTest.cpp compares the two field by field).
#pragma once

#include <cstdint>

namespace sim::pch_layout {

// ---- PCI configuration space (ECAM) -----------------------------------------

inline constexpr uint32_t EcamBase = 0xC0000000;
constexpr uint32_t EcamAddress(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Offset) {
  return EcamBase | (Bus << 20) | (Device << 15) | (Function << 12) | Offset;
}
// The size of one function's configuration space.
inline constexpr uint32_t EcamFunctionSize = 0x1000;

// 0:31.0, the LPC/eSPI function: its device identifier names the series.
inline constexpr uint32_t LpcBase = EcamAddress(0, 31, 0, 0);
inline constexpr uint32_t LpcVendorIdOffset = 0x00;  // 16 bits
inline constexpr uint32_t LpcDeviceIdOffset = 0x02;  // 16 bits
static_assert(LpcBase == 0xC00F8000);

inline constexpr uint16_t IntelVendorId = 0x8086;
// Device identifiers of the two series, low five bits clear (stepping and SKU).
inline constexpr uint16_t Series1DeviceId = 0x4380;
inline constexpr uint16_t Series2DeviceId = 0xA080;
inline constexpr uint16_t DeviceIdFamilyMask = 0xFFE0;
constexpr bool IsSeries2(uint16_t DeviceId) { return (DeviceId & DeviceIdFamilyMask) == Series2DeviceId; }

// 0:31.1, the P2SB and its sideband message interface.
inline constexpr uint32_t P2sbBase = EcamAddress(0, 31, 1, 0);
inline constexpr uint32_t P2sbVendorIdOffset = 0x00;         // 16 bits
inline constexpr uint32_t P2sbAddressOffset = 0xD0;          // 32 bits: port << 24 | offset bits 15..0
inline constexpr uint32_t P2sbDataOffset = 0xD4;             // 32 bits
inline constexpr uint32_t P2sbStatusOffset = 0xD8;           // 16 bits: status and command
inline constexpr uint32_t P2sbRoutingOffset = 0xDA;          // 16 bits
inline constexpr uint32_t P2sbExtendedAddressOffset = 0xDC;  // 32 bits: offset bits 47..16
inline constexpr uint32_t P2sbStatusAddress = P2sbBase + P2sbStatusOffset;
static_assert(P2sbBase == 0xC00F9000 && P2sbStatusAddress == 0xC00F90D8);

inline constexpr uint32_t SbiAddressPortShift = 24;
inline constexpr uint32_t SbiAddressOffsetMask = 0xFFFF;
inline constexpr uint32_t SbiExtendedAddressShift = 16;
// Status and command register: bit 0 busy, bits 2..1 the response of the
// last transaction, bit 7 reserved (written 0), bits 15..8 the opcode.
inline constexpr uint16_t SbiBusy = 0x0001;
inline constexpr uint32_t SbiResponseShift = 1;
inline constexpr uint16_t SbiReservedBit7 = 0x0080;
inline constexpr uint32_t SbiOpcodeShift = 8;
// The bits a write of the status register keeps: the opcode and bits 6..3.
inline constexpr uint16_t SbiCommandBits = 0xFF78;
// Bits 6..3: status beside the response field, kept by such a write.
inline constexpr uint16_t SbiStatusAboveResponse = 0x0078;
inline constexpr uint32_t SbiStatusAboveResponseShift = 3;
inline constexpr uint8_t SbiResponseSuccessful = 0;

// Sideband opcodes.
inline constexpr uint8_t SbiMemoryRead = 0x00;
inline constexpr uint8_t SbiMemoryWrite = 0x01;
inline constexpr uint8_t SbiPciConfigRead = 0x04;
inline constexpr uint8_t SbiPciConfigWrite = 0x05;
inline constexpr uint8_t SbiPrivateRead = 0x06;
inline constexpr uint8_t SbiPrivateWrite = 0x07;
inline constexpr uint8_t SbiGpioLockWrite = 0x13;  // writes a GPIO pad lock register
constexpr bool IsSbiRead(uint8_t Opcode) {
  return Opcode == SbiMemoryRead || Opcode == SbiPciConfigRead || Opcode == SbiPrivateRead;
}

// ---- Private configuration register window ----------------------------------

// Every unit's 64 KiB of 32-bit registers at 0xFD000000 | port ID << 16.
inline constexpr uint32_t PrivateBase = 0xFD000000;
inline constexpr uint32_t PrivatePortShift = 16;
constexpr uint32_t PrivateAddress(uint8_t Port, uint16_t Offset) {
  return PrivateBase | (uint32_t(Port) << PrivatePortShift) | Offset;
}
static_assert(PrivateAddress(0x6E, 0x0650) == 0xFD6E0650);

// ---- PCIe controllers ----------------------------------------------------------

// One controller: four root ports, seen as functions of PciDevice; its port
// configuration register (offset 0 of its window) holds a 4-bit field per
// port whose low three bits are the port's PCI function number.
struct PcieControllerLayout {
  uint8_t PciDevice;
  uint8_t PortId;
  uint8_t FirstRootPort;  // 0-based PCH root-port index of its port 0
};
inline constexpr unsigned PcieControllers = 6;
inline constexpr unsigned RootPortsPerController = 4;
inline constexpr unsigned RootPorts = PcieControllers * RootPortsPerController;  // series 1
inline constexpr uint16_t PortConfigOffset = 0x0000;
inline constexpr unsigned PortConfigFieldBits = 4;
// The port configuration register a controller comes out of reset with:
// port k at function k.
inline constexpr uint32_t PortConfigReset = 0x3210;

inline constexpr PcieControllerLayout PcieControllerRows[PcieControllers] = {
    {0x1C, 0x80, 0}, {0x1C, 0x81, 4}, {0x1D, 0x82, 8}, {0x1D, 0x83, 12}, {0x1B, 0x84, 16}, {0x1B, 0x85, 20},
};

// ---- GPIO communities --------------------------------------------------------

// A pad identifier's group index (bits 20..16) and pad number (bits 8..0).
constexpr unsigned PadGroupIndex(uint32_t Pad) { return (Pad >> 16) & 0x1F; }
constexpr unsigned PadNumber(uint32_t Pad) { return Pad & 0x1FF; }

// Per group: ownership, four bits per pad, eight pads to a register; the
// per-DW registers (32 pads each) 4 bytes apart; the configuration lock and
// TX lock of one DW side by side, so DWs 8 bytes apart; 16 bytes of pad
// configuration per pad, DW0 first, whose bit 0 is the TX state.
inline constexpr unsigned PadsPerDword = 32;
inline constexpr unsigned OwnershipPadsPerRegister = 8;
inline constexpr unsigned OwnershipBitsPerPad = 4;
inline constexpr unsigned DwordStride = 4;
inline constexpr unsigned LockDwordStride = 8;
inline constexpr unsigned PadConfigStride = 16;
inline constexpr uint32_t Dw0TxState = 0x1;
// The other DW0 fields a board engineer reads: the RX state the pad
// senses, the TX and RX buffer disables, the pad mode (0 for GPIO, 1 to 7
// for a native function) and the reset that returns the pad to its default
// configuration (0 resume-well reset, 1 host deep reset, 2 platform reset).
inline constexpr uint32_t Dw0RxState = 0x2;
inline constexpr uint32_t Dw0TxDisable = 0x100;
inline constexpr uint32_t Dw0RxDisable = 0x200;
inline constexpr unsigned Dw0PadModeShift = 10;
inline constexpr uint32_t Dw0PadModeMask = 0x7;
inline constexpr unsigned Dw0ResetShift = 30;
inline constexpr uint32_t Dw0ResetMask = 0x3;

// The group lacks this register.
inline constexpr uint16_t None = 0xFFFF;

// One GPIO group in the datasheet's column order; offsets are register
// offsets in the community's window, of DW 0 for the per-DW registers.
// The GPI interrupt status and enable and the NMI status registers are not
// modelled: no access of the driver goes to them.
struct GpioGroupLayout {
  uint8_t PortId;
  uint16_t Ownership;
  uint16_t HostOwnership;
  uint16_t GpeStatus;
  uint16_t GpeEnable;
  uint16_t SmiStatus;
  uint16_t SmiEnable;
  uint16_t NmiEnable;
  uint16_t ConfigLock;
  uint16_t TxLock;
  uint16_t Dw0;
  uint16_t PadCount;
};

// Table A: series 1 (and a PCH of neither series). The row is the group index.
inline constexpr GpioGroupLayout GroupsA[] = {
    {0x6E, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 25},  // 0
    {0x6E, 0x030, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x790, 20},  // 1
    {0x6E, 0x03C, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x8D0, 24},  // 2
    {0x6E, 0x04C, 0x0CC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x0A8, 0x0AC, 0xA70, 8},   // 3
    {0x6D, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 24},  // 4
    {0x6D, 0x030, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x7A0, 24},  // 5
    {0x6D, 0x03C, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x920, 8},   // 6
    {0x6D, 0x040, 0x0CC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x0A8, 0x0AC, 0x9A0, 16},  // 7
    {0x6D, 0x04C, 0x0D0, 0x150, 0x170, 0x190, 0x1B0, 0x1F0, 0x0B0, 0x0B4, 0xAB0, 27},  // 8
    {0x6C, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 13},  // 9
    {0x6B, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 13},  // 10
    {0x6B, 0x028, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x6D0, 24},  // 11
    {0x6B, 0x034, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x850, 84},  // 12
    {0x6A, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 24},  // 13
    {0x6A, 0x02C, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x780, 10},  // 14
    {0x6A, 0x034, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x820, 12},  // 15
    {0x69, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600, 15},  // 16
    {0x69, 0x028, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x6F0, 9},   // 17
    {0x69, 0x030, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x780, 14},  // 18
};

// Table B: series 2.
inline constexpr GpioGroupLayout GroupsB[] = {
    {0x6E, 0x020, 0x0B0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x080, 0x084, 0x700, 26},  // 0
    {0x6E, 0x030, 0x0B4, 0x144, 0x164, None, None, None, 0x088, 0x08C, 0x8A0, 16},     // 1
    {0x6E, 0x038, 0x0B8, 0x148, 0x168, None, None, None, 0x090, 0x094, 0x9A0, 25},     // 2
    {0x69, 0x020, 0x0B0, 0x140, 0x160, None, None, None, 0x080, 0x084, 0x700, 8},      // 3
    {0x69, 0x024, 0x0B4, None, None, None, None, None, 0x088, 0x08C, 0x780, 9},        // 4
    {0x6C, 0x020, 0x0B0, 0x140, 0x160, None, None, None, 0x080, 0x084, 0x700, 17},     // 5
    {0x6D, 0x020, 0x0B0, 0x140, 0x160, None, None, None, 0x080, 0x084, 0x700, 8},      // 6
    {0x6D, 0x024, 0x0B4, 0x144, 0x164, None, None, None, 0x088, 0x08C, 0x780, 24},     // 7
    {0x6D, 0x030, 0x0B8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x090, 0x094, 0x900, 21},  // 8
    {0x6D, 0x03C, 0x0BC, 0x14C, 0x16C, None, None, None, 0x098, 0x09C, 0xA50, 24},     // 9
    {0x6D, 0x048, 0x0C0, 0x150, 0x170, None, None, None, 0x0A0, 0x0A4, 0xBD0, 27},     // 10
    {0x6A, 0x020, 0x0B0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x080, 0x084, 0x700, 24},  // 11
    {0x6A, 0x02C, 0x0B4, 0x144, 0x164, None, None, None, 0x088, 0x08C, 0x880, 25},     // 12
    {0x6A, 0x03C, 0x0B8, None, None, None, None, None, 0x090, 0x094, 0xA10, 6},        // 13
    {0x6A, 0x040, 0x0BC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x098, 0x09C, 0xA70, 25},  // 14
    {0x6A, 0x050, 0x0C0, None, None, None, None, None, 0x0A0, 0x0A4, 0xC00, 10},       // 15
    {0x6B, 0x020, 0x0B0, None, None, None, None, None, 0x080, 0x084, 0x700, 15},       // 16
    {0x6B, 0x028, 0x0B4, None, None, None, None, None, 0x088, 0x08C, 0x7F0, 91},       // 17
};

inline constexpr unsigned GroupsARows = sizeof GroupsA / sizeof GroupsA[0];
inline constexpr unsigned GroupsBRows = sizeof GroupsB / sizeof GroupsB[0];
static_assert(GroupsARows == 19 && GroupsBRows == 18);

}  // namespace sim::pch_layout
