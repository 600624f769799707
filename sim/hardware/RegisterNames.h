// SPDX-License-Identifier: Apache-2.0
// Names of the PCH registers the driver reaches, for the trace: what an
// address is in the hardware's own terms ("PCH 0:1F.0 device id", "P2SB
// sideband status", "GPIO community 0x6E group 0 TX lock DW 0", "pad 8:0:5
// DW0"). Made from the hardware models' register layout (sim/PchLayout.h),
// for the layout of the series a device identifier names, so that a name
// always says what the model behind the address is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The unit of the PCH a register belongs to.
enum class RegisterUnit : uint8_t {
  None,            // no register of the PCH
  Lpc,             // PCI configuration space of 0:31.0
  P2sb,            // PCI configuration space of 0:31.1 and its sideband interface
  PcieController,  // a PCIe controller's private configuration registers
  GpioCommunity,   // a GPIO community's private configuration registers
  PrivateOther,    // the private window of a unit not modelled
};
const char* RegisterUnitName(RegisterUnit Unit);

// What a GPIO register is.
enum class GpioRegister : uint8_t {
  None,
  Ownership,
  HostOwnership,
  GpeStatus,
  GpeEnable,
  SmiStatus,
  SmiEnable,
  NmiEnable,
  ConfigLock,
  TxLock,
  PadConfig,  // DW0 to DW3 of one pad
};

struct RegisterName {
  RegisterUnit Unit = RegisterUnit::None;
  std::string Text;  // empty for RegisterUnit::None
  // Private window registers: the unit's sideband port ID.
  uint8_t Port = 0;
  // GPIO registers: which register, of which group (the row of the series'
  // group table) and DW; for a pad's configuration its GpioPadId and the
  // configuration DW (0..3).
  GpioRegister Gpio = GpioRegister::None;
  unsigned Group = 0;
  unsigned Dword = 0;
  std::optional<uint32_t> Pad;
};

// The register at Address on a PCH with this device identifier.
RegisterName NameRegister(uint16_t PchDeviceId, uint64_t Address);

// The chipset id that pads of this PCH carry: 9 on series 2, 8 otherwise.
uint8_t PadChipsetId(uint16_t PchDeviceId);

// A GpioPadId as chipset:group:pad ("8:0:5"); with the packed identifier
// after it ("8:0:5 (0xF8E0FE05)") when bits outside the three fields are set.
std::string PadText(uint32_t Pad);

// The fields of a pad's DW0 as the models lay it out.
struct Dw0Fields {
  unsigned PadMode = 0;  // 0: GPIO
  bool RxDisabled = false, TxDisabled = false;
  unsigned RxState = 0, TxState = 0;
  unsigned Reset = 0;
};
Dw0Fields DecodeDw0(uint32_t Dw0);
// "GPIO" or "native function 2".
std::string PadModeName(unsigned Mode);
// "resume-well reset", "host deep reset", "platform reset", "reserved (3)".
std::string PadResetName(unsigned Reset);
// "GPIO mode, RX buffer disabled, TX buffer enabled, RX 0, TX 1, reset by
// host deep reset".
std::string Dw0Text(uint32_t Dw0);

}  // namespace sim
