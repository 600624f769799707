// Host-side helpers of devpath-text: hex input, EFI_LOAD_OPTION and efivarfs
// parsing, and the conversion of device paths with the driver's own code.
// Conversions need the driver's pool: a HostPool (tools/HostPool.h) must be
// alive while they run, or a bound sim::Firmware where a test wants the
// simulated pool's leak and overrun checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/Escape.h"

namespace devpathtext {

// Something malformed, at a byte offset of the input it was found in, or
// (AtOffset false) a file that could not be read at all.
struct Problem {
  size_t Offset;
  std::string What;
  bool AtOffset = true;
};

// The text of one device path and what was wrong with it.
struct PathResult {
  std::u16string Text;            // the text of the nodes before a fault
  std::vector<Problem> Problems;  // offsets relative to the input's start
  size_t Size = 0;                // bytes the path took, End node included (or up to the fault)
  bool Complete = false;          // reached its End Entire node
};

// Hex digits, two per byte; blanks (spaces, tabs, newlines) are allowed
// between bytes. Returns nothing and sets *Error for anything else.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& Text, std::string* Error);

// Lower-case hex of bytes, no separators.
std::string HexBytes(const uint8_t* Data, size_t Size);

// Converts the device path at Data (Size bytes). BaseOffset is added to every
// reported offset. Also reports nodes shorter than the fields of their kind
// (printed in the generic form).
PathResult ConvertPath(const uint8_t* Data, size_t Size, size_t BaseOffset);

// One path that must fill the input exactly: bytes after its End node are
// reported.
PathResult ConvertSinglePath(const std::vector<uint8_t>& Data);

// An EFI_LOAD_OPTION (UEFI 2.10 section 3.1.3).
struct LoadOption {
  uint32_t Attributes = 0;
  std::u16string Description;
  std::vector<PathResult> Paths;
  std::vector<uint8_t> OptionalData;
  std::vector<Problem> Problems;  // of the option itself; path problems are in Paths
  bool Malformed() const;
};

inline constexpr uint32_t LoadOptionActive = 0x00000001;
inline constexpr uint32_t LoadOptionForceReconnect = 0x00000002;
inline constexpr uint32_t LoadOptionHidden = 0x00000008;

// Parses a load option from Size bytes; offsets are reported from
// BaseOffset on.
LoadOption ParseLoadOption(const uint8_t* Data, size_t Size, size_t BaseOffset);

// Whether a file name has the efivarfs shape Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
bool IsEfivarfsName(const std::string& FileName);
// The variable name part of an efivarfs file name, and its GUID in lower case.
std::string EfivarfsVariable(const std::string& FileName);
std::string EfivarfsGuid(const std::string& FileName);

// Reads a load option file: a bare EFI_LOAD_OPTION, or an efivarfs file with
// its 4-byte attribute prefix (recognised by the file name, or, failing that,
// by which reading parses cleanly). *PrefixBytes is 4 or 0.
LoadOption ReadLoadOption(const std::vector<uint8_t>& File, const std::string& FileName, size_t* PrefixBytes);

// The EFI global variable GUID, under which Boot#### live.
inline constexpr const char* GlobalVariableGuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// One Boot#### entry of an efivars folder.
struct BootEntry {
  unsigned Number = 0;
  std::string FileName;
  LoadOption Option;
};

// Something in an efivars folder that is not malformed but is worth saying,
// with the file it concerns.
struct Warning {
  std::string FileName;
  std::string What;
};

struct EfivarsReport {
  std::optional<unsigned> BootCurrent;
  std::vector<unsigned> BootOrder;
  // By number, then file name: two files of one variable (their GUIDs
  // differing in case only) are both listed.
  std::vector<BootEntry> Entries;
  // Files that could not be read, and problems of BootCurrent and BootOrder,
  // with the file they were found in.
  std::vector<std::pair<std::string, Problem>> Problems;
  std::vector<Warning> Warnings;
};

// Reads BootCurrent, BootOrder and every Boot#### of the global variable
// GUID in Dir (names with upper-case hex digits only, as UEFI writes them).
// A file that cannot be read is reported and the rest still read. Returns
// nothing and sets *Error when Dir itself cannot be listed.
std::optional<EfivarsReport> ReadEfivars(const std::string& Dir, std::string* Error);

// The most ReadFile takes from one file. Device paths and load options are
// far smaller (a load option's path list is at most 64 KiB); the cap keeps
// endless inputs such as /dev/zero from exhausting memory.
inline constexpr size_t MaxInputBytes = size_t(1) << 20;

// Reads a whole file of at most MaxInputBytes. Refuses a directory, and with
// RegularOnly anything but a regular file (without waiting for a FIFO's
// writer). Nothing on failure, with *Error set to why (the file name is not
// part of it).
std::optional<std::vector<uint8_t>> ReadFile(const std::string& Path, std::string* Error, bool RegularOnly = false);

}  // namespace devpathtext
