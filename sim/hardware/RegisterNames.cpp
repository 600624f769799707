// SPDX-License-Identifier: Apache-2.0
#include "sim/hardware/RegisterNames.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "sim/hardware/PchLayout.h"
#include "sim/trace/Trace.h"

namespace sim {

namespace L = pch_layout;

namespace {

// Turns a register address into a structured name and text, and a pad's DW0 into readable fields.
// NameRegister sorts an address by range: the two configuration-space pages go to NameConfig, the
// private window to NamePrivate, and anything else gets the empty name. NamePrivate tries the PCIe
// controllers' ports first, then NameGpio, which walks the group table that the device identifier
// selects. The functions keep no state: each result depends on the arguments and the constant
// tables of the layout alone.
std::string Hex2(unsigned Value) { return Hex(Value, 2); }

// The span lets callers walk either table by index, whatever its length. It refers to the layout's
// own arrays and owns nothing.
std::span<const L::GpioGroupLayout> Groups(uint16_t PchDeviceId) {
  if (L::IsSeries2(PchDeviceId)) return L::GroupsB;
  return L::GroupsA;
}

// "0:1F.0"
std::string PciName(unsigned Bus, unsigned Device, unsigned Function) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%X:%02X.%X", Bus, Device, Function);
  return Text;
}

// Expects an address that NameRegister has already found to lie in the LPC or P2SB page. A page
// other than LpcBase is taken for the P2SB without another test, so a wider range in the caller
// would yield wrong names here.
RegisterName NameConfig(uint64_t Address) {
  RegisterName N;
  const uint32_t Offset = uint32_t(Address & (L::EcamFunctionSize - 1));
  if (Address - Offset == L::LpcBase) {
    N.Unit = RegisterUnit::Lpc;
    const std::string Lpc = "PCH " + PciName(0, 31, 0);
    if (Offset == L::LpcVendorIdOffset)
      N.Text = Lpc + " vendor id";
    else if (Offset == L::LpcDeviceIdOffset)
      N.Text = Lpc + " device id";
    else
      N.Text = Lpc + " config " + Hex(Offset, 2);
    return N;
  }
  N.Unit = RegisterUnit::P2sb;
  struct Row {
    uint32_t Offset;
    const char* Name;
  };
  static constexpr Row Rows[] = {
      {L::P2sbVendorIdOffset, "P2SB vendor id"},       {L::P2sbAddressOffset, "P2SB sideband address"},
      {L::P2sbDataOffset, "P2SB sideband data"},       {L::P2sbStatusOffset, "P2SB sideband status"},
      {L::P2sbRoutingOffset, "P2SB sideband routing"}, {L::P2sbExtendedAddressOffset, "P2SB sideband extended address"},
  };
  // Only the first byte of a register matches a row. An address one byte further in falls through
  // to the generic config text below.
  for (const Row& R : Rows)
    if (R.Offset == Offset) {
      N.Text = R.Name;
      return N;
    }
  N.Text = "P2SB " + PciName(0, 31, 1) + " config " + Hex(Offset, 2);
  return N;
}

// The GPIO register at Offset of the community with this port, if a group of
// the layout has one there.
bool NameGpio(uint16_t PchDeviceId, uint8_t Port, uint16_t Offset, RegisterName* N) {
  const std::span<const L::GpioGroupLayout> Table = Groups(PchDeviceId);
  const uint8_t Chipset = PadChipsetId(PchDeviceId);
  bool Community = false;
  // Several groups can share one community port, so a group without a register at Offset does not
  // end the search. Community remembers that the port matched, which gives an unassigned offset a
  // community name after the loop.
  for (unsigned G = 0; G < Table.size(); ++G) {
    const L::GpioGroupLayout& Row = Table[G];
    if (Row.PortId != Port) continue;
    Community = true;
    // Rounded up, so a last DW that is only partly filled with pads still counts.
    const unsigned Dwords = (Row.PadCount + L::PadsPerDword - 1) / L::PadsPerDword;
    const std::string Prefix = "GPIO community " + Hex2(Port) + " group " + std::to_string(G) + " ";
    auto Take = [&](GpioRegister Kind, unsigned Dword, const std::string& Text) {
      N->Gpio = Kind;
      N->Group = G;
      N->Dword = Dword;
      N->Text = Prefix + Text;
      return true;
    };
    // Ownership: eight pads to a register.
    const unsigned OwnershipRegisters = (Row.PadCount + L::OwnershipPadsPerRegister - 1) / L::OwnershipPadsPerRegister;
    if (Offset >= Row.Ownership && Offset < Row.Ownership + OwnershipRegisters * L::DwordStride &&
        (Offset - Row.Ownership) % L::DwordStride == 0) {
      // With 20 pads there are (20 + 7) / 8 = 3 registers. The third has Index 2 and First 16, and
      // Last is min(24, 20) - 1 = 19, so the text says pads 16-19 and not 16-23.
      const unsigned Index = (Offset - Row.Ownership) / L::DwordStride;
      const unsigned First = Index * L::OwnershipPadsPerRegister;
      const unsigned Last = std::min<unsigned>(First + L::OwnershipPadsPerRegister, Row.PadCount) - 1;
      return Take(GpioRegister::Ownership, Index,
                  "pad ownership (pads " + std::to_string(First) + "-" + std::to_string(Last) + ")");
    }
    struct PerDword {
      GpioRegister Kind;
      uint16_t Base;
      unsigned Stride;
      const char* Name;
    };
    const PerDword Kinds[] = {
        {GpioRegister::HostOwnership, Row.HostOwnership, L::DwordStride, "host ownership"},
        {GpioRegister::GpeStatus, Row.GpeStatus, L::DwordStride, "GPE status"},
        {GpioRegister::GpeEnable, Row.GpeEnable, L::DwordStride, "GPE enable"},
        {GpioRegister::SmiStatus, Row.SmiStatus, L::DwordStride, "SMI status"},
        {GpioRegister::SmiEnable, Row.SmiEnable, L::DwordStride, "SMI enable"},
        {GpioRegister::NmiEnable, Row.NmiEnable, L::DwordStride, "NMI enable"},
        {GpioRegister::ConfigLock, Row.ConfigLock, L::LockDwordStride, "config lock"},
        {GpioRegister::TxLock, Row.TxLock, L::LockDwordStride, "TX lock"},
    };
    for (const PerDword& K : Kinds) {
      // A base of None marks a kind that is skipped for this group. Testing Offset against the
      // base first keeps the subtraction below from going under zero.
      if (K.Base == L::None || Offset < K.Base) continue;
      const unsigned Distance = Offset - K.Base;
      if (Distance % K.Stride == 0 && Distance / K.Stride < Dwords)
        return Take(K.Kind, Distance / K.Stride, std::string(K.Name) + " DW " + std::to_string(Distance / K.Stride));
    }
    // Pad configuration: 16 bytes (four DWs) per pad.
    if (Offset >= Row.Dw0 && Offset < Row.Dw0 + Row.PadCount * L::PadConfigStride && Offset % 4 == 0) {
      // An offset of 0x58 past Row.Dw0 is 88 bytes: 88 / 16 gives pad 5, and the remainder 8
      // divided by 4 gives DW2.
      const unsigned Pad = (Offset - Row.Dw0) / L::PadConfigStride;
      const unsigned Dword = (Offset - Row.Dw0) % L::PadConfigStride / 4;
      N->Gpio = GpioRegister::PadConfig;
      N->Group = G;
      N->Dword = Dword;
      // Packs the identifier the way PadText takes it apart, so the text carries no suffix.
      // Chipset 9, group 3, pad 5 becomes 0x09030005 and prints as 9:3:5.
      N->Pad = uint32_t(Chipset) << 24 | G << 16 | Pad;
      N->Text = "pad " + PadText(*N->Pad) + " DW" + std::to_string(Dword);
      return true;
    }
  }
  if (!Community) return false;
  N->Text = "GPIO community " + Hex2(Port) + " offset " + Hex(Offset, 4);
  return true;
}

RegisterName NamePrivate(uint16_t PchDeviceId, uint64_t Address) {
  RegisterName N;
  // The narrowing casts do the masking: Port keeps eight bits above the shift, Offset the low 16
  // bits of the address.
  const uint8_t Port = uint8_t(Address >> L::PrivatePortShift);
  const uint16_t Offset = uint16_t(Address);
  N.Port = Port;
  for (const L::PcieControllerLayout& Row : L::PcieControllerRows) {
    if (Row.PortId != Port) continue;
    N.Unit = RegisterUnit::PcieController;
    const std::string Controller = "PCIe controller " + Hex2(Port);
    // The text counts root ports from 1 while the table counts from 0. The substr call drops the
    // function digit, so "0:1D.0" is shown as "0:1D".
    if (Offset == L::PortConfigOffset)
      N.Text = Controller + " port config (root ports " + std::to_string(Row.FirstRootPort + 1) + "-" +
               std::to_string(Row.FirstRootPort + L::RootPortsPerController) + " at " +
               PciName(0, Row.PciDevice, 0).substr(0, 4) + ")";
    else
      N.Text = Controller + " offset " + Hex(Offset, 4);
    return N;
  }
  // NameGpio leaves N alone when it returns false, so N can still be filled in as a private
  // register below.
  if (NameGpio(PchDeviceId, Port, Offset, &N)) {
    N.Unit = RegisterUnit::GpioCommunity;
    return N;
  }
  N.Unit = RegisterUnit::PrivateOther;
  N.Text = "private register port " + Hex2(Port) + " offset " + Hex(Offset, 4);
  return N;
}

}  // namespace

