// SPDX-License-Identifier: Apache-2.0
// GPIO pads of the PCH: pad identifiers, the per-series group tables and the
// read-only register access of a group (lock registers, pad ownership).
#pragma once

#include "pch/Pch.h"
#include "pch/PchRegisters.h"
#include "platform/Uefi.h"

// 32-bit pad identifier as the platform names a pad:
//   bits 27..24  chipset id (9 on a series-2 PCH, 8 on any other)
//   bits 20..16  group index (row of the group table)
//   bits  8..0   pad number within the group (bits 8..5 DW index, 4..0 bit)
// Bits 31..28, 23..21 and 15..9 are not examined.
using GpioPadId = UINT32;

// (chipset id << 8) | group index: bits 27..16 of a GpioPadId masked with 0xF1F.
using GpioGroupNumber = UINT16;

inline constexpr UINT32 GpioChipsetIdShift = 24;
inline constexpr UINT32 GpioChipsetIdMask = 0xF;
inline constexpr UINT32 GpioGroupIndexShift = 16;
inline constexpr UINT32 GpioGroupIndexMask = 0x1F;
inline constexpr UINT32 GpioPadNumberMask = 0x1FF;
inline constexpr UINT32 GpioDwIndexShift = 5;
inline constexpr UINT32 GpioPadBitMask = 0x1F;
inline constexpr UINT32 GpioGroupNumberMask = 0xF1F;
inline constexpr UINT32 GpioChipsetIdSeries2 = 9;
inline constexpr UINT32 GpioChipsetIdOther = 8;

constexpr UINT32 GpioPadChipsetId(GpioPadId Pad) { return (Pad >> GpioChipsetIdShift) & GpioChipsetIdMask; }
constexpr UINT32 GpioPadGroupIndex(GpioPadId Pad) { return (Pad >> GpioGroupIndexShift) & GpioGroupIndexMask; }
constexpr UINT32 GpioPadNumber(GpioPadId Pad) { return Pad & GpioPadNumberMask; }
constexpr UINT32 GpioPadDwIndex(GpioPadId Pad) { return GpioPadNumber(Pad) >> GpioDwIndexShift; }
constexpr UINT32 GpioPadMask(GpioPadId Pad) { return 1u << (Pad & GpioPadBitMask); }
constexpr GpioGroupNumber GpioPadGroup(GpioPadId Pad) {
  return GpioGroupNumber((Pad >> GpioGroupIndexShift) & GpioGroupNumberMask);
}
constexpr GpioPadId MakeGpioPadId(UINT32 ChipsetId, UINT32 GroupIndex, UINT32 PadNumber) {
  return (ChipsetId << GpioChipsetIdShift) | (GroupIndex << GpioGroupIndexShift) | PadNumber;
}
static_assert(GpioPadGroup(0x080C0041) == 0x080C && GpioPadNumber(0x080C0041) == 65 &&
              GpioPadDwIndex(0x080C0041) == 2 && GpioPadMask(0x080C0041) == 1u << 1);
static_assert(GpioPadGroup(0xF8E0FE05) == GpioPadGroup(0x08000005) &&
              GpioPadNumber(0xF8E0FE05) == GpioPadNumber(0x08000005));
static_assert(MakeGpioPadId(9, 0, 5) == 0x09000005);

// One group of a GPIO community. Offsets are byte offsets in the community's
// private register window; GpioNoRegister (0xFFFF) marks a register the group
// lacks. Bases of per-DW registers are those of DW 0.
struct GpioGroupEntry {
  UINT16 PortId;  // SidebandPortId of the community; upper byte 0
  UINT16 OwnershipBase;
  UINT16 HostOwnershipBase;
  UINT16 IntStatusBase;
  UINT16 IntEnableBase;
  UINT16 GpeStatusBase;
  UINT16 GpeEnableBase;
  UINT16 SmiStatusBase;
  UINT16 SmiEnableBase;
  UINT16 NmiStatusBase;
  UINT16 NmiEnableBase;
  UINT16 ConfigLockBase;
  UINT16 TxLockBase;  // always ConfigLockBase + 4
  UINT16 Dw0Base;     // pad configuration DW0 of pad 0; 16 bytes per pad
  UINT16 PadCount;    // 1 or more
};
static_assert(sizeof(GpioGroupEntry) == 15 * sizeof(UINT16));

