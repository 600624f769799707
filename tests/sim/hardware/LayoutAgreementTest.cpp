// SPDX-License-Identifier: Apache-2.0
// The driver's PCH tables against the hardware model's own layout, row by
// row and field by field. Both are transcriptions of the same datasheet; a
// fault in either shows here as a disagreement that names the table, the
// row and the field.
#include <gtest/gtest.h>

#include <string>

#include "pch/Gpio.h"
#include "pch/Pch.h"
#include "pch/PchRegisters.h"
#include "sim/hardware/PchLayout.h"

namespace {

namespace layout = sim::pch_layout;

// Pairs a printable name with two readers of one field, one for each side's row type. Both return
// uint32_t, so a single loop can compare members whose names and integer types differ between the
// tables.
struct GroupField {
  const char* Name;
  uint32_t (*Driver)(const GpioGroupEntry&);
  uint32_t (*Model)(const layout::GpioGroupLayout&);
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// GroupField. The two member arguments are substituted into member accesses, so a renamed member
// stops the build, while the string serves only the failure message.
#define PP_FIELD(Name, DriverMember, ModelMember)                                \
  GroupField {                                                                   \
    Name, [](const GpioGroupEntry& E) { return uint32_t(E.DriverMember); },      \
        [](const layout::GpioGroupLayout& L) { return uint32_t(L.ModelMember); } \
  }

// Every field of a group that the datasheet gives. The GPI interrupt and
// NMI status fields of the driver's rows are its own (no access goes to
// them) and have nothing to agree with.
const GroupField GroupFields[] = {
    PP_FIELD("PortId", PortId, PortId),
    PP_FIELD("OwnershipBase", OwnershipBase, Ownership),
    PP_FIELD("HostOwnershipBase", HostOwnershipBase, HostOwnership),
    PP_FIELD("GpeStatusBase", GpeStatusBase, GpeStatus),
    PP_FIELD("GpeEnableBase", GpeEnableBase, GpeEnable),
    PP_FIELD("SmiStatusBase", SmiStatusBase, SmiStatus),
    PP_FIELD("SmiEnableBase", SmiEnableBase, SmiEnable),
    PP_FIELD("NmiEnableBase", NmiEnableBase, NmiEnable),
    PP_FIELD("ConfigLockBase", ConfigLockBase, ConfigLock),
    PP_FIELD("TxLockBase", TxLockBase, TxLock),
    PP_FIELD("Dw0Base", Dw0Base, Dw0),
    PP_FIELD("PadCount", PadCount, PadCount),
};
#undef PP_FIELD

// The arrays are taken by reference so that both row counts are deduced from the tables
// themselves; passed as pointers they would lose their lengths and the count could not be checked.
template <size_t DriverRows, size_t ModelRows>
void ExpectGroupTablesAgree(const char* Table, const GpioGroupEntry (&Driver)[DriverRows],
                            const layout::GpioGroupLayout (&Model)[ModelRows]) {
  // A fatal failure returns from this helper only, so a wrong count in table A still lets table B
  // be compared. It has to come before the loop, which indexes Model by the driver's row count and
  // would run past a shorter table.
  ASSERT_EQ(DriverRows, ModelRows) << "table " << Table << ": row count";
  // Rows are matched by position, so the order of the groups is part of what must agree. EXPECT
  // keeps going and one run lists every differing field. The row number is streamed before
  // std::hex and stays decimal; both values after it print in hexadecimal.
  for (size_t Row = 0; Row < DriverRows; ++Row)
    for (const GroupField& F : GroupFields)
      EXPECT_EQ(F.Driver(Driver[Row]), F.Model(Model[Row]))
          << "table " << Table << " row " << Row << " " << F.Name << ": driver 0x" << std::hex << F.Driver(Driver[Row])
          << ", model 0x" << F.Model(Model[Row]);
}

TEST(LayoutAgreement, GpioGroupTables) {
  ExpectGroupTablesAgree("A", GpioGroupTableA, layout::GroupsA);
  ExpectGroupTablesAgree("B", GpioGroupTableB, layout::GroupsB);
}

TEST(LayoutAgreement, PcieControllerTable) {
  // The loop below uses one count to index both tables, so a mismatch has to end the test here.
  ASSERT_EQ(PcieControllerCount, layout::PcieControllers);
  for (unsigned Row = 0; Row < PcieControllerCount; ++Row) {
    // The three comparisons carry no message of their own; this trace is what tells which row
    // failed.
    SCOPED_TRACE("controller row " + std::to_string(Row));
    EXPECT_EQ(PcieControllerTable[Row].PciDevice, layout::PcieControllerRows[Row].PciDevice);
    EXPECT_EQ(PcieControllerTable[Row].PortId, layout::PcieControllerRows[Row].PortId);
    EXPECT_EQ(PcieControllerTable[Row].FirstRootPortIndex, layout::PcieControllerRows[Row].FirstRootPort);
  }
  // These values belong to the controllers as a whole, not to a row, so they are compared once,
  // after the loop.
  EXPECT_EQ(PchSeries1RootPortCount, layout::RootPorts);
  EXPECT_EQ(PcieRootPortsPerController, layout::RootPortsPerController);
  EXPECT_EQ(PchRegisters::PciePortConfigOffset, layout::PortConfigOffset);
  EXPECT_EQ(PchRegisters::PciePortConfigFieldBits, layout::PortConfigFieldBits);
}

// The fixed addresses, register fields and strides the driver's accesses
// are built from.
TEST(LayoutAgreement, AddressesFieldsAndStrides) {
  namespace R = PchRegisters;
  // Both values are widened to uint64_t so that addresses, shifts, masks and single bits fit one
  // table; unsigned values keep their value in the conversion.
  struct Constant {
    const char* Name;
    uint64_t Driver, Model;
  };
  // The list is kept by hand: a constant without a row here can differ between the driver and the
  // model without this test failing.
  const Constant Constants[] = {
      {"ECAM base", R::EcamBase, layout::EcamBase},
      {"0:31.0 base", R::LpcFunctionBase, layout::LpcBase},
      {"device identifier offset", R::LpcDeviceIdOffset, layout::LpcDeviceIdOffset},
      {"P2SB base", R::P2sbFunctionBase, layout::P2sbBase},
      {"P2SB vendor identifier offset", R::P2sbVendorIdOffset, layout::P2sbVendorIdOffset},
      {"sideband address offset", R::P2sbAddressOffset, layout::P2sbAddressOffset},
      {"sideband data offset", R::P2sbDataOffset, layout::P2sbDataOffset},
      {"sideband status offset", R::P2sbStatusOffset, layout::P2sbStatusOffset},
      {"sideband routing offset", R::P2sbRoutingOffset, layout::P2sbRoutingOffset},
      {"sideband extended address offset", R::P2sbExtendedAddressOffset, layout::P2sbExtendedAddressOffset},
      {"sideband port shift", R::SbiAddressPortShift, layout::SbiAddressPortShift},
      {"sideband offset mask", R::SbiAddressOffsetMask, layout::SbiAddressOffsetMask},
      {"sideband extended address shift", R::SbiExtendedAddressShift, layout::SbiExtendedAddressShift},
      {"sideband busy bit", R::SbiStatusBusy, layout::SbiBusy},
      {"sideband response shift", R::SbiStatusResponseShift, layout::SbiResponseShift},
      {"sideband opcode shift", R::SbiStatusOpcodeShift, layout::SbiOpcodeShift},
      {"GPIO lock write opcode", R::SbiOpcodeGpioLockWrite, layout::SbiGpioLockWrite},
      {"private window base", R::PrivateWindowBase, layout::PrivateBase},
      {"private window port shift", R::PrivatePortShift, layout::PrivatePortShift},
      {"pads per DW", R::GpioPadsPerDword, layout::PadsPerDword},
      {"ownership pads per register", R::GpioOwnershipPadsPerRegister, layout::OwnershipPadsPerRegister},
      {"ownership bits per pad", R::GpioOwnershipBitsPerPad, layout::OwnershipBitsPerPad},
      {"per-DW register stride", R::GpioDwordStride, layout::DwordStride},
      {"lock register DW stride", R::GpioLockDwordStride, layout::LockDwordStride},
      {"pad configuration stride", R::GpioPadConfigStride, layout::PadConfigStride},
      {"DW0 TX state bit", R::GpioDw0TxState, layout::Dw0TxState},
      {"no-register marker", R::GpioNoRegister, layout::None},
  };
  for (const Constant& C : Constants) EXPECT_EQ(C.Driver, C.Model) << C.Name;
  // Equal constants do not prove equal decoding, so both decoders also run on sample pads.
  // 0x080C0041 has 0x0C from bit 16 up and 0x41 below, so swapped halves would show. 0xF8F1FFFF
  // sets many bits the other two leave clear, which can expose masks of different width.
  for (uint32_t Pad : {0x08000005u, 0x080C0041u, 0xF8F1FFFFu}) {
    EXPECT_EQ(GpioPadGroupIndex(Pad), layout::PadGroupIndex(Pad)) << std::hex << Pad;
    EXPECT_EQ(GpioPadNumber(Pad), layout::PadNumber(Pad)) << std::hex << Pad;
  }
  // The base and the shift are compared above; this checks that both sides combine them with a
  // port and an offset in the same way. The two results are compared with each other, not with a
  // literal address.
  EXPECT_EQ(PrivateRegisterAddress(0x6B, 0x0850), layout::PrivateAddress(0x6B, 0x0850));
}

}  // namespace
