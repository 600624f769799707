/*
 * Entries of five kinds go to the end of one vector, so their order is the order in which the
 * calls were recorded. Only the last entry is ever changed afterwards, when AddRegister counts one
 * more identical read on it. The Render functions turn entries into text by kind, with Hex and
 * StatusName giving numbers and statuses one fixed form, so that equal traces render to equal
 * text.
 */
#include "sim/Trace.h"

#include <cstdio>

namespace sim {

const char* TraceKindName(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::Service: return "service";
    case TraceKind::Register: return "register";
    case TraceKind::Nvme: return "nvme";
    case TraceKind::Sideband: return "sideband";
    case TraceKind::Note: return "note";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

void Trace::Add(TraceEntry Entry) { Entries_.push_back(std::move(Entry)); }

// A polling loop repeats its read up to 0xFFFFFFF times, so a repeated read
// takes no stack frame (which the sanitizer build would poison and unpoison on
// every read): the new entry is made out of line, and the last entry is
// reached through data() rather than through iterators.
void Trace::AddRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value) {
  // Writes get an entry each, even identical ones. An entry of any kind between two equal reads
  // also ends the run, so the order of reads against other events is kept.
  if (!Write && Entries_.size() != 0) {
    TraceEntry& Last = Entries_.data()[Entries_.size() - 1];
    if (Last.Kind == TraceKind::Register && !Last.Write && Last.Address == Address &&
        Last.Width == Width && Last.Value == Value) {
      ++Last.Count;
      return;
    }
  }
  AddNewRegister(Address, Width, Write, Value);
}

void Trace::AddNewRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value) {
  TraceEntry Entry;
  Entry.Kind = TraceKind::Register;
  Entry.Address = Address;
  Entry.Width = Width;
  Entry.Write = Write;
  Entry.Value = Value;
  Entries_.push_back(std::move(Entry));
}

void Trace::AddService(std::string Name, std::string Detail, uint64_t Status) {
  TraceEntry Entry;
  Entry.Kind = TraceKind::Service;
  Entry.Name = std::move(Name);
  Entry.Detail = std::move(Detail);
  Entry.Status = Status;
  Entries_.push_back(std::move(Entry));
}

void Trace::AddNote(std::string Name, std::string Detail) {
  TraceEntry Entry;
  Entry.Kind = TraceKind::Note;
  Entry.Name = std::move(Name);
  Entry.Detail = std::move(Detail);
  Entries_.push_back(std::move(Entry));
}

std::vector<TraceEntry> Trace::OfKind(TraceKind Kind) const {
  std::vector<TraceEntry> Out;
  for (const TraceEntry& Entry : Entries_)
    if (Entry.Kind == Kind) Out.push_back(Entry);
  return Out;
}

// Digits is a minimum and pads with zeros, it never cuts: Hex(0x1F, 4) is "0x001F" and
// Hex(0x12345, 4) is "0x12345". With 0 there is no padding.
std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string StatusName(uint64_t Status) {
  static const char* const Warnings[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                         "Warning Write Failure", "Warning Buffer Too Small",
                                         "Warning Stale Data"};
  static const char* const Errors[] = {
      nullptr, "Load Error", "Invalid Parameter", "Unsupported", "Bad Buffer Size", "Buffer Too Small",
      "Not Ready", "Device Error", "Write Protected", "Out of Resources", "Volume Corrupt", "Volume Full",
      "No Media", "Media changed", "Not Found", "Access Denied", "No Response", "No mapping", "Time out",
      "Not started", "Already started", "Aborted", "ICMP Error", "TFTP Error", "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error", "End of Media", "Reserved (29)",
      "Reserved (30)", "End of File", "Invalid Language", "Compromised Data"};
  // The top bit marks an error and the rest is its index: 0x800000000000000E has index 14, "Not
  // Found". Index 0 has no text and indexes above 33 are past the table, so both fall through to
  // hexadecimal, as do warnings above 5.
  const uint64_t Top = 0x8000000000000000ULL;
  if (Status <= 5) return Warnings[Status];
  if ((Status & Top) && (Status & ~Top) >= 1 && (Status & ~Top) <= 33) return Errors[Status & ~Top];
  return Hex(Status);
}

std::string Trace::Render(const TraceEntry& Entry) {
  char Line[160];
  switch (Entry.Kind) {
    case TraceKind::Register:
      // Width is in bits and a hexadecimal digit holds four, so a 16-bit value shows 4 digits and
      // a 32-bit value 8. The temporary strings behind c_str() live until the snprintf call is
      // over.
      std::snprintf(Line, sizeof Line, "mmio  %s%-2u %s %s%s", Entry.Write ? "W" : "R", Entry.Width,
                    Hex(Entry.Address, 8).c_str(), Hex(Entry.Value, Entry.Width / 4).c_str(),
                    Entry.Count > 1 ? (" x" + std::to_string(Entry.Count)).c_str() : "");
      return Line;
    case TraceKind::Service:
      return "call  " + Entry.Name + "(" + Entry.Detail + ") = " + StatusName(Entry.Status);
    case TraceKind::Nvme:
      return "nvme  " + Entry.Name + " " + Entry.Detail + " = " + StatusName(Entry.Status);
    case TraceKind::Sideband:
      return "sbi   " + Entry.Name + " " + Entry.Detail;
    case TraceKind::Note:
      return "--    " + Entry.Name + (Entry.Detail.empty() ? "" : " " + Entry.Detail);
  }
  return {};
}

// Each entry ends with a line feed, the last one too; an empty trace renders as empty text.
std::string Trace::Render() const {
  std::string Out;
  for (const TraceEntry& Entry : Entries_) Out += Render(Entry) + "\n";
  return Out;
}

}  // namespace sim