const char* RegisterUnitName(RegisterUnit Unit) {
  switch (Unit) {
    case RegisterUnit::None: return "none";
    case RegisterUnit::Lpc: return "lpc";
    case RegisterUnit::P2sb: return "p2sb";
    case RegisterUnit::PcieController: return "pcie-controller";
    case RegisterUnit::GpioCommunity: return "gpio-community";
    case RegisterUnit::PrivateOther: return "private";
  }
  return "?";
}

uint8_t PadChipsetId(uint16_t PchDeviceId) { return L::IsSeries2(PchDeviceId) ? 9 : 8; }

std::string PadText(uint32_t Pad) {
  const unsigned Chipset = (Pad >> 24) & 0xF;
  const unsigned Group = L::PadGroupIndex(Pad);
  const unsigned Number = L::PadNumber(Pad);
  std::string Out = std::to_string(Chipset) + ":" + std::to_string(Group) + ":" + std::to_string(Number);
  // Rebuilding the identifier from its three fields shows whether other bits were set. 0xF8E0FE05
  // repacks to 0x08000005, which differs, so the full value is appended.
  const uint32_t Packed = Chipset << 24 | Group << 16 | Number;
  if (Packed != Pad) Out += " (" + Hex(Pad, 8) + ")";
  return Out;
}

