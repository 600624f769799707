// Host-side helpers of devpath-text: hex input, EFI_LOAD_OPTION and efivarfs
// parsing, and the conversion of device paths with the driver's own code.
// Conversions need the driver's pool, so a sim::Firmware must be bound
// (sim::Firmware::Bind) while they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devpathtext {

// Something malformed, at a byte offset of the input it was found in.
struct Problem {
  size_t Offset;
  std::string What;
};

// The text of one device path and what was wrong with it.
struct PathResult {
  std::string Text;               // UTF-8; the text of the nodes before a fault
  std::vector<Problem> Problems;  // offsets relative to the input's start
  size_t Size = 0;                // bytes the path took, End node included (or up to the fault)
  bool Complete = false;          // reached its End Entire node
};

// Hex digits, two per byte; blanks (spaces, tabs, newlines) are allowed
// between bytes. Returns nothing and sets *Error for anything else.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& Text, std::string* Error);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* Text, size_t Count);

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
  std::string Description;  // UTF-8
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

struct EfivarsReport {
  std::optional<unsigned> BootCurrent;
  std::vector<unsigned> BootOrder;
  std::vector<BootEntry> Entries;  // by number
  // Problems of BootCurrent and BootOrder, with the file they were found in.
  std::vector<std::pair<std::string, Problem>> Problems;
};

// Reads BootCurrent, BootOrder and every Boot#### of the global variable
// GUID in Dir. Returns nothing and sets *Error when Dir cannot be read.
std::optional<EfivarsReport> ReadEfivars(const std::string& Dir, std::string* Error);

// Reads a whole file; nothing on failure (with *Error set).
std::optional<std::vector<uint8_t>> ReadFile(const std::string& Path, std::string* Error);

}  // namespace devpathtext
