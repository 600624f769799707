// SPDX-License-Identifier: Apache-2.0
// Pad and group/DW validation, the group register reads and pad ownership.
#include "pch/Gpio.h"

#include <gtest/gtest.h>

#include "tests/pch/PchFixture.h"

namespace pch_test {
namespace {

using GpioRegisters = PchFixture;

// Checks how pad ids and group numbers resolve to registers, by calling the lookup and read
// functions against a register model and comparing results and logged bus accesses. The cases
// follow one path: the device id picks a group table, the table bounds group, pad and DW, and its
// row leads to the register address. Model and Log are state shared through the fixture, so the
// loops set the device id before the call, and where accesses are compared the log is cleared
// after the setup.
constexpr uint16_t Series1 = 0x4380;
constexpr uint16_t Series2 = 0xA080;
// An id of neither series falls back to table A, so series-1 pad ids stay valid under it and
// chipset id 9 is refused.
constexpr uint16_t UnknownPch = 0x1234;

// The row count is the exclusive upper bound of the group index: 19 rows admit indexes 0 to 18,
// and 18 rows admit 0 to 17. The validation cases below sit on both sides of these bounds.
TEST_F(GpioRegisters, SelectsTheGroupTableOfTheSeries) {
  struct Case {
    uint16_t DeviceId;
    const GpioGroupEntry* Table;
    UINT32 Rows;
  };
  const Case Cases[] = {
      {Series1, GpioGroupTableA, 19}, {Series2, GpioGroupTableB, 18}, {UnknownPch, GpioGroupTableA, 19}};
  for (const Case& C : Cases) {
    SCOPED_TRACE("device id " + sim::Hex(C.DeviceId, 4));
    Model.SetDeviceId(C.DeviceId);
    UINT32 Rows = 0;
    EXPECT_EQ(SelectGroupTable(&Rows), C.Table);
    EXPECT_EQ(Rows, C.Rows);
  }
}

// A pad id holds the chipset id in bits 27..24, the group index in bits 20..16 and the pad number
// in bits 8..0, so 0x0812000D is chipset 8, group 18, pad 13. 0xF8E0FE05 is chipset 8, group 0,
// pad 5 with every bit outside these fields set, and passes. 0x08000100 is pad 256 and fails
// against the 25 pads of group 0.
TEST_F(GpioRegisters, ValidatesPadsAtTheEdgesOfTheTables) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    GpioPadId Pad;
    bool Valid;
  };
  // Last valid pad and first invalid pad are listed in pairs, so an off-by-one in the count
  // comparison breaks one of the two.
  const Case Cases[] = {
      {"s1 group 0 last pad 24", Series1, 0x08000018, true},
      {"s1 group 0 pad 25", Series1, 0x08000019, false},
      {"s1 group 18 last pad 13", Series1, 0x0812000D, true},
      {"s1 group 18 pad 14", Series1, 0x0812000E, false},
      {"s1 group 19 does not exist", Series1, 0x08130000, false},
      {"s1 group 31 does not exist", Series1, 0x081F0000, false},
      {"s1 group 12 pad 83 (DW 2)", Series1, 0x080C0053, true},
      {"s1 group 12 pad 84", Series1, 0x080C0054, false},
      {"s1 chipset id 9", Series1, 0x09000000, false},
      {"s1 chipset id 0", Series1, 0x00000000, false},
      {"s1 unexamined bits ignored", Series1, 0xF8E0FE05, true},
      {"s1 pad number uses bit 8", Series1, 0x08000100, false},
      {"s2 group 0 last pad 25", Series2, 0x09000019, true},
      {"s2 group 0 pad 26", Series2, 0x0900001A, false},
      {"s2 group 17 last pad 90", Series2, 0x0911005A, true},
      {"s2 group 17 pad 91", Series2, 0x0911005B, false},
      {"s2 group 18 does not exist", Series2, 0x09120000, false},
      {"s2 chipset id 8", Series2, 0x08000000, false},
      {"unknown PCH uses table A", UnknownPch, 0x08120000, true},
      {"unknown PCH group 0 pad 25", UnknownPch, 0x08000019, false},
      {"unknown PCH chipset id 9", UnknownPch, 0x09000000, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    Log.Clear();
    EXPECT_EQ(ValidatePad(C.Pad), C.Valid);
    EXPECT_EQ(Writes(), 0u);
  }
}

// A group number is the chipset id above an 8-bit index: 0x80C is chipset 8, index 12. A DW covers
// 32 pads, so the 84 pads of that group need three and DW 2 is the last, while the 25 pads of
// group 0 need one.
TEST_F(GpioRegisters, ValidatesGroupDwordPairs) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    GpioGroupNumber Group;
    UINT32 Dw;
    bool Valid;
  };
  // 0x820 would turn into group 0 if the index were cut to five bits, and 0x7FF would wrap if
  // 0x800 were subtracted without a check. DW 0xFFFFFFFF catches a comparison that adds one first,
  // since the sum wraps to 0.
  const Case Cases[] = {
      {"s1 group 12 DW 2", Series1, 0x80C, 2, true},
      {"s1 group 12 DW 3", Series1, 0x80C, 3, false},
      {"s1 group 0 (25 pads) DW 0", Series1, 0x800, 0, true},
      {"s1 group 0 (25 pads) DW 1", Series1, 0x800, 1, false},
      {"s1 last group", Series1, 0x812, 0, true},
      {"s1 group 19", Series1, 0x813, 0, false},
      {"s1 below the chipset base", Series1, 0x7FF, 0, false},
      {"s1 series-2 group", Series1, 0x900, 0, false},
      {"s1 group bits above the index", Series1, 0x820, 0, false},
      {"s2 group 17 (91 pads) DW 2", Series2, 0x911, 2, true},
      {"s2 group 17 DW 3", Series2, 0x911, 3, false},
      {"s2 group 18", Series2, 0x912, 0, false},
      {"s2 series-1 group", Series2, 0x812, 0, false},
      {"s2 group 0 (26 pads) DW 0", Series2, 0x900, 0, true},
      {"unknown PCH as series 1", UnknownPch, 0x80C, 2, true},
      {"largest DW index", Series1, 0x80C, 0xFFFFFFFF, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    EXPECT_EQ(ValidateGroupDword(C.Group, C.Dw), C.Valid);
  }
}

