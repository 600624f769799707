// SPDX-License-Identifier: Apache-2.0
#include "sim/trace/Trace.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

namespace sim {

// Builds the entries of the trace, keeps them in call order and turns them into text lines and
// JSON. The factories set a kind and the fields that kind uses, the Add methods append the result
// to Entries_, and the renderers switch on the kind to read the same fields back. AddRegister
// compares with the last entry alone, so anything recorded between two equal reads ends the run.
// TraceEntryJson takes its "text" from Render, which keeps the two outputs in step, and both use
// TraceDetail for the part after the name.
const char* TraceKindName(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::Service: return "service";
    case TraceKind::Register: return "register";
    case TraceKind::Nvme: return "nvme";
    case TraceKind::Sideband: return "sideband";
    case TraceKind::Note: return "note";
  }
  // Reached only by a value that is no enumerator. With no default case, a compiler's switch
  // warning can point out a kind added without a name here.
  return "?";
}

const char* TraceLinePrefix(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::Service: return "call";
    case TraceKind::Register: return "mmio";
    case TraceKind::Nvme: return "nvme";
    case TraceKind::Sideband: return "sbi";
    case TraceKind::Note: return "--";
  }
  return "?";
}

const char* TraceLineMeaning(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::Service: return "firmware call NAME(ARGUMENTS -> RESULT) = STATUS";
    case TraceKind::Register: return "register access R|W+BITS ADDRESS VALUE [xN reads in a row] NAME";
    case TraceKind::Nvme: return "NVMe command and its completion = PassThru's STATUS";
    case TraceKind::Sideband: return "sideband message and its response";
    case TraceKind::Note: return "what the simulator did";
  }
  return "?";
}

// Follows the order of TraceKinds, so a kind missing from that array is missing from the key even
// if it has a prefix and a meaning.
std::string TraceKey() {
  std::string Key = "key:";
  // A blank after "key:" for the first kind and "; " from then on, which gives "key: call = ...;
  // nvme = ...".
  const char* Separator = " ";
  for (const TraceKind Kind : TraceKinds) {
    Key += Separator + std::string(TraceLinePrefix(Kind)) + " = " + TraceLineMeaning(Kind);
    Separator = "; ";
  }
  return Key;
}

TraceEntry TraceEntry::ServiceCall(std::string Name, std::vector<std::string> Arguments, std::string Result,
                                   uint64_t Status) {
  // The fields this kind does not use keep their defaults. The defaulted operator== compares every
  // field, so a stray value in one of them would make equal calls compare unequal.
  TraceEntry E;
  E.Kind = TraceKind::Service;
  E.Name = std::move(Name);
  E.Arguments = std::move(Arguments);
  E.Result = std::move(Result);
  E.Status = Status;
  return E;
}

TraceEntry TraceEntry::RegisterAccess(uint64_t Address, uint8_t Width, bool Write, uint32_t Value, uint64_t Count) {
  TraceEntry E;
  E.Kind = TraceKind::Register;
  E.Address = Address;
  E.Width = Width;
  E.Write = Write;
  E.Value = Value;
  // Count lets a caller build the entry of a whole run, such as 5 equal reads, to compare with
  // what AddRegister folded.
  E.Count = Count;
  return E;
}

TraceEntry TraceEntry::NvmeEntry(std::string Name, NvmeCommand Command, uint64_t Status) {
  TraceEntry E;
  E.Kind = TraceKind::Nvme;
  E.Name = std::move(Name);
  E.Nvme = std::move(Command);
  E.Status = Status;
  return E;
}

TraceEntry TraceEntry::SidebandEntry(std::string Role, SidebandMessage Message) {
  TraceEntry E;
  E.Kind = TraceKind::Sideband;
  E.Name = std::move(Role);
  // Register stays empty here, and Render adds " to NAME" once it has been filled in.
  E.Sideband = Message;
  return E;
}

TraceEntry TraceEntry::NoteEntry(std::string Name, std::string Detail) {
  TraceEntry E;
  E.Kind = TraceKind::Note;
  E.Name = std::move(Name);
  E.Detail = std::move(Detail);
  return E;
}

