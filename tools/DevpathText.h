// SPDX-License-Identifier: Apache-2.0
// Host-side helpers of devpath-text: hex input, EFI_LOAD_OPTION and efivarfs
// parsing, and the conversion of device paths with the driver's own code.
// Conversions need the driver's pool: a HostPool (devpath/host/HostPool.h)
// must be alive while they run, or a bound sim::Firmware where a test wants
// the simulated pool's leak and overrun checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  // The partition of every hard drive node with a GPT or MBR signature, as
  // Linux names it under /dev/disk/by-partuuid: the GPT partition GUID in
  // lower case, or for MBR the disk signature and partition number
  // ("1234abcd-01").
  std::vector<std::string> PartitionUuids;
  // The path's bytes up to its End Entire node (included) or, for an
  // incomplete path, up to the fault, for what needs them after the
  // conversion (devpathparse::FindAmbiguity, the node listing).
  std::vector<uint8_t> Bytes;
  size_t BaseOffset = 0;  // the offset of Bytes[0] in the input
};

// One node of a path as the node listing shows it.
struct NodeEntry {
  size_t Offset = 0;  // from the path's first byte
  uint8_t Type = 0;
  uint8_t SubType = 0;
  size_t Length = 0;
  // The node's own text; "," for an End This Instance node, empty for the
  // End Entire node.
  std::u16string Text;
  // Shorter than the fixed fields of its kind (shown in the generic form,
  // and no field decoded).
  bool Short = false;
};

// The nodes of Size bytes of path, its End Entire node included, up to the
// first node that does not fit in them. Each node is converted on its own.
std::vector<NodeEntry> ListNodes(const uint8_t* Data, size_t Size);

// Hex digits, two per byte. Between bytes blanks (spaces, tabs, line ends),
// ':' and ',' are allowed, and a byte may carry a 0x prefix ("0x7f 0xff").
// Returns nothing and sets *Error for anything else, naming the character
// (counted from 1) and what was expected there.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view Text, std::string* Error);
// The same into Result (its old contents replaced, its capacity kept, so that
// a caller reading many texts allocates once); false on a fault.
bool ParseHexInto(std::string_view Text, std::vector<uint8_t>& Result, std::string* Error);

// Lower-case hex of bytes, no separators.
std::string HexBytes(const uint8_t* Data, size_t Size);

// Converts the device path at Data (Size bytes). BaseOffset is added to every
// reported offset. Also reports nodes shorter than the fields of their kind
// (printed in the generic form): the first MaxShortNodeProblems each, then
// one problem that counts the rest.
PathResult ConvertPath(const uint8_t* Data, size_t Size, size_t BaseOffset);
// The same into R, which is reset first; its buffers keep their capacity.
void ConvertPathInto(const uint8_t* Data, size_t Size, size_t BaseOffset, PathResult& R);
inline constexpr size_t MaxShortNodeProblems = 16;

// One path that must fill the input exactly: bytes after its End node are
// reported.
PathResult ConvertSinglePath(const std::vector<uint8_t>& Data);
void ConvertSinglePathInto(const std::vector<uint8_t>& Data, PathResult& R);
// ConvertSinglePathInto for a text that is only written out: Use is given
// the text where the conversion left it (empty when it failed), once R's
// problems are all known, and R.Text and R.Bytes stay empty. A long path's
// text is then never copied.
using TextUse = std::function<void(std::u16string_view)>;
void ConvertSinglePathWith(const std::vector<uint8_t>& Data, PathResult& R, const TextUse& Use);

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
inline constexpr uint32_t LoadOptionCategoryMask = 0x00001F00;
inline constexpr uint32_t LoadOptionCategoryBoot = 0x00000000;
inline constexpr uint32_t LoadOptionCategoryApp = 0x00000100;

// The attribute words of a load option: "active", "force-reconnect",
// "hidden", then "category boot", "category app" or "category 0xNN".
std::vector<std::string> AttributeWords(uint32_t Attributes);

// Optional data as a person would read it: text when it is a plausible
// string, otherwise nothing (shown in hex). ASCII: every byte printable
// (tab, line feed and carriage return allowed), ending in at most one zero.
// UTF-16: an even size, every character printable (no control character, no
// unpaired surrogate, no noncharacter U+FFFE/U+FFFF), at least half of them
// ASCII, ending in at most one zero character. ASCII is tried first, since an
// ASCII string of even size also reads as (CJK) UTF-16.
struct DataText {
  enum class Encoding { None, Ascii, Utf16 } Kind = Encoding::None;
  std::u16string Text;  // without the terminating zero
};
DataText OptionalDataText(const std::vector<uint8_t>& Data);

// The block device that <Root>/dev/disk/by-partuuid/<Uuid> names, as a path
// below Root ("/dev/nvme0n1p1"), or nothing when there is no such entry.
std::optional<std::string> ResolvePartition(const std::string& Root, const std::string& Uuid);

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

