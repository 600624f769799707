// SPDX-License-Identifier: Apache-2.0
#include "sim/image/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>

#include "sim/InputFile.h"
#include "sim/trace/Trace.h"

namespace sim {

namespace {

// PE/COFF constants (the Microsoft PE/COFF format).
constexpr uint16_t DosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t PeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t OptionalMagicPe32Plus = 0x20B;
constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
// A firmware loader with memory protection maps data non-executable and
// runs only images that declare they cope with that.
constexpr uint16_t DllNxCompatible = 0x0100;
constexpr uint32_t ScnMemExecute = 0x20000000;
constexpr uint32_t ScnMemRead = 0x40000000;
constexpr uint32_t ScnMemWrite = 0x80000000;
constexpr unsigned DirectoryImport = 1;
constexpr unsigned DirectoryBaseRelocation = 5;
constexpr unsigned DirectoryDelayImport = 13;
constexpr uint16_t RelocationAbsolute = 0;
constexpr uint16_t RelocationDir64 = 10;

// Offsets in the PE32+ optional header.
constexpr size_t OptEntryPoint = 16;
constexpr size_t OptImageBase = 24;
constexpr size_t OptSectionAlignment = 32;
constexpr size_t OptSizeOfImage = 56;
constexpr size_t OptSizeOfHeaders = 60;
constexpr size_t OptSubsystem = 68;
constexpr size_t OptDllCharacteristics = 70;
constexpr size_t OptNumberOfRvaAndSizes = 108;
constexpr size_t OptDataDirectories = 112;
constexpr size_t CoffHeaderSize = 20;
constexpr size_t SectionHeaderSize = 40;

// A driver image is tens of KiB; anything this large is not one of ours and
// is refused before it is mapped.
constexpr uint64_t MaxImageSize = 64u << 20;

const size_t PageSize = size_t(sysconf(_SC_PAGESIZE));

uint64_t RoundUp(uint64_t Value, uint64_t To) { return (Value + To - 1) / To * To; }

// Bounds-checked little-endian reads of the file; every offset comes from
// the file itself, so none is trusted.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& Bytes, const std::string& Name) : Bytes_(Bytes), Name_(Name) {}
  [[noreturn]] void Fail(const std::string& Why) const { throw ImageError(Name_ + ": " + Why); }
  void Need(uint64_t Offset, uint64_t Size, const char* What) const {
    if (Offset > Bytes_.size() || Size > Bytes_.size() - Offset) Fail(std::string(What) + " lies outside the file");
  }
  template <typename T>
  T Get(uint64_t Offset, const char* What) const {
    Need(Offset, sizeof(T), What);
    T Value;
    std::memcpy(&Value, Bytes_.data() + Offset, sizeof(T));
    return Value;
  }

 private:
  const std::vector<uint8_t>& Bytes_;
  const std::string& Name_;
};

// Every live mapping, so that the MMIO trap can name a faulting instruction.
std::mutex LiveMutex;
std::vector<const LoadedImage*> Live;

void Track(const LoadedImage* Image) {
  std::lock_guard<std::mutex> Lock(LiveMutex);
  Live.push_back(Image);
}
void Untrack(const LoadedImage* Image) {
  std::lock_guard<std::mutex> Lock(LiveMutex);
  Live.erase(std::remove(Live.begin(), Live.end(), Image), Live.end());
}

// The loader rules, as refusals and warnings name them.
constexpr std::string_view RuleSubsystem = "subsystem EFI boot service driver";
constexpr std::string_view RuleMachine = "machine x64";
constexpr std::string_view RuleAlignment = "section alignment at least 4 KiB";
constexpr std::string_view RuleWriteXorExecute = "no section both writable and executable";
constexpr std::string_view RuleNx = "NX-compatible";
constexpr std::string_view RuleEntry = "entry point in an executable section";
constexpr std::string_view RuleRelocations = "relocations inside the image, of type DIR64";

// "WHY (loader rule: RULE)".
std::string RuleText(const std::string& Why, std::string_view Rule) {
  return Why + " (loader rule: " + std::string(Rule) + ")";
}

// A loader rule the image breaks that this loader could still run it
// under: refused under strict rules, a warning under lenient ones.
void BreaksRule(const Reader& R, ImageRules Rules, const std::string& Name, std::vector<std::string>* Warnings,
                const std::string& Why, std::string_view Rule) {
  if (Rules == ImageRules::Strict) R.Fail(RuleText(Why, Rule));
  Warnings->push_back(Name + ": " + RuleText(Why, Rule) + ", loaded under lenient image rules");
}

// A loader rule the image breaks that keeps it from running here at all:
// refused under either rules, the lenient ones told why.
[[noreturn]] void BreaksRuleItCannotRunWithout(const Reader& R, ImageRules Rules, const std::string& Why,
                                               std::string_view Rule, const char* Reason) {
  if (Rules == ImageRules::Strict) R.Fail(RuleText(Why, Rule));
  R.Fail(Why + " (loader rule: " + std::string(Rule) + "; refused under lenient image rules too: " + Reason + ")");
}

std::string SectionName(const uint8_t* Raw) {
  size_t N = 0;
  while (N < 8 && Raw[N] != 0) ++N;
  return std::string(reinterpret_cast<const char*>(Raw), N);
}

}  // namespace