Dw0Fields DecodeDw0(uint32_t Dw0) {
  Dw0Fields F;
  F.PadMode = (Dw0 >> L::Dw0PadModeShift) & L::Dw0PadModeMask;
  F.RxDisabled = (Dw0 & L::Dw0RxDisable) != 0;
  F.TxDisabled = (Dw0 & L::Dw0TxDisable) != 0;
  F.RxState = (Dw0 & L::Dw0RxState) != 0 ? 1 : 0;
  F.TxState = (Dw0 & L::Dw0TxState) != 0 ? 1 : 0;
  F.Reset = (Dw0 >> L::Dw0ResetShift) & L::Dw0ResetMask;
  return F;
}

std::string PadModeName(unsigned Mode) {
  return Mode == 0 ? std::string("GPIO") : "native function " + std::to_string(Mode);
}

std::string PadResetName(unsigned Reset) {
  switch (Reset) {
    case 0: return "resume-well reset";
    case 1: return "host deep reset";
    case 2: return "platform reset";
    default: return "reserved (" + std::to_string(Reset) + ")";
  }
}

std::string Dw0Text(uint32_t Dw0) {
  const Dw0Fields F = DecodeDw0(Dw0);
  // The DW0 bits are disable flags, so a clear bit prints as enabled. A DW0 of 0 therefore reads
  // as GPIO mode with both buffers enabled.
  auto Buffer = [](bool Disabled) { return Disabled ? std::string("disabled") : std::string("enabled"); };
  return PadModeName(F.PadMode) + " mode, RX buffer " + Buffer(F.RxDisabled) + ", TX buffer " + Buffer(F.TxDisabled) +
         ", RX " + std::to_string(F.RxState) + ", TX " + std::to_string(F.TxState) + ", reset by " +
         PadResetName(F.Reset);
}

RegisterName NameRegister(uint16_t PchDeviceId, uint64_t Address) {
  const uint32_t Lpc = L::LpcBase;
  // Widening to 64 bits before the addition keeps the end of the range from wrapping.
  if (Address >= Lpc && Address < uint64_t(L::P2sbBase) + L::EcamFunctionSize) return NameConfig(Address);
  // The mask also discards bits 63..32, so the second test is needed to reject an address above 4
  // GiB whose low half looks like the private window.
  if ((Address & 0xFF000000) == L::PrivateBase && Address <= 0xFFFFFFFF) return NamePrivate(PchDeviceId, Address);
  return {};
}

}  // namespace sim