// Per-group registers read by ReadGroupRegister.
enum class GpioRegisterKind : UINT32 {
  HostOwnership = 0,
  GpeEnable = 1,
  GpeStatus = 2,
  SmiEnable = 3,
  SmiStatus = 4,
  NmiEnable = 5,
  ConfigLock = 6,
  TxLock = 7,
};
inline constexpr UINT32 GpioRegisterKindCount = 8;

namespace gpio_detail {
inline constexpr UINT16 None = PchRegisters::GpioNoRegister;
// The interrupt status/enable and NMI status registers sit below the GPE and
// NMI enable registers of the same group; no operation reads them.
constexpr UINT16 Below(UINT16 Base, UINT16 Distance) { return Base == None ? None : UINT16(Base - Distance); }
// A row in the datasheet's column order: port, ownership, host ownership,
// GPE status, GPE enable, SMI status, SMI enable, NMI enable, configuration
// lock, TX lock, DW0, pad count.
constexpr GpioGroupEntry Row(UINT16 PortId, UINT16 Own, UINT16 HostOwn, UINT16 GpeSts, UINT16 GpeEn, UINT16 SmiSts,
                             UINT16 SmiEn, UINT16 NmiEn, UINT16 CfgLock, UINT16 TxLock, UINT16 Dw0, UINT16 Pads) {
  // clang-format off
  return GpioGroupEntry{PortId,  Own,    HostOwn, Below(GpeSts, 0x40), Below(GpeSts, 0x20), GpeSts, GpeEn, SmiSts,
                        SmiEn,   Below(NmiEn, 0x20), NmiEn, CfgLock, TxLock, Dw0, Pads};
  // clang-format on
}
}  // namespace gpio_detail

inline constexpr UINT32 GpioGroupTableARows = 19;  // series 1 and unrecognised PCHs
inline constexpr UINT32 GpioGroupTableBRows = 18;  // series 2