LoadedImage::~LoadedImage() { Release(); }

LoadedImage::LoadedImage(LoadedImage&& Other) noexcept { *this = std::move(Other); }

LoadedImage& LoadedImage::operator=(LoadedImage&& Other) noexcept {
  if (this == &Other) return *this;
  Release();
  Name_ = std::move(Other.Name_);
  Base_ = Other.Base_;
  Size_ = Other.Size_;
  PreferredBase_ = Other.PreferredBase_;
  Subsystem_ = Other.Subsystem_;
  Sections_ = std::move(Other.Sections_);
  RelocationsApplied_ = Other.RelocationsApplied_;
  RuleWarnings_ = std::move(Other.RuleWarnings_);
  Symbols_ = std::move(Other.Symbols_);
  Entry_ = Other.Entry_;
  if (Base_ != nullptr) {
    Untrack(&Other);
    Track(this);
  }
  Other.Base_ = nullptr;
  Other.Size_ = 0;
  Other.Entry_ = nullptr;
  return *this;
}

void LoadedImage::Release() {
  if (Base_ == nullptr) return;
  Untrack(this);
  munmap(Base_, Size_);
  Base_ = nullptr;
  Size_ = 0;
  Entry_ = nullptr;
}

void* LoadedImage::AtRva(uint64_t Rva) const {
  if (Base_ == nullptr || Rva >= Size_) throw ImageError(Name_ + ": RVA " + Hex(Rva) + " is outside the image");
  return Base_ + Rva;
}

int64_t LoadedImage::RvaOf(const void* Address) const {
  auto A = reinterpret_cast<uintptr_t>(Address);
  auto B = reinterpret_cast<uintptr_t>(Base_);
  if (Base_ == nullptr || A < B || A - B >= Size_) return -1;
  return int64_t(A - B);
}

EFI_STATUS LoadedImage::CallEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) const {
  if (Entry_ == nullptr) throw ImageError("no image is loaded");
  return Entry_(ImageHandle, SystemTable);
}

void* LoadedImage::SymbolFromMap(const std::string& MapPath, const std::string& Symbol) const {
  std::ifstream In(MapPath);
  if (!In) throw ImageError(MapPath + ": cannot read the linker map");
  // lld-link's /MAP: "Preferred load address is <hex>", then one line per
  // public symbol: "<section>:<offset> <name> <Rva+Base> <object>".
  uint64_t MapBase = 0;
  bool HaveBase = false;
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Words(Line);
    std::vector<std::string> W{std::istream_iterator<std::string>(Words), std::istream_iterator<std::string>()};
    if (W.size() >= 5 && W[0] == "Preferred" && W[1] == "load") {
      MapBase = std::stoull(W.back(), nullptr, 16);
      HaveBase = true;
      continue;
    }
    if (HaveBase && W.size() >= 3 && W[1] == Symbol && W[0].find(':') != std::string::npos) {
      uint64_t Address = std::stoull(W[2], nullptr, 16);
      if (Address < MapBase) break;
      return AtRva(Address - MapBase);
    }
  }
  throw ImageError(MapPath + ": no symbol " + Symbol);
}