// The kinds of load option variable (UEFI 2.10 section 3.1), in the order
// of the listing, each with its order variable (PlatformRecovery#### has
// none: they are tried in numerical order).
enum class OptionKind { Boot, Driver, SysPrep, PlatformRecovery };
inline constexpr size_t OptionKinds = 4;
struct OptionKindInfo {
  const char* Prefix;     // "Boot": the variables are Boot0000 to BootFFFF
  const char* OrderName;  // "BootOrder", or null
  const char* Section;    // "boot": the name of --only and of the JSON section
};
const OptionKindInfo& KindInfo(OptionKind Kind);

// "Boot0001" and the like.
std::string OptionName(OptionKind Kind, unsigned Number);

// One load option variable of an efivars folder.
struct OptionEntry {
  OptionKind Kind = OptionKind::Boot;
  unsigned Number = 0;
  std::string FileName;
  std::string ReadError;  // not empty when the file could not be read
  uint32_t VariableAttributes = 0;
  LoadOption Option;
  // Where its order variable names it, counted from 1; 0 when it does not.
  size_t OrderPosition = 0;
  bool Malformed() const { return !ReadError.empty() || Option.Malformed(); }
};

// Something in an efivars folder that is not malformed but is worth saying:
// an order naming a missing entry, an entry no order names, a name that is
// no UEFI name. Kind is the section it belongs to, if any.
struct Warning {
  std::string FileName;  // the file concerned, or empty
  std::string What;
  std::optional<OptionKind> Kind;
};

struct OptionSection {
  std::optional<std::vector<unsigned>> Order;  // the order variable, when there is one
  std::string OrderFile;
  // By number, then file name: two files of one variable (their GUIDs
  // differing in case only) are both listed.
  std::vector<OptionEntry> Entries;
};

struct EfivarsReport {
  std::optional<unsigned> BootCurrent;
  std::optional<unsigned> BootNext;
  std::optional<unsigned> Timeout;  // seconds; 0xFFFF waits for a key
  OptionSection Sections[OptionKinds];
  // Problems of the variables that are not load options (BootCurrent,
  // BootNext, Timeout, the orders), with the file they were found in.
  std::vector<std::pair<std::string, Problem>> Problems;
  std::vector<Warning> Warnings;
  const OptionSection& Section(OptionKind Kind) const { return Sections[size_t(Kind)]; }
};

// Reads BootCurrent, BootNext, Timeout, BootOrder, DriverOrder, SysPrepOrder
// and every Boot####, Driver####, SysPrep#### and PlatformRecovery#### of the
// global variable GUID in Dir (names with upper-case hex digits only, as UEFI
// writes them), and works out the order positions and the warnings. Only
// regular files are read: a symbolic link is not followed but named in a
// warning of its section. A file that cannot be read is reported with its
// entry and the rest still read.
// Returns nothing and sets *Error when Dir itself cannot be listed.
//
// What one folder costs is bounded, as its listing and JSON grow with it: an
// order variable is read for its first MaxOrderEntries entries (the rest is
// a problem of the variable), and load options in name order up to
// MaxEfivarsOptions variables or MaxEfivarsOptionBytes of them read; the
// first one past either is a problem naming the limit, and neither it nor
// any after it is read. A firmware's variable store holds 64 to 256 KiB and
// a boot order a few dozen entries; the limits keep a listing within 256 MiB
// of memory in --json whatever the files hold (the folder's names, listed
// first, cost about 100 bytes each).
std::optional<EfivarsReport> ReadEfivars(const std::string& Dir, std::string* Error);
inline constexpr size_t MaxOrderEntries = 4096;
inline constexpr size_t MaxEfivarsOptions = 4096;
inline constexpr size_t MaxEfivarsOptionBytes = size_t(1) << 20;

// The most ReadFile takes from one file. Device paths and load options are
// far smaller (a load option's path list is at most 64 KiB); the cap keeps
// endless inputs such as /dev/zero from exhausting memory.
inline constexpr size_t MaxInputBytes = size_t(1) << 20;

// Reads a whole file of at most MaxInputBytes; "-" reads standard input.
// Refuses a directory, and with RegularOnly anything but a regular file
// (without waiting for a FIFO's writer, and without following a symbolic
// link). Nothing on failure, with *Error set
// to why (the file name is not part of it).
std::optional<std::vector<uint8_t>> ReadFile(const std::string& Path, std::string* Error, bool RegularOnly = false);

// The bytes of an EFI_LOAD_OPTION: Attributes, the file path list length,
// the description (UTF-16, terminated), the device paths one after the other
// and the optional data. Returns nothing, with *Error set, when the paths
// do not fit the 16-bit list length or the description holds a zero
// character.
std::optional<std::vector<uint8_t>> BuildLoadOption(uint32_t Attributes, const std::u16string& Description,
                                                    const std::vector<std::vector<uint8_t>>& Paths,
                                                    const std::vector<uint8_t>& OptionalData, std::string* Error);

}  // namespace devpathtext