namespace gpio_detail {
// Table A: every PCH that is not series 2. The row is the group index.
// clang-format off
inline constexpr GpioGroupEntry TableA[GpioGroupTableARows] = {
    Row(0x6E, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  25),  // 0
    Row(0x6E, 0x030, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x790,  20),  // 1
    Row(0x6E, 0x03C, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x8D0,  24),  // 2
    Row(0x6E, 0x04C, 0x0CC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x0A8, 0x0AC, 0xA70,   8),  // 3
    Row(0x6D, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  24),  // 4
    Row(0x6D, 0x030, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x7A0,  24),  // 5
    Row(0x6D, 0x03C, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x920,   8),  // 6
    Row(0x6D, 0x040, 0x0CC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x0A8, 0x0AC, 0x9A0,  16),  // 7
    Row(0x6D, 0x04C, 0x0D0, 0x150, 0x170, 0x190, 0x1B0, 0x1F0, 0x0B0, 0x0B4, 0xAB0,  27),  // 8
    Row(0x6C, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  13),  // 9
    Row(0x6B, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  13),  // 10
    Row(0x6B, 0x028, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x6D0,  24),  // 11
    Row(0x6B, 0x034, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x850,  84),  // 12
    Row(0x6A, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  24),  // 13
    Row(0x6A, 0x02C, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x780,  10),  // 14
    Row(0x6A, 0x034, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x820,  12),  // 15
    Row(0x69, 0x020, 0x0C0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x090, 0x094, 0x600,  15),  // 16
    Row(0x69, 0x028, 0x0C4, 0x144, 0x164, 0x184, 0x1A4, 0x1E4, 0x098, 0x09C, 0x6F0,   9),  // 17
    Row(0x69, 0x030, 0x0C8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x0A0, 0x0A4, 0x780,  14),  // 18
};
// clang-format on

// Table B: a series-2 PCH.
// clang-format off
inline constexpr GpioGroupEntry TableB[GpioGroupTableBRows] = {
    Row(0x6E, 0x020, 0x0B0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x080, 0x084, 0x700,  26),  // 0
    Row(0x6E, 0x030, 0x0B4, 0x144, 0x164, None , None , None , 0x088, 0x08C, 0x8A0,  16),  // 1
    Row(0x6E, 0x038, 0x0B8, 0x148, 0x168, None , None , None , 0x090, 0x094, 0x9A0,  25),  // 2
    Row(0x69, 0x020, 0x0B0, 0x140, 0x160, None , None , None , 0x080, 0x084, 0x700,   8),  // 3
    Row(0x69, 0x024, 0x0B4, None , None , None , None , None , 0x088, 0x08C, 0x780,   9),  // 4
    Row(0x6C, 0x020, 0x0B0, 0x140, 0x160, None , None , None , 0x080, 0x084, 0x700,  17),  // 5
    Row(0x6D, 0x020, 0x0B0, 0x140, 0x160, None , None , None , 0x080, 0x084, 0x700,   8),  // 6
    Row(0x6D, 0x024, 0x0B4, 0x144, 0x164, None , None , None , 0x088, 0x08C, 0x780,  24),  // 7
    Row(0x6D, 0x030, 0x0B8, 0x148, 0x168, 0x188, 0x1A8, 0x1E8, 0x090, 0x094, 0x900,  21),  // 8
    Row(0x6D, 0x03C, 0x0BC, 0x14C, 0x16C, None , None , None , 0x098, 0x09C, 0xA50,  24),  // 9
    Row(0x6D, 0x048, 0x0C0, 0x150, 0x170, None , None , None , 0x0A0, 0x0A4, 0xBD0,  27),  // 10
    Row(0x6A, 0x020, 0x0B0, 0x140, 0x160, 0x180, 0x1A0, 0x1E0, 0x080, 0x084, 0x700,  24),  // 11
    Row(0x6A, 0x02C, 0x0B4, 0x144, 0x164, None , None , None , 0x088, 0x08C, 0x880,  25),  // 12
    Row(0x6A, 0x03C, 0x0B8, None , None , None , None , None , 0x090, 0x094, 0xA10,   6),  // 13
    Row(0x6A, 0x040, 0x0BC, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1EC, 0x098, 0x09C, 0xA70,  25),  // 14
    Row(0x6A, 0x050, 0x0C0, None , None , None , None , None , 0x0A0, 0x0A4, 0xC00,  10),  // 15
    Row(0x6B, 0x020, 0x0B0, None , None , None , None , None , 0x080, 0x084, 0x700,  15),  // 16
    Row(0x6B, 0x028, 0x0B4, None , None , None , None , None , 0x088, 0x08C, 0x7F0,  91),  // 17
};
// clang-format on
}  // namespace gpio_detail

inline constexpr const GpioGroupEntry (&GpioGroupTableA)[GpioGroupTableARows] = gpio_detail::TableA;
inline constexpr const GpioGroupEntry (&GpioGroupTableB)[GpioGroupTableBRows] = gpio_detail::TableB;