const LoadedImage* LoadedImage::Containing(const void* Address) {
  // Called from the trap's signal handler too; the lock is never held while
  // the driver runs, since loads happen before and after runs only.
  std::lock_guard<std::mutex> Lock(LiveMutex);
  for (const LoadedImage* Image : Live)
    if (Image->RvaOf(Address) >= 0) return Image;
  return nullptr;
}

LoadedImage LoadPeImage(const std::string& Path, ImageRules Rules) {
  std::string Why;
  const std::optional<std::string> Bytes = ReadInputFile(Path, MaxImageSize, &Why, InputKind::Regular);
  if (!Bytes) throw ImageError(Path + ": cannot open the image: " + Why);
  return LoadPeImage(std::vector<uint8_t>(Bytes->begin(), Bytes->end()), Path, Rules);
}

LoadedImage LoadPeImage(const std::vector<uint8_t>& File, const std::string& Name, ImageRules Rules) {
  Reader R(File, Name);
  if (R.Get<uint16_t>(0, "the DOS header") != DosMagic) R.Fail("not a PE image (no MZ header)");
  const uint64_t Pe = R.Get<uint32_t>(0x3C, "the DOS header");
  if (R.Get<uint32_t>(Pe, "the PE signature") != PeSignature) R.Fail("not a PE image (no PE signature)");
  const uint64_t Coff = Pe + 4;
  if (const uint16_t Machine = R.Get<uint16_t>(Coff, "the COFF header"); Machine != MachineAmd64)
    BreaksRuleItCannotRunWithout(R, Rules, "machine " + Hex(Machine) + ": not an x86-64 image", RuleMachine,
                                 "this loader runs x86-64 code only");
  const uint16_t SectionCount = R.Get<uint16_t>(Coff + 2, "the COFF header");
  const uint16_t OptionalSize = R.Get<uint16_t>(Coff + 16, "the COFF header");
  const uint64_t Opt = Coff + CoffHeaderSize;
  if (OptionalSize < OptDataDirectories) R.Fail("optional header too short for PE32+");
  R.Need(Opt, OptionalSize, "the optional header");
  if (R.Get<uint16_t>(Opt, "the optional header") != OptionalMagicPe32Plus) R.Fail("not a PE32+ image");

  LoadedImage Image;
  Image.Name_ = Name;
  std::vector<std::string>* Warnings = &Image.RuleWarnings_;
  Image.Subsystem_ = R.Get<uint16_t>(Opt + OptSubsystem, "the optional header");
  if (Image.Subsystem_ != SubsystemEfiBootServiceDriver)
    BreaksRule(R, Rules, Name, Warnings,
               "subsystem " + std::to_string(Image.Subsystem_) + " is not an EFI boot service driver (11)",
               RuleSubsystem);
  if ((R.Get<uint16_t>(Opt + OptDllCharacteristics, "the optional header") & DllNxCompatible) == 0)
    BreaksRule(R, Rules, Name, Warnings, "the image is not marked NX-compatible (DllCharacteristics lacks 0x0100)",
               RuleNx);
  Image.PreferredBase_ = R.Get<uint64_t>(Opt + OptImageBase, "the optional header");
  const uint32_t EntryRva = R.Get<uint32_t>(Opt + OptEntryPoint, "the optional header");
  const uint32_t SectionAlignment = R.Get<uint32_t>(Opt + OptSectionAlignment, "the optional header");
  const uint32_t SizeOfImage = R.Get<uint32_t>(Opt + OptSizeOfImage, "the optional header");
  const uint32_t SizeOfHeaders = R.Get<uint32_t>(Opt + OptSizeOfHeaders, "the optional header");
  // A firmware loader gives each section its own protection, so sections
  // must be aligned to 4 KiB pages. Under lenient rules a smaller declared
  // alignment is let through as long as every section does start on a page
  // of this host (checked below), since each gets its own protection here.
  if (SectionAlignment == 0 || SectionAlignment % PageSize != 0)
    BreaksRule(R, Rules, Name, Warnings,
               "section alignment " + Hex(SectionAlignment) + " is not a multiple of the page size", RuleAlignment);
  if (SizeOfImage == 0 || SizeOfImage > MaxImageSize) R.Fail("size of image " + Hex(SizeOfImage) + " out of range");
  if (SizeOfHeaders > SizeOfImage) R.Fail("headers larger than the image");
  R.Need(0, SizeOfHeaders, "the headers");

  // Data directories: imports of any kind are refused (nothing is resolved).
  const uint32_t DirectoryCount = R.Get<uint32_t>(Opt + OptNumberOfRvaAndSizes, "the optional header");
  if (OptDataDirectories + uint64_t(DirectoryCount) * 8 > OptionalSize)
    R.Fail("data directories run past the optional header");
  auto Directory = [&](unsigned Index) -> std::pair<uint32_t, uint32_t> {
    if (Index >= DirectoryCount) return {0, 0};
    uint64_t At = Opt + OptDataDirectories + uint64_t(Index) * 8;
    return {R.Get<uint32_t>(At, "a data directory"), R.Get<uint32_t>(At + 4, "a data directory")};
  };
  if (Directory(DirectoryImport).second != 0) R.Fail("the image has imports; this loader resolves nothing");
  if (Directory(DirectoryDelayImport).second != 0)
    R.Fail("the image has delay-load imports; this loader resolves nothing");
  const auto [RelocRva, RelocSize] = Directory(DirectoryBaseRelocation);

  // Section table.
  const uint64_t SectionTable = Opt + OptionalSize;
  R.Need(SectionTable, uint64_t(SectionCount) * SectionHeaderSize, "the section table");
  struct RawSection {
    LoadedSection S;
    uint32_t RawSize = 0, RawOffset = 0;
  };
  std::vector<RawSection> Raw;
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const uint64_t H = SectionTable + uint64_t(I) * SectionHeaderSize;
    RawSection X;
    X.S.Name = SectionName(File.data() + H);
    X.S.VirtualSize = R.Get<uint32_t>(H + 8, "a section header");
    X.S.Rva = R.Get<uint32_t>(H + 12, "a section header");
    X.RawSize = R.Get<uint32_t>(H + 16, "a section header");
    X.RawOffset = R.Get<uint32_t>(H + 20, "a section header");
    X.S.Characteristics = R.Get<uint32_t>(H + 36, "a section header");
    const std::string What = "section " + X.S.Name;
    if ((X.S.Characteristics & ScnMemWrite) && (X.S.Characteristics & ScnMemExecute))
      BreaksRule(R, Rules, Name, Warnings, What + " is both writable and executable", RuleWriteXorExecute);
    const uint64_t Span = std::max<uint64_t>(X.S.VirtualSize, X.RawSize);
    if (X.S.Rva % PageSize != 0) R.Fail(What + " does not start on a page");
    if (X.S.Rva < SizeOfHeaders || uint64_t(X.S.Rva) + Span > SizeOfImage) R.Fail(What + " lies outside the image");
    // Bytes beyond VirtualSize are file padding and are not loaded; a
    // VirtualSize of 0 means the raw size.
    if (X.S.VirtualSize == 0) X.S.VirtualSize = X.RawSize;
    if (X.RawSize != 0) R.Need(X.RawOffset, std::min(X.RawSize, X.S.VirtualSize), (What + " data").c_str());
    X.S.Protection = ((X.S.Characteristics & ScnMemRead) ? PROT_READ : 0) |
                     ((X.S.Characteristics & ScnMemWrite) ? PROT_WRITE : 0) |
                     ((X.S.Characteristics & ScnMemExecute) ? PROT_EXEC : 0);
    Raw.push_back(X);
  }
  // No two sections may share a page (each page gets one protection). In
  // the order of their RVAs, every section must start at or after the page
  // end of the one before it: n log n for the 65,535 sections a header can
  // name.
  {
    std::vector<const RawSection*> ByRva;
    ByRva.reserve(Raw.size());
    for (const RawSection& X : Raw)  // an empty section maps nothing
      if (std::max(X.S.VirtualSize, X.RawSize) != 0) ByRva.push_back(&X);
    std::stable_sort(ByRva.begin(), ByRva.end(),
                     [](const RawSection* A, const RawSection* B) { return A->S.Rva < B->S.Rva; });
    for (size_t K = 1; K < ByRva.size(); ++K) {
      const RawSection& Before = *ByRva[K - 1];
      // The raw size may have been taken for a VirtualSize of 0; the span
      // checked is the larger of the two, as mapped.
      const uint64_t BeforeEnd =
          RoundUp(uint64_t(Before.S.Rva) + std::max<uint64_t>(Before.S.VirtualSize, Before.RawSize), PageSize);
      if (ByRva[K]->S.Rva < BeforeEnd) R.Fail("section " + ByRva[K]->S.Name + " overlaps section " + Before.S.Name);
    }
  }
  bool EntryInCode = false;
  for (const RawSection& X : Raw)
    if ((X.S.Characteristics & ScnMemExecute) && EntryRva >= X.S.Rva && EntryRva < uint64_t(X.S.Rva) + X.S.VirtualSize)
      EntryInCode = true;
  if (!EntryInCode)
    BreaksRuleItCannotRunWithout(R, Rules, "entry point " + Hex(EntryRva) + " is not in an executable section",
                                 RuleEntry, "its first instruction would fault in a page mapped without execute");

  // Map writable, fill, relocate, then protect.
  const size_t MapSize = RoundUp(SizeOfImage, PageSize);
  void* Map = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Map == MAP_FAILED) R.Fail("cannot map " + std::to_string(MapSize) + " bytes");
  Image.Base_ = static_cast<uint8_t*>(Map);
  Image.Size_ = MapSize;
  Track(&Image);
  std::memcpy(Image.Base_, File.data(), SizeOfHeaders);
  for (const RawSection& X : Raw)
    if (X.RawSize != 0)
      std::memcpy(Image.Base_ + X.S.Rva, File.data() + X.RawOffset, std::min(X.RawSize, X.S.VirtualSize));

  const uint64_t Delta = reinterpret_cast<uint64_t>(Image.Base_) - Image.PreferredBase_;
  if (RelocSize == 0) {
    if (Delta != 0) R.Fail("the image has no base relocations and cannot be moved");
  } else {
    if (uint64_t(RelocRva) + RelocSize > SizeOfImage)
      BreaksRuleItCannotRunWithout(R, Rules, "base relocations lie outside the image", RuleRelocations,
                                   "the image cannot be moved without them");
    uint64_t At = RelocRva;
    const uint64_t End = uint64_t(RelocRva) + RelocSize;
    while (At + 8 <= End) {
      uint32_t PageRva = 0, BlockSize = 0;
      std::memcpy(&PageRva, Image.Base_ + At, 4);
      std::memcpy(&BlockSize, Image.Base_ + At + 4, 4);
      if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - At)
        R.Fail("malformed base relocation block at " + Hex(At));
      for (uint64_t E = At + 8; E + 2 <= At + BlockSize; E += 2) {
        uint16_t Entry = 0;
        std::memcpy(&Entry, Image.Base_ + E, 2);
        const uint16_t Type = Entry >> 12;
        const uint64_t Target = uint64_t(PageRva) + (Entry & 0xFFF);
        if (Type == RelocationAbsolute) continue;  // padding to a 32-bit boundary
        if (Type != RelocationDir64)
          BreaksRuleItCannotRunWithout(R, Rules, "unsupported base relocation type " + std::to_string(Type),
                                       RuleRelocations, "this loader applies DIR64 relocations only");
        if (Target < SizeOfHeaders || Target + 8 > SizeOfImage)
          BreaksRuleItCannotRunWithout(R, Rules, "base relocation target " + Hex(Target) + " outside the image",
                                       RuleRelocations, "the fixup would write outside the image");
        uint64_t Value = 0;
        std::memcpy(&Value, Image.Base_ + Target, 8);
        Value += Delta;
        std::memcpy(Image.Base_ + Target, &Value, 8);
        ++Image.RelocationsApplied_;
      }
      At += BlockSize;
    }
  }

  // Headers read-only, gaps inaccessible, sections as they ask.
  if (mprotect(Image.Base_, MapSize, PROT_NONE) != 0 ||
      mprotect(Image.Base_, RoundUp(SizeOfHeaders, PageSize), PROT_READ) != 0)
    R.Fail("cannot protect the headers");
  for (const RawSection& X : Raw) {
    const uint64_t Span = RoundUp(std::max<uint64_t>(X.S.VirtualSize, X.RawSize), PageSize);
    if (Span != 0 && mprotect(Image.Base_ + X.S.Rva, Span, X.S.Protection) != 0)
      R.Fail("cannot protect section " + X.S.Name);
    Image.Sections_.push_back(X.S);
  }
  Image.Entry_ = reinterpret_cast<EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*)>(Image.Base_ + EntryRva);
  return Image;
}

}  // namespace sim
