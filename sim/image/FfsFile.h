// SPDX-License-Identifier: Apache-2.0
// Reads a PI 1.8 firmware file (FFS) holding a DXE driver, as the build's
// PortPolicy.ffs is written, and checks it the way a firmware volume's
// dispatcher would before trusting it: the 24-byte header (its checksum, the
// file checksum under the FFS_ATTRIB_CHECKSUM rules, the size against the
// bytes present, the type, the state), then every section (4-byte aligned,
// inside the file, of a known kind), exactly one PE32 section whose image
// starts on an 8-byte boundary, at most one of each of the dependency,
// user-interface and version sections, and a dependency expression that
// evaluates (PUSH/AND/OR/NOT/TRUE/FALSE ... END). Large files (extended
// headers) and encapsulating sections are not accepted.
//
// Host-only. Errors are ImageError (sim/image/PeLoader.h) naming the file, the
// byte offset and the field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/image/PeLoader.h"

namespace sim {

inline constexpr uint8_t FfsFileTypeDriver = 0x07;  // EFI_FV_FILETYPE_DRIVER
inline constexpr uint8_t FfsAttribChecksum = 0x40;  // FFS_ATTRIB_CHECKSUM
inline constexpr uint8_t FfsSectionPe32 = 0x10;
inline constexpr uint8_t FfsSectionDxeDepex = 0x13;
inline constexpr uint8_t FfsSectionVersion = 0x14;
inline constexpr uint8_t FfsSectionUserInterface = 0x15;

struct FfsSection {
  uint8_t Type = 0;
  uint32_t Offset = 0;  // of the section header, from the start of the file
  uint32_t Size = 0;    // header included
};

// One step of a dependency expression: "PUSH 1E5668E2-...", "AND", "END".
struct DepexOp {
  uint8_t Opcode = 0;
  EFI_GUID Guid{};  // for PUSH, BEFORE and AFTER
};

struct FfsFile {
  EFI_GUID Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t State = 0;
  uint32_t Size = 0;
  std::vector<FfsSection> Sections;  // in file order
  std::vector<uint8_t> Pe32;         // the image
  uint32_t Pe32Offset = 0;           // of the image data in the file
  std::vector<DepexOp> Depex;        // empty without a dependency section
  std::u16string UserInterface;      // without its terminator
  bool HasVersion = false;
  uint16_t BuildNumber = 0;
  std::u16string Version;
};

// Checks Bytes as a DXE driver's FFS file; Name is used in messages.
FfsFile ReadFfsFile(const std::vector<uint8_t>& Bytes, const std::string& Name);

// "PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881", "AND", ...
std::string DepexOpText(const DepexOp& Op);

// The driver image at Path, a PE32+ image (PortPolicy.efi) or an FFS file
// holding one (PortPolicy.ffs), loaded for running. A file that does not
// start with the PE "MZ" is read as an FFS file; its PE32 section is loaded
// under the name "Path (PE32 section)". Rules: as LoadPeImage takes them.
LoadedImage LoadDriverImage(const std::string& Path, ImageRules Rules = ImageRules::Strict);

}  // namespace sim