// An address is 0xFD000000 plus the port in bits 23..16 and the register offset in bits 15..0. The
// lock kinds advance 8 bytes per DW because the two lock registers alternate; the other kinds
// advance 4.
TEST_F(GpioRegisters, ReadsTheRegisterOfEachKindAtItsOffset) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    GpioRegisterKind Kind;
    GpioGroupNumber Group;
    UINT32 Dw;
    uint32_t Address;
  };
  // The first case reads DW 1 of group 0, a pair that ValidateGroupDword refuses.
  // ReadGroupRegister does not hold the DW against the pad count, so callers that need this bound
  // must check it themselves, as the lock reads do.
  const Case Cases[] = {
      {"s1 TxLock group 0 DW 1: 8 bytes per DW", Series1, GpioRegisterKind::TxLock, 0x800, 1, 0xFD6E009C},
      {"s1 ConfigLock group 12 DW 2", Series1, GpioRegisterKind::ConfigLock, 0x80C, 2, 0xFD6B00B0},
      {"s1 HostOwnership group 12 DW 2: 4 bytes per DW", Series1, GpioRegisterKind::HostOwnership, 0x80C, 2,
       0xFD6B00D0},
      {"s1 GpeEnable group 8", Series1, GpioRegisterKind::GpeEnable, 0x808, 0, 0xFD6D0170},
      {"s1 GpeStatus group 18", Series1, GpioRegisterKind::GpeStatus, 0x812, 0, 0xFD690148},
      {"s1 SmiEnable group 3", Series1, GpioRegisterKind::SmiEnable, 0x803, 0, 0xFD6E01AC},
      {"s1 SmiStatus group 12 DW 1", Series1, GpioRegisterKind::SmiStatus, 0x80C, 1, 0xFD6B018C},
      {"s1 NmiEnable group 16", Series1, GpioRegisterKind::NmiEnable, 0x810, 0, 0xFD6901E0},
      {"s2 SmiStatus group 8", Series2, GpioRegisterKind::SmiStatus, 0x908, 0, 0xFD6D0188},
      {"s2 NmiEnable group 14", Series2, GpioRegisterKind::NmiEnable, 0x90E, 0, 0xFD6A01EC},
      {"s2 TxLock group 17 DW 2", Series2, GpioRegisterKind::TxLock, 0x911, 2, 0xFD6B009C},
  };
  // Incremented before each use, so every case plants a different value and a result left from an
  // earlier case cannot match.
  uint32_t Pattern = 0x11110001;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    // Splits the expected address into port and offset: 0xFD6E009C becomes port 0x6E, offset
    // 0x009C.
    Model.SetRegister(uint8_t(C.Address >> 16), uint16_t(C.Address), ++Pattern);
    Log.Clear();
    UINT32 Value = 0;
    ASSERT_EQ(ReadGroupRegister(C.Kind, C.Group, C.Dw, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, Pattern);
    // The full log must be one device id read followed by one register read. An extra access, a
    // different width or a swapped order fails here.
    EXPECT_EQ(Entries(), (std::vector<sim::TraceEntry>{Read16(0xC00F8002, C.DeviceId), Read32(C.Address, Pattern)}));
  }
}

