// SPDX-License-Identifier: Apache-2.0
#include "sim/hardware/PchModel.h"

#include <stdexcept>

#include "sim/hardware/PchLayout.h"
#include "sim/hardware/RegisterNames.h"

namespace sim {

using namespace pch_layout;

namespace {

// Models the PCH's registers behind a simulated hardware bus: a map from address to value, built
// from one of two GPIO tables chosen by the device identifier. Tests set and inspect state through
// the control side, which skips the access rules, while the bus side (Claims, Read, Write)
// enforces them and refuses what is not modelled. A sideband message starts with a status register
// write and carries its effect only when a later status read finds the busy count used up, so
// polling is what moves time forward. Both sides share the register map, so a lock set by either
// governs later bus writes to a pad's DW0.
constexpr uint64_t PageMask = ~uint64_t(EcamFunctionSize - 1);

uint32_t WindowAddress(uint8_t Port, uint16_t Offset) { return PrivateAddress(Port, Offset); }

const char* OpcodeRole(uint8_t Opcode) {
  switch (Opcode) {
    case SbiMemoryRead: return "memory-read";
    case SbiMemoryWrite: return "memory-write";
    case SbiPciConfigRead: return "pci-config-read";
    case SbiPciConfigWrite: return "pci-config-write";
    case SbiPrivateRead: return "private-read";
    case SbiPrivateWrite: return "private-write";
    case SbiGpioLockWrite: return "gpio-lock-write";
    default: return "unknown-opcode";
  }
}

// Returns only the first row; the two tables differ in length, so an index must be checked against
// the matching group count first.
const GpioGroupLayout* Groups(bool TableB) { return TableB ? GroupsB : GroupsA; }

}  // namespace

std::string PadName(uint32_t Pad) { return PadText(Pad); }

// The table choice must stand before BuildLayout runs, since it decides which GPIO rows become
// registers.
PchModel::PchModel(uint16_t DeviceId) : DeviceId_(DeviceId), TableB_(IsSeries2(DeviceId)) { BuildLayout(); }

PchModel::~PchModel() {
  if (Bus_ != nullptr) Bus_->Detach(this);
}

// Leaves the previous bus first, so the model is attached through Bus_ to at most one. The bus is
// held by plain pointer and must still exist when the model is destroyed or attached elsewhere.
void PchModel::AttachTo(HardwareBus& Bus) {
  if (Bus_ != nullptr) Bus_->Detach(this);
  Bus_ = &Bus;
  Bus.Attach(this);
}

// ---- layout -------------------------------------------------------------------

void PchModel::AddRegister(uint32_t Address, Reg R) {
  // emplace does not overwrite, so two table rows that land on one address raise an error here
  // instead of silently sharing a register.
  if (!Regs_.emplace(Address, R).second) throw std::logic_error("PCH model: two registers at " + Hex(Address, 8));
  // Bits 23..16 are the port: 0xFD6E0650 marks port 0x6E as claimed, which lets Claims answer
  // without a map lookup.
  PortClaimed_[(Address >> PrivatePortShift) & 0xFF] = true;
}

// Rebuilds the whole map from the table TableB_ selects. It serves both construction and a change
// of series.
void PchModel::BuildLayout() {
  // Port configuration values survive a change of series; GPIO state does not.
  uint32_t PortConfigs[PcieControllers];
  // These values have to be read before the map is cleared. On construction the map is still
  // empty, so each controller gets the reset value 0x3210.
  for (unsigned Controller = 0; Controller < PcieControllers; ++Controller) {
    auto It = Regs_.find(WindowAddress(PcieControllerRows[Controller].PortId, PortConfigOffset));
    PortConfigs[Controller] = It != Regs_.end() ? It->second.Value : PortConfigReset;
  }
  Regs_.clear();
  // Claims of the old series must go too, or the model would keep answering for ports the new
  // table does not name.
  for (bool& Claimed : PortClaimed_) Claimed = false;

  for (unsigned Controller = 0; Controller < PcieControllers; ++Controller) {
    const PcieControllerLayout& Row = PcieControllerRows[Controller];
    Reg R;
    R.Kind = Role::PortConfig;
    R.Value = PortConfigs[Controller];
    AddRegister(WindowAddress(Row.PortId, PortConfigOffset), R);
  }

  const GpioGroupLayout* Table = Groups(TableB_);
  const unsigned Rows = GroupCount();
  for (unsigned Row = 0; Row < Rows; ++Row) {
    const GpioGroupLayout& E = Table[Row];
    const uint8_t Port = uint8_t(E.PortId);
    // Both counts round up, so a partly filled last register exists. 25 pads need one DW and four
    // ownership registers; 84 pads need three DWs and eleven ownership registers.
    const unsigned Dwords = (E.PadCount + PadsPerDword - 1) / PadsPerDword;
    const unsigned OwnershipRegs = (E.PadCount + OwnershipPadsPerRegister - 1) / OwnershipPadsPerRegister;
    for (unsigned I = 0; I < OwnershipRegs; ++I) {
      Reg R;
      R.Kind = Role::Ownership;
      AddRegister(WindowAddress(Port, uint16_t(E.Ownership + I * 4)), R);
    }
    const uint16_t PerDwordBases[] = {E.HostOwnership, E.GpeStatus, E.GpeEnable, E.SmiStatus, E.SmiEnable, E.NmiEnable};
    for (uint16_t Base : PerDwordBases) {
      // Without this skip, the absent registers of a series 2 row would all land on offset 0xFFFF
      // and AddRegister would throw on the second one.
      if (Base == None) continue;
      for (unsigned Dw = 0; Dw < Dwords; ++Dw)
        AddRegister(WindowAddress(Port, uint16_t(Base + Dw * DwordStride)), Reg{});
    }
    // The two locks interleave: series 1 group 12 has its configuration locks at 0x0A0, 0x0A8 and
    // 0x0B0 and its TX locks at 0x0A4, 0x0AC and 0x0B4.
    for (unsigned Dw = 0; Dw < Dwords; ++Dw) {
      Reg Config;
      Config.Kind = Role::ConfigLock;
      AddRegister(WindowAddress(Port, uint16_t(E.ConfigLock + Dw * LockDwordStride)), Config);
      Reg Tx;
      Tx.Kind = Role::TxLock;
      AddRegister(WindowAddress(Port, uint16_t(E.TxLock + Dw * LockDwordStride)), Tx);
    }
    // Each DW0 stores where its own lock bits are, so Write need not work back from an address to
    // a pad. Pad 40 of series 1 group 12 has DW0 at 0xAD0, locks at 0x0A8 and 0x0AC, and lock bit
    // 8.
    for (unsigned Pad = 0; Pad < E.PadCount; ++Pad) {
      Reg R;
      R.Kind = Role::Dw0;
      R.ConfigLockAddress = WindowAddress(Port, uint16_t(E.ConfigLock + (Pad / PadsPerDword) * LockDwordStride));
      R.TxLockAddress = WindowAddress(Port, uint16_t(E.TxLock + (Pad / PadsPerDword) * LockDwordStride));
      R.LockBit = uint8_t(Pad % 32);
      AddRegister(WindowAddress(Port, uint16_t(E.Dw0 + Pad * PadConfigStride)), R);
    }
  }
}

void PchModel::SetDeviceId(uint16_t DeviceId) {
  const bool TableB = IsSeries2(DeviceId);
  DeviceId_ = DeviceId;
  // An identifier of the same table changes only what 0:31.0 reports and leaves pads and locks
  // alone. Changing tables rebuilds the registers and resets all GPIO state.
  if (TableB != TableB_) {
    TableB_ = TableB;
    BuildLayout();
  }
}

unsigned PchModel::GroupCount() const { return TableB_ ? GroupsBRows : GroupsARows; }

bool PchModel::SeriesUsesTableB(uint16_t DeviceId) { return IsSeries2(DeviceId); }

unsigned PchModel::SeriesGroupCount(uint16_t DeviceId) { return IsSeries2(DeviceId) ? GroupsBRows : GroupsARows; }

// Answers 0 for a group the series lacks, where PadCount throws, so a caller can probe any index.
unsigned PchModel::SeriesPadCount(uint16_t DeviceId, unsigned GroupIndex) {
  if (GroupIndex >= SeriesGroupCount(DeviceId)) return 0;
  return Groups(IsSeries2(DeviceId))[GroupIndex].PadCount;
}

unsigned PchModel::PadCount(unsigned GroupIndex) const {
  if (GroupIndex >= GroupCount())
    throw std::out_of_range("PCH model: no GPIO group " + std::to_string(GroupIndex) + " in this series");
  return Groups(TableB_)[GroupIndex].PadCount;
}

PchModel::Reg& PchModel::At(uint32_t Address, const char* What) {
  // Uses find because operator[] would add a register for a mistyped address, and that address
  // would then count as modelled.
  auto It = Regs_.find(Address);
  if (It == Regs_.end())
    throw std::out_of_range(std::string("PCH model: no ") + What + " register at " + Hex(Address, 8));
  return It->second;
}

const PchModel::Reg& PchModel::At(uint32_t Address, const char* What) const {
  // The cast only reuses the lookup, which changes nothing, and the result goes back as const.
  return const_cast<PchModel*>(this)->At(Address, What);
}

// Turns a pad identifier into the addresses of its registers. In series 1, 0x0008001A is group 8,
// pad 26, on port 0x6D: ownership at 0x058, host ownership at 0x0D0, locks at 0x0B0 and 0x0B4, DW0
// at 0xC50.
PchModel::PadPlace PchModel::Place(uint32_t Pad) const {
  const unsigned Group = PadGroupIndex(Pad);
  const unsigned Number = PadNumber(Pad);
  // The group test must come first: PadCount throws its own error for an unknown group, and that
  // one would not name the pad.
  if (Group >= GroupCount() || Number >= PadCount(Group))
    throw std::out_of_range("PCH model: no GPIO pad " + PadName(Pad) + " in this series");
  const GpioGroupLayout& E = Groups(TableB_)[Group];
  const uint8_t Port = uint8_t(E.PortId);
  const unsigned Dw = Number / PadsPerDword;
  return PadPlace{Port,
                  Number,
                  WindowAddress(Port, uint16_t(E.Ownership + (Number / OwnershipPadsPerRegister) * 4)),
                  WindowAddress(Port, uint16_t(E.HostOwnership + Dw * DwordStride)),
                  WindowAddress(Port, uint16_t(E.ConfigLock + Dw * LockDwordStride)),
                  WindowAddress(Port, uint16_t(E.TxLock + Dw * LockDwordStride)),
                  WindowAddress(Port, uint16_t(E.Dw0 + Number * PadConfigStride))};
}

// ---- control side: sideband ---------------------------------------------------

void PchModel::SetCompletionStatus(uint8_t Status) {
  // The response field is two bits wide; a larger value would spill into bits 6..3 of the status
  // register.
  if (Status > 3) throw std::invalid_argument("PCH model: a completion status is 0..3");
  CompletionStatus_ = Status;
}

void PchModel::SetStatusBitsAboveResponse(uint8_t Bits) {
  if (Bits > 0xF) throw std::invalid_argument("PCH model: the status bits above the response field are 4 (6..3)");
  // Stored already shifted: 0x5 becomes 0x28. It shows up in the status register only when the
  // next message completes.
  StatusAboveResponse_ = uint16_t(Bits << SbiStatusAboveResponseShift);
}

// Sets how many status reads report busy for one message; 0 lets the first read complete it. The
// entry is looked up when the message starts, so it has to be set before then.
void PchModel::SetBusyAfterStartOf(uint64_t Number, uint64_t Reads) {
  if (Number == 0) throw std::invalid_argument("PCH model: messages are counted from 1");
  BusyOf_[Number] = Reads;
}

// Overrides the general completion status for one message. The entry is looked up at completion,
// so it still takes effect while the message is running.
void PchModel::FailMessage(uint64_t Number, uint8_t Status) {
  if (Number == 0) throw std::invalid_argument("PCH model: messages are counted from 1");
  if (Status < 1 || Status > 3) throw std::invalid_argument("PCH model: a failing completion status is 1..3");
  Failures_[Number] = Status;
}

// ---- control side: PCIe ---------------------------------------------------------

void PchModel::SetPortConfig(unsigned Controller, uint32_t Value) {
  if (Controller >= PcieControllers) throw std::out_of_range("PCH model: PCIe controllers are 0..5");
  // Goes straight to the map; the same register is read-only when written over the bus.
  At(WindowAddress(PcieControllerRows[Controller].PortId, PortConfigOffset), "port configuration").Value = Value;
}

uint32_t PchModel::PortConfig(unsigned Controller) const {
  if (Controller >= PcieControllers) throw std::out_of_range("PCH model: PCIe controllers are 0..5");
  return At(WindowAddress(PcieControllerRows[Controller].PortId, PortConfigOffset), "port configuration").Value;
}

void PchModel::SetRootPortField(unsigned RootPortIndex, uint8_t Field) {
  if (RootPortIndex >= RootPorts) throw std::out_of_range("PCH model: root ports are 0..23");
  if (Field > 0xF) throw std::invalid_argument("PCH model: a port configuration field has 4 bits");
  // Root port 13 is port 1 of controller 3, so its field starts at bit 4. Field value 5 turns
  // 0x3210 into 0x3250 and leaves the other three ports as they were.
  const unsigned Controller = RootPortIndex / RootPortsPerController;
  const unsigned Shift = PortConfigFieldBits * (RootPortIndex % RootPortsPerController);
  SetPortConfig(Controller, (PortConfig(Controller) & ~(0xFu << Shift)) | (uint32_t(Field) << Shift));
}

// ---- control side: pads -----------------------------------------------------------

void PchModel::SetPadDw0(uint32_t Pad, uint32_t Value) { At(Place(Pad).Dw0Address, "DW0").Value = Value; }
uint32_t PchModel::PadDw0(uint32_t Pad) const { return At(Place(Pad).Dw0Address, "DW0").Value; }

void PchModel::SetPadOwnership(uint32_t Pad, uint8_t Nibble) {
  if (Nibble > 0xF) throw std::invalid_argument("PCH model: a pad's ownership nibble has 4 bits");
  const PadPlace P = Place(Pad);
  // Eight pads share a register: pad 26 is the third in its register, so its nibble is bits 11..8.
  const unsigned Shift = OwnershipBitsPerPad * (P.Number % OwnershipPadsPerRegister);
  Reg& R = At(P.OwnershipAddress, "ownership");
  R.Value = (R.Value & ~(0xFu << Shift)) | (uint32_t(Nibble) << Shift);
}

uint8_t PchModel::PadOwnership(uint32_t Pad) const {
  const PadPlace P = Place(Pad);
  const unsigned Shift = OwnershipBitsPerPad * (P.Number % OwnershipPadsPerRegister);
  return uint8_t((At(P.OwnershipAddress, "ownership").Value >> Shift) & 0xF);
}

namespace {
// Bit must be below 32, as a wider shift is undefined; the callers reduce the pad number modulo
// 32.
void SetBit(uint32_t& Word, unsigned Bit, bool On) { Word = On ? (Word | (1u << Bit)) : (Word & ~(1u << Bit)); }
}  // namespace

void PchModel::SetPadHostOwned(uint32_t Pad, bool Owned) {
  const PadPlace P = Place(Pad);
  // Place has already picked the register for the pad's DW, so only the position within 32 pads
  // remains: pad 40 is bit 8 of the second register.
  SetBit(At(P.HostOwnershipAddress, "host ownership").Value, P.Number % 32, Owned);
}
bool PchModel::PadHostOwned(uint32_t Pad) const {
  const PadPlace P = Place(Pad);
  return (At(P.HostOwnershipAddress, "host ownership").Value >> (P.Number % 32)) & 1;
}
// Sets or clears the lock directly, without the sideband message that the bus side demands for
// lock registers.
void PchModel::SetPadConfigLock(uint32_t Pad, bool Locked) {
  const PadPlace P = Place(Pad);
  SetBit(At(P.ConfigLockAddress, "configuration lock").Value, P.Number % 32, Locked);
}
bool PchModel::PadConfigLock(uint32_t Pad) const {
  const PadPlace P = Place(Pad);
  return (At(P.ConfigLockAddress, "configuration lock").Value >> (P.Number % 32)) & 1;
}
void PchModel::SetPadTxLock(uint32_t Pad, bool Locked) {
  const PadPlace P = Place(Pad);
  SetBit(At(P.TxLockAddress, "TX lock").Value, P.Number % 32, Locked);
}
bool PchModel::PadTxLock(uint32_t Pad) const {
  const PadPlace P = Place(Pad);
  return (At(P.TxLockAddress, "TX lock").Value >> (P.Number % 32)) & 1;
}

// The order does not matter for the locks: they guard bus writes to DW0, not these setters.
void PchModel::SetPad(uint32_t Pad, const PadState& State) {
  SetPadDw0(Pad, State.Dw0);
  SetPadOwnership(Pad, State.Ownership);
  SetPadHostOwned(Pad, State.HostOwned);
  SetPadConfigLock(Pad, State.ConfigLock);
  SetPadTxLock(Pad, State.TxLock);
}

PadState PchModel::Pad(uint32_t Pad) const {
  // The values fill the fields by position, so this order must follow the field order of PadState.
  return PadState{PadDw0(Pad), PadOwnership(Pad), PadHostOwned(Pad), PadConfigLock(Pad), PadTxLock(Pad)};
}

bool PchModel::ModelsRegister(uint8_t Port, uint16_t Offset) const {
  return Regs_.contains(WindowAddress(Port, Offset));
}
// Ignores the register's role, so a test can also set lock, ownership and port configuration
// registers here.
void PchModel::SetRegister(uint8_t Port, uint16_t Offset, uint32_t Value) {
  At(WindowAddress(Port, Offset), "modelled").Value = Value;
}
uint32_t PchModel::Register(uint8_t Port, uint16_t Offset) const {
  return At(WindowAddress(Port, Offset), "modelled").Value;
}

// ---- the bus side -------------------------------------------------------------------

bool PchModel::Claims(uint64_t Address, unsigned) const {
  if (Address == P2sbStatusAddress) return true;  // the polled register first
  const uint64_t Page = Address & PageMask;
  // The P2SB page is claimed even while the function is hidden, because the model itself then
  // supplies the all-ones reads and drops the writes.
  if (Page == P2sbBase || Page == LpcBase) return true;
  if ((Address >> 24) != (PrivateBase >> 24)) return false;
  // Claims the whole 64 KiB of a known port. An offset with no register therefore reaches Read or
  // Write and is refused there by name.
  return PortClaimed_[(Address >> PrivatePortShift) & 0xFF];
}

// Each read uses up one busy count. With a count of 2, two reads return busy and the third
// completes the message and returns its response.
uint16_t PchModel::ReadStatus() {
  // While a message runs, the response bits still show the previous message's result.
  uint16_t Value = uint16_t(CommandBits_ | (uint16_t(LastResponse_) << SbiResponseShift));
  if (Pending_) {
    if (BusyLeft_ != 0) {
      if (BusyLeft_ != Forever) --BusyLeft_;
      return uint16_t(Value | SbiBusy);
    }
    Complete();
    // Complete has changed the response and bits 6..3, so the value computed above is out of date
    // and must be built again.
    return uint16_t(CommandBits_ | (uint16_t(LastResponse_) << SbiResponseShift));
  }
  // Busy with no message pending: this count keeps the interface occupied before the driver may
  // start one.
  if (BusyBefore_ != 0) {
    if (BusyBefore_ != Forever) --BusyBefore_;
    return uint16_t(Value | SbiBusy);
  }
  return Value;
}

// Describes the coming status reads that would all return the same busy value, or returns null if
// there are none. The result is a member, so it outlives the call but is overwritten by the next
// one.
const ReadRun* PchModel::RunAfterRead(uint64_t Address, unsigned Width) {
  if (Address != P2sbStatusAddress || Width != 16 || !P2sbPresent_) return nullptr;
  uint64_t* Left = Pending_ ? &BusyLeft_ : &BusyBefore_;
  if (*Left == 0) return nullptr;  // the next read completes or finds the interface idle
  StatusRun_.Address = P2sbStatusAddress;
  StatusRun_.Width = 16;
  // Must stay equal to what the busy branches of ReadStatus return, or a run would differ from
  // single reads.
  StatusRun_.Value = uint16_t(CommandBits_ | (uint16_t(LastResponse_) << SbiResponseShift) | SbiBusy);
  // Points at the live counter, not a copy. Null stands for a run without end.
  StatusRun_.Left = *Left == Forever ? nullptr : Left;
  return &StatusRun_;
}

void PchModel::WriteStatus(uint16_t Value) {
  if (Pending_ || BusyBefore_ != 0)
    HardwareBus::Refuse("PCH model: status register written while a sideband transaction runs", P2sbStatusAddress, 16,
                        true, Value);
  if (Value & SbiReservedBit7)
    HardwareBus::Refuse("PCH model: bit 7 of the sideband status register must be written 0", P2sbStatusAddress, 16,
                        true, Value);
  // The response bits are not taken from the write, so the last response stays visible. Writing
  // 0x0601 keeps 0x0600 and starts a private read.
  CommandBits_ = uint16_t(Value & SbiCommandBits);
  // A write with the busy bit clear only stores the command bits and starts nothing.
  if ((Value & SbiBusy) == 0) return;

  SidebandMessage M;
  M.Port = uint8_t(AddressReg_ >> SbiAddressPortShift);
  // Widening before the shift keeps all 48 offset bits. Address 0x6E000650 with extended address 1
  // gives port 0x6E, offset 0x10650.
  M.Offset = (uint64_t(ExtendedAddressReg_) << SbiExtendedAddressShift) | (AddressReg_ & SbiAddressOffsetMask);
  M.Opcode = uint8_t(Value >> SbiOpcodeShift);
  M.Data = DataReg_;
  Messages_.push_back(M);
  // Counted before the lookup below, so the first message is number 1, as in SetBusyAfterStartOf
  // and FailMessage.
  ++Started_;
  Pending_ = true;
  const auto Busy = BusyOf_.find(Started_);
  BusyLeft_ = Busy != BusyOf_.end() ? Busy->second : BusyAfterStart_;
}

// The running message completes: it is acted on unless it fails, its status
// appears in the status register and it is added to the bus trace.
void PchModel::Complete() {
  Pending_ = false;
  // The running message is the last one, since WriteStatus refuses to start another while one is
  // pending.
  SidebandMessage& M = Messages_.back();
  auto Failure = Failures_.find(Started_);
  uint8_t Status = Failure != Failures_.end() ? Failure->second : CompletionStatus_;

  if (Status == SbiResponseSuccessful) {
    // Without this test, offset 0x10650 would be cut to 0x0650 and act on a register the message
    // did not address.
    const bool InWindow = (M.Offset >> 16) == 0;
    auto It = InWindow ? Regs_.find(WindowAddress(M.Port, uint16_t(M.Offset))) : Regs_.end();
    const std::string Target = "port " + Hex(M.Port, 2) + " offset " + Hex(M.Offset, 4);
    if (M.Opcode == SbiGpioLockWrite) {
      if (It == Regs_.end() || (It->second.Kind != Role::ConfigLock && It->second.Kind != Role::TxLock))
        HardwareBus::Refuse("PCH model: opcode 0x13 to " + Target + ", which is no GPIO lock register",
                            P2sbStatusAddress, 16, true, uint16_t(CommandBits_ | SbiBusy));
      // Replaces all 32 lock bits, so a message meant for one pad must carry the current bits of
      // the others.
      It->second.Value = M.Data;
    } else if (IsSbiRead(M.Opcode)) {
      if (It == Regs_.end())
        HardwareBus::Refuse("PCH model: sideband read of " + Target + ", a register the model does not model",
                            P2sbStatusAddress, 16, true, uint16_t(CommandBits_ | SbiBusy));
      M.Data = It->second.Value;
      // The driver collects the result from the data register, which keeps its old content if the
      // message fails.
      DataReg_ = M.Data;
    } else {
      HardwareBus::Refuse(std::string("PCH model: sideband opcode ") + Hex(M.Opcode, 2) + " (" + OpcodeRole(M.Opcode) +
                              ") is not modelled",
                          P2sbStatusAddress, 16, true, uint16_t(CommandBits_ | SbiBusy));
    }
    // Stays unset for a failed message, which touches neither a register nor the data register.
    M.Executed = true;
  }
  M.Response = Status;
  LastResponse_ = Status;
  // Only bits 6..3 are replaced; the opcode stays readable. 0x0600 with status bits 0x5 becomes
  // 0x0628.
  CommandBits_ = uint16_t((CommandBits_ & ~SbiStatusAboveResponse) | StatusAboveResponse_);

  // A model that was never attached still traces its messages through the active bus.
  HardwareBus* Bus = Bus_ != nullptr ? Bus_ : HardwareBus::Active();
  if (Bus != nullptr && Bus->GetTrace() != nullptr) {
    TraceEntry Entry = TraceEntry::SidebandEntry(OpcodeRole(M.Opcode), M);
    // Only the private window's 16 offset bits address a register.
    if ((M.Offset >> 16) == 0) Entry.Register = RegisterName(PrivateAddress(M.Port, uint16_t(M.Offset)));
    Bus->GetTrace()->Add(std::move(Entry));
  }
}

std::string PchModel::RegisterName(uint64_t Address) const { return NameRegister(DeviceId_, Address).Text; }

uint32_t PchModel::ReadP2sb(uint64_t Address, unsigned Width) const {
  // A hidden function reads as all ones, as an absent PCI function does.
  if (!P2sbPresent_) return Width == 16 ? 0xFFFF : 0xFFFFFFFF;
  const uint64_t Offset = Address - P2sbBase;
  if (Width == 16 && Offset == P2sbVendorIdOffset) return IntelVendorId;
  if (Width == 32 && Offset == P2sbAddressOffset) return AddressReg_;
  if (Width == 32 && Offset == P2sbDataOffset) return DataReg_;
  if (Width == 16 && Offset == P2sbRoutingOffset) return RoutingReg_;
  if (Width == 32 && Offset == P2sbExtendedAddressOffset) return ExtendedAddressReg_;
  // A status register read of any width but 16 also ends here, because Read answers the 16-bit one
  // beforehand.
  HardwareBus::Refuse("PCH model: P2SB register not modelled", Address, Width, false);
}

void PchModel::WriteP2sb(uint64_t Address, unsigned Width, uint32_t Value) {
  if (!P2sbPresent_) return;
  const uint64_t Offset = Address - P2sbBase;
  // Status writes go first because WriteStatus makes its own check for a running transaction.
  if (Width == 16 && Offset == P2sbStatusOffset) return WriteStatus(uint16_t(Value));
  // The message took its address and data when it started; changing these registers before it ends
  // is treated as a driver error.
  if (Pending_ || BusyBefore_ != 0)
    HardwareBus::Refuse("PCH model: sideband register written while a transaction runs", Address, Width, true, Value);
  if (Width == 32 && Offset == P2sbAddressOffset) {
    AddressReg_ = Value;
  } else if (Width == 32 && Offset == P2sbDataOffset) {
    DataReg_ = Value;
  } else if (Width == 16 && Offset == P2sbRoutingOffset) {
    RoutingReg_ = uint16_t(Value);
  } else if (Width == 32 && Offset == P2sbExtendedAddressOffset) {
    ExtendedAddressReg_ = Value;
  } else {
    HardwareBus::Refuse("PCH model: P2SB register not modelled or read-only", Address, Width, true, Value);
  }
}

uint32_t PchModel::Read(uint64_t Address, unsigned Width) {
  // The polling loops read this register up to 0xFFFFFFF times in a row.
  if (Address == P2sbStatusAddress && Width == 16) return P2sbPresent_ ? ReadStatus() : 0xFFFF;
  const uint64_t Page = Address & PageMask;
  if (Page == P2sbBase) return ReadP2sb(Address, Width);
  if (Page == LpcBase) {
    const uint64_t Offset = Address - LpcBase;
    if (Width == 16 && Offset == LpcVendorIdOffset) return IntelVendorId;
    if (Width == 16 && Offset == LpcDeviceIdOffset) return DeviceId_;
    // The device identifier fills the upper half: 0x4380 reads as 0x43808086.
    if (Width == 32 && Offset == LpcVendorIdOffset) return uint32_t(DeviceId_) << 16 | IntelVendorId;
    HardwareBus::Refuse("PCH model: configuration register of 0:31.0 not modelled", Address, Width, false);
  }
  if (Width != 32) HardwareBus::Refuse("PCH model: private registers are read 32 bits wide", Address, Width, false);
  // Claims accepts only private addresses whose top byte is 0xFD with nothing above it, so the
  // cast to 32 bits loses nothing.
  auto It = Regs_.find(uint32_t(Address));
  // The next line relies on Refuse not returning, since it dereferences the iterator.
  if (It == Regs_.end()) HardwareBus::Refuse("PCH model: private register not modelled", Address, Width, false);
  return It->second.Value;
}

void PchModel::Write(uint64_t Address, unsigned Width, uint32_t Value) {
  const uint64_t Page = Address & PageMask;
  if (Page == P2sbBase) return WriteP2sb(Address, Width, Value);
  if (Page == LpcBase)
    HardwareBus::Refuse("PCH model: configuration register of 0:31.0 not writable", Address, Width, true, Value);
  if (Width != 32)
    HardwareBus::Refuse("PCH model: private registers are written 32 bits wide", Address, Width, true, Value);
  auto It = Regs_.find(uint32_t(Address));
  if (It == Regs_.end()) HardwareBus::Refuse("PCH model: private register not modelled", Address, Width, true, Value);
  Reg& R = It->second;
  switch (R.Kind) {
    case Role::PerDword: R.Value = Value; return;
    case Role::Dw0: {
      // Bit 0 is the TX state, guarded by the TX lock; the configuration lock
      // guards every other bit.
      uint32_t Kept = 0;
      // The lock registers are certain to exist, as BuildLayout adds them for every DW of a group,
      // so at() does not throw here.
      if ((Regs_.at(R.TxLockAddress).Value >> R.LockBit) & 1) Kept |= Dw0TxState;
      if ((Regs_.at(R.ConfigLockAddress).Value >> R.LockBit) & 1) Kept |= ~Dw0TxState;
      // Locked bits keep their value without any refusal. With only the TX lock set, writing
      // 0x40000200 over 0x40000001 gives 0x40000201; with both locks set the write changes
      // nothing.
      R.Value = (R.Value & Kept) | (Value & ~Kept);
      return;
    }
    case Role::ConfigLock:
    case Role::TxLock:
      HardwareBus::Refuse("PCH model: GPIO lock registers are written by sideband message only", Address, Width, true,
                          Value);
    case Role::PortConfig:
    // Only the control side changes these two kinds; a driver write to them stops the run as an
    // error instead of being ignored.
    case Role::Ownership: HardwareBus::Refuse("PCH model: read-only private register", Address, Width, true, Value);
  }
}

}  // namespace sim
