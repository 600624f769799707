// SPDX-License-Identifier: Apache-2.0
// Register names for the trace: every register the driver reaches on either
// series, the pad identifiers in names, and addresses no model has.
#include <gtest/gtest.h>

#include "sim/hardware/PchLayout.h"
#include "sim/hardware/RegisterNames.h"

namespace {

using sim::GpioRegister;
using sim::RegisterUnit;

constexpr uint16_t Series1 = 0x4380;
constexpr uint16_t Series2 = 0xA085;
constexpr uint16_t Neither = 0xFFFF;

struct NameCase {
  const char* Case;
  uint16_t DeviceId;
  uint64_t Address;
  const char* Text;
  RegisterUnit Unit;
};

class RegisterNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(RegisterNameTable, NamesTheRegister) {
  const NameCase& C = GetParam();
  const sim::RegisterName N = sim::NameRegister(C.DeviceId, C.Address);
  EXPECT_EQ(N.Text, C.Text);
  EXPECT_EQ(N.Unit, C.Unit) << sim::RegisterUnitName(N.Unit);
}

const NameCase NameCases[] = {
    {"LpcDeviceId", Series1, 0xC00F8002, "PCH 0:1F.0 device id", RegisterUnit::Lpc},
    {"LpcVendorId", Series1, 0xC00F8000, "PCH 0:1F.0 vendor id", RegisterUnit::Lpc},
    {"LpcOther", Series1, 0xC00F8040, "PCH 0:1F.0 config 0x40", RegisterUnit::Lpc},
    {"P2sbVendor", Series1, 0xC00F9000, "P2SB vendor id", RegisterUnit::P2sb},
    {"P2sbAddress", Series1, 0xC00F90D0, "P2SB sideband address", RegisterUnit::P2sb},
    {"P2sbData", Series1, 0xC00F90D4, "P2SB sideband data", RegisterUnit::P2sb},
    {"P2sbStatus", Series1, 0xC00F90D8, "P2SB sideband status", RegisterUnit::P2sb},
    {"P2sbRouting", Series1, 0xC00F90DA, "P2SB sideband routing", RegisterUnit::P2sb},
    {"P2sbExtended", Series2, 0xC00F90DC, "P2SB sideband extended address", RegisterUnit::P2sb},
    {"PortConfig0", Series1, 0xFD800000, "PCIe controller 0x80 port config (root ports 1-4 at 0:1C)",
     RegisterUnit::PcieController},
    {"PortConfig5", Series1, 0xFD850000, "PCIe controller 0x85 port config (root ports 21-24 at 0:1B)",
     RegisterUnit::PcieController},
    {"PcieOther", Series1, 0xFD810010, "PCIe controller 0x81 offset 0x0010", RegisterUnit::PcieController},
    // Table A row 0: ownership 0x020, TX lock 0x094, DW0 0x600, 25 pads.
    {"TxLockA0", Series1, 0xFD6E0094, "GPIO community 0x6E group 0 TX lock DW 0", RegisterUnit::GpioCommunity},
    {"ConfigLockA0", Series1, 0xFD6E0090, "GPIO community 0x6E group 0 config lock DW 0", RegisterUnit::GpioCommunity},
    {"OwnershipA0", Series1, 0xFD6E0020, "GPIO community 0x6E group 0 pad ownership (pads 0-7)",
     RegisterUnit::GpioCommunity},
    {"OwnershipA0Last", Series1, 0xFD6E002C, "GPIO community 0x6E group 0 pad ownership (pads 24-24)",
     RegisterUnit::GpioCommunity},
    {"HostOwnA1", Series1, 0xFD6E00C4, "GPIO community 0x6E group 1 host ownership DW 0", RegisterUnit::GpioCommunity},
    {"Dw0Pad5", Series1, 0xFD6E0650, "pad 8:0:5 DW0", RegisterUnit::GpioCommunity},
    {"Dw1Pad6", Series1, 0xFD6E0664, "pad 8:0:6 DW1", RegisterUnit::GpioCommunity},
    // Table A row 12 (port 0x6B, 84 pads): the TX lock of DW 2 at 0x0A4 + 16.
    {"TxLockA12Dw2", Series1, 0xFD6B00B4, "GPIO community 0x6B group 12 TX lock DW 2", RegisterUnit::GpioCommunity},
    {"Dw0A12Pad70", Series1, 0xFD6B0850 + 70 * 16, "pad 8:12:70 DW0", RegisterUnit::GpioCommunity},
    // An unrecognised PCH has table A's layout, pads with chipset id 8.
    {"NeitherSeriesDw0", Neither, 0xFD6E0650, "pad 8:0:5 DW0", RegisterUnit::GpioCommunity},
    // Table B row 0: TX lock 0x084, DW0 0x700, chipset id 9.
    {"TxLockB0", Series2, 0xFD6E0084, "GPIO community 0x6E group 0 TX lock DW 0", RegisterUnit::GpioCommunity},
    {"Dw0B0Pad5", Series2, 0xFD6E0750, "pad 9:0:5 DW0", RegisterUnit::GpioCommunity},
    {"Dw0B17Pad90", Series2, 0xFD6B07F0 + 90 * 16, "pad 9:17:90 DW0", RegisterUnit::GpioCommunity},
    // Table A's TX lock of group 0 (0x094) is table B's TX lock of group 2.
    {"SeriesDecides", Series2, 0xFD6E0094, "GPIO community 0x6E group 2 TX lock DW 0", RegisterUnit::GpioCommunity},
    {"GpioUnknownOffset", Series1, 0xFD6E0004, "GPIO community 0x6E offset 0x0004", RegisterUnit::GpioCommunity},
    {"OtherPort", Series1, 0xFDC00000, "private register port 0xC0 offset 0x0000", RegisterUnit::PrivateOther},
    {"NotPch", Series1, 0x12345678, "", RegisterUnit::None},
    {"EcamElsewhere", Series1, 0xC0000000, "", RegisterUnit::None},
};

INSTANTIATE_TEST_SUITE_P(Names, RegisterNameTable, testing::ValuesIn(NameCases),
                         [](const testing::TestParamInfo<NameCase>& I) { return std::string(I.param.Case); });

// The GPIO fields of a name say exactly which register it is, for every
// group of both tables: the TX lock of each DW and the DW0 of the group's last
// pad come back as that group, DW and pad.
TEST(RegisterNames, EveryGroupOfBothTablesNamesItsLocksAndPads) {
  namespace L = sim::pch_layout;
  struct Series {
    uint16_t DeviceId;
    const L::GpioGroupLayout* Rows;
    unsigned Count;
    uint32_t Chipset;
  };
  for (const Series& S :
       {Series{Series1, L::GroupsA, L::GroupsARows, 8}, Series{Series2, L::GroupsB, L::GroupsBRows, 9}})
    for (unsigned G = 0; G < S.Count; ++G) {
      const L::GpioGroupLayout& Row = S.Rows[G];
      SCOPED_TRACE("chipset " + std::to_string(S.Chipset) + " group " + std::to_string(G));
      for (unsigned Dw = 0; Dw <= (Row.PadCount - 1u) / 32; ++Dw) {
        const sim::RegisterName Tx = sim::NameRegister(S.DeviceId, L::PrivateAddress(Row.PortId, Row.TxLock + Dw * 8));
        EXPECT_EQ(Tx.Gpio, GpioRegister::TxLock);
        EXPECT_EQ(Tx.Group, G);
        EXPECT_EQ(Tx.Dword, Dw);
        EXPECT_EQ(Tx.Port, Row.PortId);
        const sim::RegisterName Cfg =
            sim::NameRegister(S.DeviceId, L::PrivateAddress(Row.PortId, Row.ConfigLock + Dw * 8));
        EXPECT_EQ(Cfg.Gpio, GpioRegister::ConfigLock);
        EXPECT_EQ(Cfg.Group, G);
      }
      const unsigned Last = Row.PadCount - 1u;
      const sim::RegisterName Dw0 =
          sim::NameRegister(S.DeviceId, L::PrivateAddress(Row.PortId, uint16_t(Row.Dw0 + Last * 16)));
      ASSERT_TRUE(Dw0.Pad.has_value());
      EXPECT_EQ(*Dw0.Pad, S.Chipset << 24 | G << 16 | Last);
      EXPECT_EQ(Dw0.Dword, 0u);
    }
}

TEST(RegisterNames, PadTextShowsTheFieldsAndKeepsOtherBits) {
  EXPECT_EQ(sim::PadText(0x08000005), "8:0:5");
  EXPECT_EQ(sim::PadText(0x080C0041), "8:12:65");
  EXPECT_EQ(sim::PadText(0x09110000), "9:17:0");
  EXPECT_EQ(sim::PadText(0xF8E0FE05), "8:0:5 (0xF8E0FE05)");
  EXPECT_EQ(sim::PadChipsetId(0xA09F), 9);
  EXPECT_EQ(sim::PadChipsetId(0x4385), 8);
  EXPECT_EQ(sim::PadChipsetId(0x1234), 8);
}

// Each field of DW0 read from its own bits, and bits outside the fields
// left out of the text.
TEST(RegisterNames, Dw0TextNamesEachField) {
  const struct {
    const char* Name;
    uint32_t Dw0;
    const char* Text;
  } Cases[] = {
      {"all zero", 0x00000000,
       "GPIO mode, RX buffer enabled, TX buffer enabled, RX 0, TX 0, reset by resume-well reset"},
      {"the default pads", 0x44000200,
       "GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 0, reset by host deep reset"},
      {"driven high", 0x44000201,
       "GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 1, reset by host deep reset"},
      {"input sensing high", 0x80000102,
       "GPIO mode, RX buffer enabled, TX buffer disabled, RX 1, TX 0, reset by platform reset"},
      {"native function 1", 0x00000400,
       "native function 1 mode, RX buffer enabled, TX buffer enabled, RX 0, TX 0, reset by resume-well reset"},
      {"native function 7, reserved reset", 0xC0001C00,
       "native function 7 mode, RX buffer enabled, TX buffer enabled, RX 0, TX 0, reset by reserved (3)"},
      {"bits outside the fields", 0x3FFFE0FC,
       "GPIO mode, RX buffer enabled, TX buffer enabled, RX 0, TX 0, reset by resume-well reset"},
  };
  for (const auto& C : Cases) EXPECT_EQ(sim::Dw0Text(C.Dw0), C.Text) << C.Name;
}

}  // namespace
