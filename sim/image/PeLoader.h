// SPDX-License-Identifier: Apache-2.0
// Loads a PE32+ EFI boot service driver image (PortPolicy.efi) into the
// simulator process so that the very binary we ship runs against the
// simulated firmware: sections mapped at page granularity, base relocations
// applied for wherever the mapping lands, each section given the protection
// its characteristics ask for. Nothing is resolved: an image that imports
// anything is refused, as is any image this loader could not run faithfully
// or that a firmware loader with memory protection would refuse (wrong
// machine or subsystem, not marked NX-compatible, sections aligned below a
// page, a section both writable and executable, an entry point outside the
// executable sections, relocation types other than DIR64 or targets outside
// the image, headers or sections outside the file). Each refusal for one of
// those loader rules names it: "... (loader rule: NX-compatible)".
//
// Lenient rules load an image that breaks a loader rule this loader can
// still run it under (the subsystem, the NX-compatible flag, the section
// alignment the header declares, a section both writable and executable,
// which is mapped so), each broken rule named in RuleWarnings(). The machine,
// an entry point outside the executable sections and relocations it cannot
// apply stay refused: the image could not run here at all.
//
// Host-only. The image's code uses the Microsoft x64 convention throughout;
// its entry point is called through an EFIAPI function pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/image/ImageSymbols.h"

namespace sim {

// Why an image could not be loaded, or could not be found where asked.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an image that breaks a loader rule is treated.
enum class ImageRules {
  Strict,   // refused, the rule named (what a firmware loader with memory protection does)
  Lenient,  // loaded when it can run here, each broken rule named in RuleWarnings()
};

struct LoadedSection {
  std::string Name;
  uint32_t Rva = 0;
  uint32_t VirtualSize = 0;
  uint32_t Characteristics = 0;
  // PROT_READ / PROT_WRITE / PROT_EXEC bits as mapped.
  int Protection = 0;
};

class LoadedImage {
 public:
  LoadedImage() = default;
  ~LoadedImage();
  LoadedImage(LoadedImage&& Other) noexcept;
  LoadedImage& operator=(LoadedImage&& Other) noexcept;
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  bool Loaded() const { return Base_ != nullptr; }
  // The file name the image was loaded from (for messages).
  const std::string& Name() const { return Name_; }
  uint8_t* Base() const { return Base_; }
  size_t Size() const { return Size_; }
  uint64_t PreferredBase() const { return PreferredBase_; }
  uint16_t Subsystem() const { return Subsystem_; }
  const std::vector<LoadedSection>& Sections() const { return Sections_; }
  // DIR64 fixups applied at load.
  size_t RelocationsApplied() const { return RelocationsApplied_; }
  // The loader rules the image breaks, one message each ("NAME: ... (loader
  // rule: RULE)"), in the order checked; empty for an image loaded under
  // strict rules.
  const std::vector<std::string>& RuleWarnings() const { return RuleWarnings_; }

  // The address of RVA in the mapping; ImageError when outside the image.
  void* AtRva(uint64_t Rva) const;
  // The RVA of a host address inside the image, or -1.
  int64_t RvaOf(const void* Address) const;

  // The image's entry point as the firmware calls it.
  EFI_STATUS(EFIAPI* Entry() const)(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return Entry_; }
  // Calls the entry point with the UEFI calling convention.
  EFI_STATUS CallEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) const;

  // The address of a public symbol given by its (mangled) name in the
  // linker's /MAP file written beside the image; ImageError when the map has
  // no such symbol. The image carries no symbol table of its own.
  void* SymbolFromMap(const std::string& MapPath, const std::string& Symbol) const;

  // Names for places in the image, for messages (the map beside it); empty
  // until set.
  const ImageSymbols& Symbols() const { return Symbols_; }
  void SetSymbols(ImageSymbols Symbols) { Symbols_ = std::move(Symbols); }

  // The loaded image whose mapping holds Address, or null. Used by the MMIO
  // trap to name the instruction that faulted.
  static const LoadedImage* Containing(const void* Address);

 private:
  friend LoadedImage LoadPeImage(const std::vector<uint8_t>& File, const std::string& Name, ImageRules Rules);
  void Release();

  std::string Name_;
  uint8_t* Base_ = nullptr;
  size_t Size_ = 0;
  uint64_t PreferredBase_ = 0;
  uint16_t Subsystem_ = 0;
  std::vector<LoadedSection> Sections_;
  size_t RelocationsApplied_ = 0;
  std::vector<std::string> RuleWarnings_;
  ImageSymbols Symbols_;
  EFI_STATUS(EFIAPI* Entry_)(EFI_HANDLE, EFI_SYSTEM_TABLE*) = nullptr;
};

// Reads and loads the image at Path; ImageError on any refusal, with a
// message that names the file and the reason.
LoadedImage LoadPeImage(const std::string& Path, ImageRules Rules = ImageRules::Strict);
// Loads an image held in memory; Name is used in messages.
LoadedImage LoadPeImage(const std::vector<uint8_t>& File, const std::string& Name,
                        ImageRules Rules = ImageRules::Strict);

}  // namespace sim
