// SPDX-License-Identifier: Apache-2.0
// Hardware model of the PCH as the driver sees it: the PCI configuration
// space of 0:31.0 (device identifier, which names the series) and 0:31.1 (the
// P2SB with its sideband message interface), the PCIe controllers' port
// configuration registers and the GPIO communities of the series' group
// table, all in the private configuration register window. The layout is
// the model's own (sim/hardware/PchLayout.h), not the driver's tables.
//
// The sideband interface executes messages: opcode 0x13 writes the addressed
// GPIO lock register, the read opcodes return the addressed register. Each
// completed message is added to the bus trace as a TraceKind::Sideband entry.
// A pad's DW0 honours its locks: a write does not change bit 0 (TX state)
// while the pad's TX lock is set, nor bits 31..1 while its configuration lock
// is set.
//
// The control side (everything but the MmioDevice interface) sets the model
// up and reads it back for tests and scenarios; it never goes through the bus
// and is not traced. Control calls that name something the model lacks throw
// std::out_of_range or std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/hardware/HardwareBus.h"
#include "sim/hardware/PchLayout.h"

namespace sim {

// The state of one GPIO pad, as the control side sets and reads it.
struct PadState {
  uint32_t Dw0 = 0;
  uint8_t Ownership = 0;   // the pad's 4-bit ownership nibble (0: host)
  bool HostOwned = false;  // its bit in the host software ownership register
  bool ConfigLock = false;
  bool TxLock = false;

  bool operator==(const PadState&) const = default;
};

class PchModel : public MmioDevice {
 public:
  static constexpr uint16_t Series1DeviceId = pch_layout::Series1DeviceId;
  static constexpr uint16_t Series2DeviceId = pch_layout::Series2DeviceId;
  static constexpr uint16_t IntelVendorId = pch_layout::IntelVendorId;
  // A busy count that never runs out.
  static constexpr uint64_t Forever = UINT64_MAX;

  explicit PchModel(uint16_t DeviceId = Series1DeviceId);
  ~PchModel() override;
  PchModel(const PchModel&) = delete;
  PchModel& operator=(const PchModel&) = delete;

  // Attaches the model to Bus; completed sideband messages go to its trace.
  // The destructor detaches it again.
  void AttachTo(HardwareBus& Bus);

  // ---- identification -------------------------------------------------------
  // Any identifier is accepted. The GPIO communities take the layout of the
  // series it names (group table B for 0xA080..0xA09F, table A otherwise);
  // a change of layout returns every GPIO register to its reset value.
  void SetDeviceId(uint16_t DeviceId);
  uint16_t DeviceId() const { return DeviceId_; }
  bool UsesTableB() const { return TableB_; }
  // The same for a device id, without a model: the layout it selects, its
  // group count and a group's pad count (0 for a group it lacks).
  static bool SeriesUsesTableB(uint16_t DeviceId);
  static unsigned SeriesGroupCount(uint16_t DeviceId);
  static unsigned SeriesPadCount(uint16_t DeviceId, unsigned GroupIndex);
  unsigned GroupCount() const;
  unsigned PadCount(unsigned GroupIndex) const;

  // ---- sideband interface ---------------------------------------------------
  // An absent P2SB reads all ones (vendor 0xFFFF) and ignores writes.
  void SetP2sbPresent(bool Present) {
    P2sbPresent_ = Present;
    StatusRun_.Width = 0;
  }
  // The next Reads reads of the status register while no message runs show
  // the busy bit (another agent's transaction); Forever keeps it busy.
  void SetBusyBeforeStart(uint64_t Reads) {
    BusyBefore_ = Reads;
    StatusRun_.Width = 0;
  }
  // Each message started from now on stays busy for Reads reads of the status
  // register and completes on the next one; Forever never completes.
  void SetBusyAfterStart(uint64_t Reads) { BusyAfterStart_ = Reads; }
  // The Number-th message started (counted from 1 over the model's life)
  // stays busy for Reads reads instead.
  void SetBusyAfterStartOf(uint64_t Number, uint64_t Reads);
  // Completion status (0..3) of every message not named by FailMessage.
  void SetCompletionStatus(uint8_t Status);
  // The Number-th message started (counted from 1 over the model's life)
  // completes with Status (1..3) and is not acted on.
  void FailMessage(uint64_t Number, uint8_t Status = 1);
  // Bits 6..3 of the status register as the interface sets them when a
  // message completes (Bits 0..0xF, shifted into place): status beside the
  // response field of bits 2..1 that a driver must mask off. They stay until
  // the next completion or until the driver writes the register, which keeps
  // them when it writes bits 6..0 back as read. 0 by default, as the
  // recorded traces have it.
  void SetStatusBitsAboveResponse(uint8_t Bits);
  const std::vector<SidebandMessage>& Messages() const { return Messages_; }
  bool SidebandBusy() const { return Pending_ || BusyBefore_ > 0; }

