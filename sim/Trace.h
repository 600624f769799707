// The simulator's ordered record of everything the driver does: firmware
// service calls, NVMe commands, decoded sideband messages and every register
// access. Tests compare it with scripted expectations; portpolicy-sim prints
// it. Host build and firmware image produce the same trace for a scenario, so
// entries never hold host pointers: the firmware names handles and buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class TraceKind : uint8_t {
  Service,   // a firmware service or protocol call made by the driver
  Register,  // one hardware register access (or a run of identical reads)
  Nvme,      // one NVMe command executed by a drive model
  Sideband,  // one sideband message executed by the P2SB model
  Note,      // something the simulator itself did (an installation, a signal)
};

const char* TraceKindName(TraceKind Kind);

struct TraceEntry {
  TraceKind Kind = TraceKind::Note;
  // Service: the service name ("HandleProtocol"); Nvme: "GetFeatures" etc.;
  // Sideband: the opcode's role; Note: a short tag.
  std::string Name;
  // Human-readable arguments and results, stable across runs.
  std::string Detail;
  // Service and Nvme entries: the status returned to the driver.
  uint64_t Status = 0;
  // Register entries.
  uint64_t Address = 0;
  uint8_t Width = 0;  // bits: 16 or 32
  bool Write = false;
  uint32_t Value = 0;
  // Register reads: how many identical reads in a row this entry stands for.
  uint64_t Count = 1;

  bool operator==(const TraceEntry&) const = default;
};

class Trace {
 public:
  void Add(TraceEntry Entry);
  // Records a register access; a read that repeats the previous entry's
  // address, width and value (a polling loop) only raises its count.
  void AddRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value);
  void AddService(std::string Name, std::string Detail, uint64_t Status);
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

// Text of an EFI_STATUS as the firmware names it ("Success", "Not Found", or
// the hexadecimal value).
std::string StatusName(uint64_t Status);
std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace sim
