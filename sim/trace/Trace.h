// SPDX-License-Identifier: Apache-2.0
// The simulator's ordered record of everything the driver does: firmware
// service calls, NVMe commands, sideband messages and every register
// access, each entry with its kind and its fields. Tests compare entries
// field by field; portpolicy-sim prints the text and the JSON rendering
// below. Host build and firmware image produce the same trace for a
// scenario, so entries never hold host pointers: the firmware names handles
// and buffers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

enum class TraceKind : uint8_t {
  Service,   // a firmware service or protocol call made by the driver
  Register,  // one hardware register access (or a run of identical reads)
  Nvme,      // one NVMe command executed by a drive model
  Sideband,  // one sideband message executed by the P2SB model
  Note,      // something the simulator itself did (an installation, a signal)
};

const char* TraceKindName(TraceKind Kind);

// Every kind, in the order the key to the trace names them.
inline constexpr TraceKind TraceKinds[] = {TraceKind::Service, TraceKind::Nvme, TraceKind::Sideband,
                                           TraceKind::Register, TraceKind::Note};
// The word a text line of the kind starts with: "call", "nvme", "sbi",
// "mmio", "--".
const char* TraceLinePrefix(TraceKind Kind);
// What a line of the kind is and what follows its word, in a few words:
// "firmware call NAME(ARGUMENTS -> RESULT) = STATUS".
const char* TraceLineMeaning(TraceKind Kind);
// The one-line key to the text trace, made of the two above for every
// kind: "key: call = firmware call NAME(ARGUMENTS -> RESULT) = STATUS;
// nvme = ...".
std::string TraceKey();

// One NVMe admin command as a drive received it, field by field, and the
// completion it wrote.
struct NvmeCommand {
  std::string Drive;  // the drive's name, "nvme0"
  // Command dword 0: opcode (bits 7..0), fused operation (9..8), the rest.
  uint8_t Opcode = 0;
  uint8_t FusedOperation = 0;
  uint32_t Cdw0Reserved = 0;  // bits 31..10
  uint8_t Flags = 0;          // which of dwords 10..15 are valid
  uint32_t Nsid = 0;
  uint32_t Cdw2 = 0, Cdw3 = 0, Cdw10 = 0, Cdw11 = 0, Cdw12 = 0, Cdw13 = 0, Cdw14 = 0, Cdw15 = 0;
  // The completion, when the drive wrote one.
  bool Completed = false;
  uint32_t Dw0 = 0, Dw1 = 0, Dw2 = 0, Dw3 = 0;

  // Command dword 0 as the controller reads it.
  uint32_t Cdw0() const { return Opcode | uint32_t(FusedOperation & 0x3) << 8 | Cdw0Reserved << 10; }
  // Status code type (bits 27..25) and status code (bits 24..17) of DW3.
  uint8_t StatusCodeType() const { return uint8_t((Dw3 >> 25) & 0x7); }
  uint8_t StatusCode() const { return uint8_t((Dw3 >> 17) & 0xFF); }

  bool operator==(const NvmeCommand&) const = default;
};

// One message the P2SB was started with.
struct SidebandMessage {
  uint8_t Port = 0;
  uint64_t Offset = 0;  // bits 47..0: extended address << 16 | address bits 15..0
  uint8_t Opcode = 0;
  uint32_t Data = 0;      // sent by a write opcode; returned by a read opcode
  uint8_t Response = 4;   // completion status 0..3; 4 while not completed
  bool Executed = false;  // completed with status 0 and acted on

  bool operator==(const SidebandMessage&) const = default;
};

// One entry. Which fields hold what depends on the kind:
//   Service   Name, Arguments, Result, Status
//   Register  Address, Width, Write, Value, Count, Register
//   Nvme      Name (the command's name), Nvme, Status (what PassThru returned)
//   Sideband  Name (the opcode's role), Sideband, Register
//   Note      Name (a short tag), Detail
// Every other field keeps its default.
struct TraceEntry {
  TraceKind Kind = TraceKind::Note;
  std::string Name;
  // Service: the arguments as the trace shows them ("handle#2", "PciIo"),
  // and what the call handed back ("handle#2", "needs 16"), if anything.
  std::vector<std::string> Arguments;
  std::string Result;
  // Service and Nvme: the status returned to the driver.
  uint64_t Status = 0;
  // Register.
  uint64_t Address = 0;
  uint8_t Width = 0;  // bits: 16 or 32
  bool Write = false;
  uint32_t Value = 0;
  uint64_t Count = 1;  // reads: how many identical reads in a row
  // Register: what the register is, as the hardware model that serves it
  // names it ("P2SB sideband status", "pad 8:0:5 DW0"); empty when the model
  // gives no name. Sideband: the register the message is addressed to.
  std::string Register;
  NvmeCommand Nvme;
  SidebandMessage Sideband;
  // Note.
  std::string Detail;

  static TraceEntry ServiceCall(std::string Name, std::vector<std::string> Arguments, std::string Result,
                                uint64_t Status);
  static TraceEntry RegisterAccess(uint64_t Address, uint8_t Width, bool Write, uint32_t Value, uint64_t Count = 1);
  static TraceEntry NvmeEntry(std::string Name, NvmeCommand Command, uint64_t Status);
  static TraceEntry SidebandEntry(std::string Role, SidebandMessage Message);
  static TraceEntry NoteEntry(std::string Name, std::string Detail = {});

  bool operator==(const TraceEntry&) const = default;
};

class Trace {
 public:
  void Add(TraceEntry Entry);
  // Records a register access; a read that repeats the previous entry's
  // address, width and value (a polling loop) only raises its count. True
  // when the access made a new entry (the last one).
  bool AddRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value);
  // Names the register of the last entry.
  void NameLastRegister(std::string Name) { Entries_.back().Register = std::move(Name); }
  void AddService(std::string Name, std::vector<std::string> Arguments, std::string Result, uint64_t Status);
  void AddNote(std::string Name, std::string Detail = {});

  const std::vector<TraceEntry>& Entries() const { return Entries_; }
  std::vector<TraceEntry> OfKind(TraceKind Kind) const;
  void Clear() { Entries_.clear(); }

  // One line per entry, as portpolicy-sim prints it.
  static std::string Render(const TraceEntry& Entry);
  std::string Render() const;

 private:
  [[gnu::noinline]] void AddNewRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value);

  std::vector<TraceEntry> Entries_;
};

// The text of an entry after its name: a service call's arguments and
// result ("handle#2, PciIo -> ..."), a command's or message's fields, a
// note's detail.
std::string TraceDetail(const TraceEntry& Entry);

// An entry as JSON: its kind, its fields, and "text", the line Render gives.
nlohmann::json TraceEntryJson(const TraceEntry& Entry);

// For test failure messages: the rendered line.
std::ostream& operator<<(std::ostream& Out, const TraceEntry& Entry);

// Text of an EFI_STATUS as the firmware names it ("Success", "Not Found", or
// the hexadecimal value).
std::string StatusName(uint64_t Status);
std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace sim