TEST_F(GpioRegisters, MissingRegistersAndKindsAreUnsupported) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    // Kept as a plain integer so that the table can also carry values beyond the last kind, 7.
    UINT32 Kind;
    GpioGroupNumber Group;
    EFI_STATUS Expected;
  };
  // The two statuses tell the causes apart: a group index without a row is an invalid parameter,
  // while a kind that is out of range or has no register in an existing row is unsupported. Each
  // row breaks only one of these rules, so the order of the checks is not fixed here.
  const Case Cases[] = {
      {"s2 group 4 has no GPE status", Series2, 2, 0x904, EFI_UNSUPPORTED},
      {"s2 group 1 has no SMI enable", Series2, 3, 0x901, EFI_UNSUPPORTED},
      {"s2 group 17 has no NMI enable", Series2, 5, 0x911, EFI_UNSUPPORTED},
      {"kind 8 on s1", Series1, 8, 0x800, EFI_UNSUPPORTED},
      {"kind 8 on s2", Series2, 8, 0x900, EFI_UNSUPPORTED},
      {"kind 0xFFFFFFFF", Series1, 0xFFFFFFFF, 0x812, EFI_UNSUPPORTED},
      // The table has no row for the index: refused before any table read.
      {"group index 31 on s1", Series1, 7, 0x81F, EFI_INVALID_PARAMETER},
      {"group index 18 on s2", Series2, 6, 0x912, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    Log.Clear();
    // A marker that must survive the call: on failure the output is left unwritten.
    UINT32 Value = 0x5A5A5A5A;
    EXPECT_EQ(ReadGroupRegister(GpioRegisterKind(C.Kind), C.Group, 0, &Value), C.Expected);
    EXPECT_EQ(Value, 0x5A5A5A5Au);
    EXPECT_EQ(Entries(), std::vector<sim::TraceEntry>{Read16(0xC00F8002, C.DeviceId)}) << "no register read";
  }
}

// No device id is set, so the test relies on the model starting with one that accepts series-1
// groups. DW 2 lies 2 * 8 = 16 bytes past DW 0, which puts the group 12 locks at 0xB0 and 0xB4.
TEST_F(GpioRegisters, LockReadsValidateTheirGroupAndDword) {
  Model.SetRegister(0x6B, 0x00B0, 0x00000040);  // group 12 DW 2 configuration lock
  Model.SetRegister(0x6B, 0x00B4, 0x00000080);  // group 12 DW 2 TX lock
  UINT32 Value = 0;
  ASSERT_EQ(ReadConfigLock(0x80C, 2, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x40u);
  ASSERT_EQ(ReadTxLock(0x80C, 2, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x80u);

  Log.Clear();
  Value = 0x5A5A5A5A;
  // Group 12 ends at DW 2 and table A ends at index 18, so these two fail on range. The null call
  // below uses a valid group and DW, which leaves the pointer as the only reason to refuse.
  EXPECT_EQ(ReadConfigLock(0x80C, 3, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadTxLock(0x813, 0, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadTxLock(0x80C, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5A5A5Au);
  for (const sim::TraceEntry& E : Log.Entries()) EXPECT_EQ(E.Address, 0xC00F8002u) << "only identification reads";
}

// Ownership takes one nibble per pad, eight pads to a register. Pad 13 is in register 13 / 8 = 1,
// at base + 4, and its nibble starts at bit (13 % 8) * 4 = 20. Only the two low bits of the nibble
// are returned, so 0xC reads as 0 and 0xF as 3.
TEST_F(GpioRegisters, ReadsTheTwoOwnershipBitsOfThePad) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    GpioPadId Pad;
    uint8_t Nibble;
    uint32_t Address;
    UINT32 Expected;
  };
  const Case Cases[] = {
      {"pad 13: base + 4, bits 21..20", Series1, 0x0800000D, 0x2, 0xFD6E0024, 2},
      {"upper two bits of the nibble ignored", Series1, 0x0800000D, 0xC, 0xFD6E0024, 0},
      {"nibble 0xF gives 3", Series1, 0x08000000, 0xF, 0xFD6E0020, 3},
      {"pad 7: bits 29..28", Series1, 0x08000007, 0x1, 0xFD6E0020, 1},
      {"s1 group 12 pad 83", Series1, 0x080C0053, 0x3, 0xFD6B005C, 3},
      {"s2 group 17 pad 90", Series2, 0x0911005A, 0x1, 0xFD6B0054, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    Model.SetPadOwnership(C.Pad, C.Nibble);
    Log.Clear();
    UINT32 Owner = 0x55;
    ASSERT_EQ(ReadPadOwnership(C.Pad, &Owner), EFI_SUCCESS);
    EXPECT_EQ(Owner, C.Expected);
    EXPECT_TRUE(Touched(C.Address));
    // Pads 0 and 7 share the register at 0xFD6E0020, so the nibble is cleared to let the next case
    // start with only its own set.
    Model.SetPadOwnership(C.Pad, 0);
  }
}

TEST_F(GpioRegisters, OwnershipOfAnInvalidPadIsRefused) {
  Model.SetDeviceId(Series2);
  UINT32 Owner = 0x55;
  EXPECT_EQ(ReadPadOwnership(0x08000000, &Owner), EFI_INVALID_PARAMETER);
  // This pad exists on series 2, so the null pointer alone causes the refusal.
  EXPECT_EQ(ReadPadOwnership(0x09000000, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Owner, 0x55u);
}

}  // namespace
}  // namespace pch_test