namespace gpio_detail {
template <UINT32 Rows>
constexpr bool TableIsSound(const GpioGroupEntry (&Table)[Rows]) {
  for (const GpioGroupEntry& Entry : Table) {
    if (Entry.PortId > 0xFF || Entry.PadCount < 1) return false;
    if (Entry.ConfigLockBase == None || Entry.TxLockBase != Entry.ConfigLockBase + 4) return false;
    if (Entry.OwnershipBase == None || Entry.HostOwnershipBase == None || Entry.Dw0Base == None) return false;
    // A pad number has 9 bits, so no group may have more than 512 pads.
    if (Entry.PadCount > PchRegisters::GpioPadsPerDword << 4) return false;
  }
  return true;
}
// Groups of one community lie in ascending register order without overlap.
template <UINT32 Rows>
constexpr bool CommunitiesDoNotOverlap(const GpioGroupEntry (&Table)[Rows]) {
  for (UINT32 Row = 1; Row < Rows; ++Row) {
    const GpioGroupEntry& Prev = Table[Row - 1];
    const GpioGroupEntry& Next = Table[Row];
    if (Prev.PortId != Next.PortId) continue;
    const UINT32 OwnRegs = (Prev.PadCount + 7u) / 8u;
    const UINT32 Dws = (Prev.PadCount + 31u) / 32u;
    if (Prev.OwnershipBase + OwnRegs * 4 > Next.OwnershipBase) return false;
    if (Prev.HostOwnershipBase + Dws * 4 > Next.HostOwnershipBase) return false;
    if (Prev.ConfigLockBase + Dws * 8 > Next.ConfigLockBase) return false;
    if (Prev.Dw0Base + Prev.PadCount * 16u > Next.Dw0Base) return false;
  }
  return true;
}
}  // namespace gpio_detail
static_assert(sizeof(GpioGroupTableA) / sizeof(GpioGroupTableA[0]) == 19);
static_assert(sizeof(GpioGroupTableB) / sizeof(GpioGroupTableB[0]) == 18);
static_assert(gpio_detail::TableIsSound(GpioGroupTableA) && gpio_detail::TableIsSound(GpioGroupTableB),
              "every row: port ID of 8 bits, both lock bases with TxLockBase == ConfigLockBase + 4, pads >= 1");
static_assert(gpio_detail::CommunitiesDoNotOverlap(GpioGroupTableA) &&
              gpio_detail::CommunitiesDoNotOverlap(GpioGroupTableB));
static_assert(GpioGroupTableA[12].PadCount == 84 && GpioGroupTableB[17].PadCount == 91);
static_assert(GpioGroupTableARows - 1 <= GpioGroupIndexMask && GpioGroupTableBRows - 1 <= GpioGroupIndexMask,
              "every row is reachable by a group index");

// The group table of the running PCH (table B on series 2, table A on any
// other); its row count (19 or 18) goes to RowCount unless that is null.
const GpioGroupEntry* SelectGroupTable(UINT32* RowCount);

// True when Pad names an existing pad of the running PCH (one identification
// of the PCH per call).
bool ValidatePad(GpioPadId Pad);

// ValidatePad that also hands back the pad's group row (null when refused),
// so that the row used later comes from the same identification.
const GpioGroupEntry* FindPadGroup(GpioPadId Pad);

// The row of the running PCH's table that Group & 0x1F selects, or null when
// the table has no such row. Identifies the PCH once.
const GpioGroupEntry* SelectGroupRow(GpioGroupNumber Group);

// True when Group exists on the running PCH and DwIndex lies within it.
bool ValidateGroupDword(GpioGroupNumber Group, UINT32 DwIndex);

// Reads the register of Kind for DW DwIndex of Group. Group and DwIndex are
// the caller's to validate. EFI_UNSUPPORTED for a kind above TxLock or a
// register the group lacks; EFI_INVALID_PARAMETER for a group index beyond the
// table or a null Value. Value is written only on EFI_SUCCESS.
EFI_STATUS ReadGroupRegister(GpioRegisterKind Kind, GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value);

// ValidateGroupDword, then the ConfigLock / TxLock register of that DW.
EFI_STATUS ReadConfigLock(GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value);
EFI_STATUS ReadTxLock(GpioGroupNumber Group, UINT32 DwIndex, UINT32* Value);

// The pad's two-bit ownership value (0: the host owns it) into Owner;
// EFI_INVALID_PARAMETER for a pad ValidatePad refuses or a null Owner.
EFI_STATUS ReadPadOwnership(GpioPadId Pad, UINT32* Owner);