  // ---- PCIe controllers -----------------------------------------------------
  // Port configuration register of controller 0..5 (port ID 0x80 + index).
  void SetPortConfig(unsigned Controller, uint32_t Value);
  uint32_t PortConfig(unsigned Controller) const;
  // Sets the 4-bit field of one root port (0..23) in its controller's register.
  void SetRootPortField(unsigned RootPortIndex, uint8_t Field);

  // ---- GPIO pads ------------------------------------------------------------
  // Pads are named by GpioPadId; the group index and pad number are used, the
  // chipset id is not examined.
  void SetPad(uint32_t Pad, const PadState& State);
  PadState Pad(uint32_t Pad) const;
  void SetPadDw0(uint32_t Pad, uint32_t Value);
  uint32_t PadDw0(uint32_t Pad) const;
  bool PadTxState(uint32_t Pad) const { return (PadDw0(Pad) & 1) != 0; }
  void SetPadOwnership(uint32_t Pad, uint8_t Nibble);
  uint8_t PadOwnership(uint32_t Pad) const;
  void SetPadHostOwned(uint32_t Pad, bool Owned);
  bool PadHostOwned(uint32_t Pad) const;
  void SetPadConfigLock(uint32_t Pad, bool Locked);
  bool PadConfigLock(uint32_t Pad) const;
  void SetPadTxLock(uint32_t Pad, bool Locked);
  bool PadTxLock(uint32_t Pad) const;

  // ---- any modelled private configuration register --------------------------
  bool ModelsRegister(uint8_t Port, uint16_t Offset) const;
  void SetRegister(uint8_t Port, uint16_t Offset, uint32_t Value);
  uint32_t Register(uint8_t Port, uint16_t Offset) const;

  // ---- MmioDevice -----------------------------------------------------------
  bool Claims(uint64_t Address, unsigned Width) const override;
  uint32_t Read(uint64_t Address, unsigned Width) override;
  void Write(uint64_t Address, unsigned Width, uint32_t Value) override;
  // While a transaction is busy, the status register reads the same until
  // the busy reads are counted down.
  const ReadRun* RunAfterRead(uint64_t Address, unsigned Width) override;
  // Named from the layout of the series the device identifier names.
  std::string RegisterName(uint64_t Address) const override;

 private:
  enum class Role : uint8_t { PortConfig, Ownership, PerDword, ConfigLock, TxLock, Dw0 };
  struct Reg {
    uint32_t Value = 0;
    Role Kind = Role::PerDword;
    // Dw0: the pad's lock registers and its bit in them.
    uint32_t ConfigLockAddress = 0;
    uint32_t TxLockAddress = 0;
    uint8_t LockBit = 0;
  };

  void BuildLayout();
  void AddRegister(uint32_t Address, Reg R);
  Reg& At(uint32_t Address, const char* What);
  const Reg& At(uint32_t Address, const char* What) const;
  // Private window address of a pad's register of this layout.
  struct PadPlace {
    uint8_t Port;
    uint32_t Number;
    uint32_t OwnershipAddress;
    uint32_t HostOwnershipAddress;
    uint32_t ConfigLockAddress;
    uint32_t TxLockAddress;
    uint32_t Dw0Address;
  };
  PadPlace Place(uint32_t Pad) const;

  uint16_t ReadStatus();
  void WriteStatus(uint16_t Value);
  void Complete();
  uint32_t ReadP2sb(uint64_t Address, unsigned Width) const;
  void WriteP2sb(uint64_t Address, unsigned Width, uint32_t Value);

  uint16_t DeviceId_ = Series1DeviceId;
  bool TableB_ = false;
  std::unordered_map<uint32_t, Reg> Regs_;
  bool PortClaimed_[256] = {};

  // P2SB interface.
  bool P2sbPresent_ = true;
  uint32_t AddressReg_ = 0;
  uint32_t DataReg_ = 0;
  uint32_t ExtendedAddressReg_ = 0;
  uint16_t RoutingReg_ = 0;
  uint16_t CommandBits_ = 0;  // opcode and bits 6..3 as last written
  uint8_t LastResponse_ = 0;  // bits 2..1 of the status register
  bool Pending_ = false;
  uint64_t BusyLeft_ = 0;
  uint64_t BusyBefore_ = 0;
  uint64_t BusyAfterStart_ = 0;
  uint8_t CompletionStatus_ = 0;
  uint16_t StatusAboveResponse_ = 0;  // bits 6..3 set at each completion
  std::unordered_map<uint64_t, uint8_t> Failures_;
  std::unordered_map<uint64_t, uint64_t> BusyOf_;  // message number -> reads busy after its start
  uint64_t Started_ = 0;
  std::vector<SidebandMessage> Messages_;
  ReadRun StatusRun_;

  HardwareBus* Bus_ = nullptr;
};

// Text of a GpioPadId for messages: chipset:group:pad ("8:12:65"), see PadText.
std::string PadName(uint32_t Pad);

}  // namespace sim