// Appends the entry as it is: an equal register read added this way is not folded into the last
// one.
void Trace::Add(TraceEntry Entry) { Entries_.push_back(std::move(Entry)); }

// A polling loop repeats its read up to 0xFFFFFFF times, so a repeated read
// takes no stack frame (which the sanitizer build would poison and unpoison on
// every read): the new entry is made out of line, and the last entry is
// reached through data() rather than through iterators (empty() and back()
// make iterator temporaries).
bool Trace::AddRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value) {
  // Writes are not folded, so two equal writes in a row stay two entries. The size check also
  // keeps Size - 1 below from wrapping around on an empty trace.
  if (!Write && Entries_.size() != 0) {  // NOLINT(readability-container-size-empty): no iterators
    // NOLINTNEXTLINE(readability-simplify-subscript-expr): no iterators
    TraceEntry& Last = Entries_.data()[Entries_.size() - 1];
    // Reads of one register that return 0, 0, 0, 1 become an entry with count 3 and a second with
    // count 1, so the change of value stays visible.
    if (Last.Kind == TraceKind::Register && !Last.Write && Last.Address == Address && Last.Width == Width &&
        Last.Value == Value) {
      ++Last.Count;
      // False tells the caller that there is no new entry to name; the name given to the first
      // read of the run stands for the whole run.
      return false;
    }
  }
  AddNewRegister(Address, Width, Write, Value);
  return true;
}

void Trace::AddNewRegister(uint64_t Address, uint8_t Width, bool Write, uint32_t Value) {
  Entries_.push_back(TraceEntry::RegisterAccess(Address, Width, Write, Value));
}

void Trace::AddService(std::string Name, std::vector<std::string> Arguments, std::string Result, uint64_t Status) {
  Entries_.push_back(TraceEntry::ServiceCall(std::move(Name), std::move(Arguments), std::move(Result), Status));
}

void Trace::AddNote(std::string Name, std::string Detail) {
  Entries_.push_back(TraceEntry::NoteEntry(std::move(Name), std::move(Detail)));
}

// Returns copies in trace order, so the result stays valid after Clear or further Add calls.
std::vector<TraceEntry> Trace::OfKind(TraceKind Kind) const {
  std::vector<TraceEntry> Out;
  for (const TraceEntry& Entry : Entries_)
    if (Entry.Kind == Kind) Out.push_back(Entry);
  return Out;
}

std::string Hex(uint64_t Value, int Digits) {
  // Room for "0x", the 16 digits of a full 64-bit value and the terminator, with space left for
  // wider padding.
  char Text[32];
  // Digits is a minimum, not a limit: Hex(0x1F, 4) is "0x001F", Hex(0x1F) is "0x1F" and
  // Hex(0x12345, 4) keeps its five digits.
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string StatusName(uint64_t Status) {
  // clang-format off
  static const char* const Warnings[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                         "Warning Write Failure", "Warning Buffer Too Small",
                                         "Warning Stale Data"};
  // clang-format on
  // clang-format off
  static const char* const Errors[] = {
      nullptr, "Load Error", "Invalid Parameter", "Unsupported", "Bad Buffer Size", "Buffer Too Small",
      "Not Ready", "Device Error", "Write Protected", "Out of Resources", "Volume Corrupt", "Volume Full",
      "No Media", "Media changed", "Not Found", "Access Denied", "No Response", "No mapping", "Time out",
      "Not started", "Already started", "Aborted", "ICMP Error", "TFTP Error", "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error", "End of Media", "Reserved (29)",
      "Reserved (30)", "End of File", "Invalid Language", "Compromised Data"};
  // clang-format on
  const uint64_t Top = 0x8000000000000000ULL;
  // The bound matches the six entries of Warnings; an entry added there needs a larger bound here.
  if (Status <= 5) return Warnings[Status];
  // The top bit marks an error and the rest is the index: 0x800000000000000E gives 14, "Not
  // Found". Index 0 is excluded because its entry is null, from which no string may be built.
  if ((Status & Top) && (Status & ~Top) >= 1 && (Status & ~Top) <= 33) return Errors[Status & ~Top];
  return Hex(Status);
}

namespace {

std::string ServiceDetail(const TraceEntry& E) {
  std::string Out;
  for (size_t i = 0; i < E.Arguments.size(); ++i) Out += (i ? ", " : "") + E.Arguments[i];
  // The arrow appears only with a result, as in "handle#2, PciIo -> needs 16".
  if (!E.Result.empty()) Out += " -> " + E.Result;
  return Out;
}

std::string NvmeDetail(const NvmeCommand& C) {
  std::string Out = C.Drive + " opcode " + Hex(C.Opcode, 2) + " cdw10 " + Hex(C.Cdw10, 8) + " cdw11 " + Hex(C.Cdw11, 8);
  // Without a completion Dw0 to Dw3 still hold their zero defaults, which would print like a
  // successful completion.
  if (!C.Completed) return Out + " -> no completion";
  // The status is shown raw and decoded: a dw3 of 0x00040000 gives "sct 0 sc 0x02", since the code
  // starts at bit 17.
  return Out + " -> dw0 " + Hex(C.Dw0, 8) + " dw3 " + Hex(C.Dw3, 8) + " (sct " + std::to_string(C.StatusCodeType()) +
         " sc " + Hex(C.StatusCode(), 2) + ")";
}

std::string SidebandDetail(const SidebandMessage& M) {
  return "port " + Hex(M.Port, 2) + " offset " + Hex(M.Offset, 4) + " opcode " + Hex(M.Opcode, 2) + " data " +
         Hex(M.Data, 8) + " response " + std::to_string(M.Response);
}

}  // namespace

std::string TraceDetail(const TraceEntry& E) {
  switch (E.Kind) {
    case TraceKind::Service: return ServiceDetail(E);
    case TraceKind::Nvme: return NvmeDetail(E.Nvme);
    case TraceKind::Sideband: return SidebandDetail(E.Sideband);
    case TraceKind::Note: return E.Detail;
    // A register access has no detail text; Render lays out its whole line itself.
    case TraceKind::Register: break;
  }
  return {};
}

// Where a register line's name starts: after the longest access with a
// count below 100.
constexpr int RegisterNameColumn = 35;

namespace {

// A line's word in its column: six wide, the longest word and a blank.
std::string Column(TraceKind Kind) {
  std::string Word = TraceLinePrefix(Kind);
  // Pads "--" to six characters. It would also cut a longer word, and a word of six would touch
  // the name, so prefixes must stay at five characters or fewer.
  Word.resize(6, ' ');
  return Word;
}

}  // namespace

std::string Trace::Render(const TraceEntry& Entry) {
  char Line[160];
  switch (Entry.Kind) {
    case TraceKind::Register: {
      // Width / 4 is the number of hex digits: 4 for 16 bits, 8 for 32. The temporary strings
      // behind the c_str() pointers live until the end of this full expression, so they outlast
      // the call.
      const int Length =
          std::snprintf(Line, sizeof Line, "%-6s%s%-2u %s %s%s", TraceLinePrefix(Entry.Kind), Entry.Write ? "W" : "R",
                        Entry.Width, Hex(Entry.Address, 8).c_str(), Hex(Entry.Value, Entry.Width / 4).c_str(),
                        Entry.Count > 1 ? (" x" + std::to_string(Entry.Count)).c_str() : "");
      // The register's name in a column of its own.
      if (Entry.Register.empty()) return Line;
      // A 16-bit access without a count takes 27 characters, so 8 blanks follow. A line already at
      // or past the column gets one blank, which keeps the name apart from the access.
      return std::string(Line) + std::string(Length < RegisterNameColumn ? RegisterNameColumn - Length : 1, ' ') +
             Entry.Register;
    }
    case TraceKind::Service:
      return Column(Entry.Kind) + Entry.Name + "(" + TraceDetail(Entry) + ") = " + StatusName(Entry.Status);
    case TraceKind::Nvme:
      return Column(Entry.Kind) + Entry.Name + " " + TraceDetail(Entry) + " = " + StatusName(Entry.Status);
    case TraceKind::Sideband:
      return Column(Entry.Kind) + Entry.Name + " " + TraceDetail(Entry) +
             (Entry.Register.empty() ? "" : " to " + Entry.Register);
    case TraceKind::Note: return Column(Entry.Kind) + Entry.Name + (Entry.Detail.empty() ? "" : " " + Entry.Detail);
  }
  return {};
}

// Every line ends in a line feed, the last one included; an empty trace gives an empty string.
std::string Trace::Render() const {
  std::string Out;
  for (const TraceEntry& Entry : Entries_) Out += Render(Entry) + "\n";
  return Out;
}

nlohmann::json TraceEntryJson(const TraceEntry& E) {
  nlohmann::json J;
  J["kind"] = TraceKindName(E.Kind);
  switch (E.Kind) {
    case TraceKind::Register:
      // Addresses and values go out as hex strings of fixed width, while width and count stay
      // numbers.
      J["address"] = Hex(E.Address, 8);
      J["width"] = E.Width;
      J["access"] = E.Write ? "write" : "read";
      J["value"] = Hex(E.Value, E.Width / 4);
      J["count"] = E.Count;
      J["register"] = E.Register;
      break;
    case TraceKind::Service:
      J["name"] = E.Name;
      J["detail"] = TraceDetail(E);
      J["arguments"] = E.Arguments;
      J["result"] = E.Result;
      J["status"] = StatusName(E.Status);
      break;
    case TraceKind::Nvme: {
      const NvmeCommand& C = E.Nvme;
      J["name"] = E.Name;
      J["detail"] = TraceDetail(E);
      J["status"] = StatusName(E.Status);
      J["drive"] = C.Drive;
      J["cdw0"] = Hex(C.Cdw0(), 8);
      J["flags"] = Hex(C.Flags, 2);
      J["nsid"] = Hex(C.Nsid, 8);
      const std::pair<const char*, uint32_t> Dwords[] = {{"cdw2", C.Cdw2},   {"cdw3", C.Cdw3},   {"cdw10", C.Cdw10},
                                                         {"cdw11", C.Cdw11}, {"cdw12", C.Cdw12}, {"cdw13", C.Cdw13},
                                                         {"cdw14", C.Cdw14}, {"cdw15", C.Cdw15}};
      for (auto [Key, Value] : Dwords) J[Key] = Hex(Value, 8);
      J["completed"] = C.Completed;
      // The completion members are left out when the drive wrote none, so that a reader cannot
      // take default zeros for a real completion.
      if (C.Completed) {
        const std::pair<const char*, uint32_t> Completion[] = {
            {"dw0", C.Dw0}, {"dw1", C.Dw1}, {"dw2", C.Dw2}, {"dw3", C.Dw3}};
        for (auto [Key, Value] : Completion) J[Key] = Hex(Value, 8);
      }
      break;
    }
    case TraceKind::Sideband: {
      const SidebandMessage& M = E.Sideband;
      J["name"] = E.Name;
      J["detail"] = TraceDetail(E);
      J["port"] = Hex(M.Port, 2);
      J["offset"] = Hex(M.Offset, 4);
      J["opcode"] = Hex(M.Opcode, 2);
      J["data"] = Hex(M.Data, 8);
      // Stays a number, with 4 for a message that has not completed.
      J["response"] = M.Response;
      J["executed"] = M.Executed;
      J["register"] = E.Register;
      break;
    }
    case TraceKind::Note:
      J["name"] = E.Name;
      J["detail"] = E.Detail;
      break;
  }
  J["text"] = Trace::Render(E);
  return J;
}

std::ostream& operator<<(std::ostream& Out, const TraceEntry& Entry) { return Out << Trace::Render(Entry); }

}  // namespace sim
