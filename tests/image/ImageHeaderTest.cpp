// SPDX-License-Identifier: Apache-2.0
// PortPolicy.efi as llvm-readobj and llvm-objdump read it: a PE32+ x86-64
// EFI boot service driver, entry PortPolicyEntry, base relocations, no
// imports, no section both writable and executable, no dynamic
// initialisers, no floating-point or vector code, no stack probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/image/ImageTestSupport.h"

namespace {

using image_test::Capture;

struct Section {
  std::string Name;
  std::vector<std::string> Flags;
  bool Has(const std::string& Flag) const {
    for (const std::string& F : Flags)
      if (F == Flag) return true;
    return false;
  }
};

// The tests look Fields up with operator[], so a key the tool did not print reads as an empty
// string and is not an error at that point.
struct Headers {
  std::map<std::string, std::string> Fields;  // first occurrence of "Key: value"
  std::vector<std::string> DllCharacteristics;
  std::vector<Section> Sections;
};

// Strips spaces only, not tabs; a line that is empty or all spaces gives an empty string, which
// the B == npos test handles before the subtraction.
std::string Trim(const std::string& S) {
  const size_t B = S.find_first_not_of(' ');
  const size_t E = S.find_last_not_of(' ');
  return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
}

// Walks the llvm-readobj text line by line, with flags for the block it is in. Lines of the DLL
// characteristics and of sections are consumed by their own branches, each ending in continue, so
// that a section's own "Key: value" lines do not get into Fields.
Headers ReadHeaders(const std::string& Path) {
  const std::string Text = Capture(std::string(LLVM_READOBJ) + " --file-headers --sections '" + Path + "' 2>&1");
  Headers H;
  std::istringstream In(Text);
  std::string Line;
  bool InOptional = false, InDll = false, InSection = false, InFlags = false;
  while (std::getline(In, Line)) {
    const std::string T = Trim(Line);
    if (T == "ImageOptionalHeader {") InOptional = true;
    // The file header prints a Characteristics list too, before the optional header. Waiting for
    // InOptional keeps those flags out of DllCharacteristics.
    if (InOptional && T.rfind("Characteristics [", 0) == 0 && H.DllCharacteristics.empty()) {
      InDll = true;
      continue;
    }
    if (InDll) {
      if (T == "]") {
        InDll = false;
        // Sections print Characteristics lists as well; with InOptional left set, the first of
        // them would be taken for the DLL list if that list had been empty.
        InOptional = false;
      } else {
        // Keeps the flag name without its value: "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE (0x40)"
        // is stored up to the space. Without a space, find gives npos and the whole text is kept.
        H.DllCharacteristics.push_back(T.substr(0, T.find(' ')));
      }
      continue;
    }
    if (T == "Section {") {
      H.Sections.emplace_back();
      InSection = true;
      continue;
    }
    if (InSection) {
      // The name is followed by its raw bytes in brackets. For "Name: .text (2E 74 ...)" the value
      // starts at 6 and the next space is at 11, so 5 characters are taken.
      if (T.rfind("Name: ", 0) == 0) H.Sections.back().Name = T.substr(6, T.find(' ', 6) - 6);
      if (T.rfind("Characteristics [", 0) == 0) {
        InFlags = true;
        continue;
      }
      if (InFlags) {
        if (T == "]")
          InFlags = false;
        else
          H.Sections.back().Flags.push_back(T.substr(0, T.find(' ')));
      }
      if (T == "}") InSection = false;
      continue;
    }
    const size_t Colon = T.find(": ");
    if (Colon != std::string::npos && !H.Fields.contains(T.substr(0, Colon)))
      H.Fields[T.substr(0, Colon)] = T.substr(Colon + 2);
  }
  return H;
}

// Base 0 lets the prefix decide: "0x1000" gives 4096 and "4096" gives the same. Empty text makes
// stoull throw, so a missing field fails the test instead of passing as zero.
uint64_t Number(const std::string& Text) { return std::stoull(Text, nullptr, 0); }

// The RVA of a public symbol in the linker map written beside the image.
uint64_t MapRva(const std::string& Symbol) {
  const std::string Text = Capture(std::string("cat '") + image_test::MapPath() + "'");
  std::istringstream In(Text);
  std::string Line;
  uint64_t Base = 0;
  while (std::getline(In, Line)) {
    std::istringstream W(Line);
    std::vector<std::string> Words;
    for (std::string X; W >> X;) Words.push_back(X);
    // The base comes from the line "Preferred load address is <hex>", five words. It has to
    // precede the symbol's row, since the subtraction below uses whatever Base holds by then.
    if (Words.size() >= 5 && Words[0] == "Preferred") Base = std::stoull(Words.back(), nullptr, 16);
    // The second word of a row is the symbol and the third its absolute address in hex without a
    // prefix. With base 180000000 and address 180001010 the result is 0x1010. An unlisted symbol
    // gives 0, which the caller must check for.
    if (Words.size() >= 3 && Words[1] == Symbol) return std::stoull(Words[2], nullptr, 16) - Base;
  }
  return 0;
}

// The tool runs once for the suite and the tests share the parsed result through H.
class ImageHeaderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { H = new Headers(ReadHeaders(image_test::ImagePath())); }
  static void TearDownTestSuite() { delete H; }
  static Headers* H;
};
Headers* ImageHeaderTest::H = nullptr;

TEST_F(ImageHeaderTest, IsPe32PlusEfiBootServiceDriverForX64) {
  const struct {
    const char* Field;
    const char* Value;
  } Cases[] = {
      {"Format", "COFF-x86-64"},
      {"Machine", "IMAGE_FILE_MACHINE_AMD64 (0x8664)"},
      {"Magic", "0x20B"},
      {"Subsystem", "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Value, H->Fields[C.Field]) << C.Field;
}

TEST_F(ImageHeaderTest, EntryPointIsPortPolicyEntry) {
  const uint64_t Rva = MapRva(image_test::EntrySymbol);
  ASSERT_NE(0u, Rva) << "the map lists no PortPolicyEntry";
  EXPECT_EQ(Rva, Number(H->Fields["AddressOfEntryPoint"]));
}

TEST_F(ImageHeaderTest, RelocatableWithNoImportsOfAnyKind) {
  EXPECT_NE(0u, Number(H->Fields["BaseRelocationTableSize"])) << "no base relocations";
  EXPECT_NE(
      std::find(H->DllCharacteristics.begin(), H->DllCharacteristics.end(), "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE"),
      H->DllCharacteristics.end());
  // Each size must be present and zero; see Number for a field that is absent.
  for (const char* Directory : {"ImportTableSize", "IATSize", "DelayImportDescriptorSize", "BoundImportSize"})
    EXPECT_EQ(0u, Number(H->Fields[Directory])) << Directory;
  const std::string Imports = Capture(std::string(LLVM_READOBJ) + " --coff-imports '" + image_test::ImagePath() + "'");
  EXPECT_EQ(std::string::npos, Imports.find("Import {")) << Imports;
  // Every fixup is one the loader of a 64-bit image applies.
  const std::string Relocations =
      Capture(std::string(LLVM_READOBJ) + " --coff-basereloc '" + image_test::ImagePath() + "'");
  size_t Dir64 = 0;
  std::istringstream In(Relocations);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.find("Type:") == std::string::npos) continue;
    // ABSOLUTE entries are padding that keeps relocation blocks aligned, and the loader skips
    // them.
    const bool Known = Line.find("DIR64") != std::string::npos || Line.find("ABSOLUTE") != std::string::npos;
    EXPECT_TRUE(Known) << Line;
    Dir64 += Line.find("DIR64") != std::string::npos;
  }
  // Without this, empty tool output would pass, as the loop would have nothing to check.
  EXPECT_GT(Dir64, 0u);
}

TEST_F(ImageHeaderTest, NoSectionIsBothWritableAndExecutable) {
  ASSERT_FALSE(H->Sections.empty());
  bool Code = false;
  for (const Section& S : H->Sections) {
    SCOPED_TRACE(S.Name);
    EXPECT_FALSE(S.Has("IMAGE_SCN_MEM_WRITE") && S.Has("IMAGE_SCN_MEM_EXECUTE"));
    Code |= S.Has("IMAGE_SCN_MEM_EXECUTE");
  }
  // At least one executable section must turn up, which also shows that the flags were parsed;
  // with empty flag lists the check in the loop would hold for every section.
  EXPECT_TRUE(Code);
}

// The code section decodes as instructions throughout (no data in it), holds
// no floating-point, MMX or vector register and calls no stack probe; the
// map has no probe routine either.
TEST_F(ImageHeaderTest, CodeUsesGeneralRegistersOnlyAndNoStackProbes) {
  const std::string Code =
      Capture(std::string(LLVM_OBJDUMP) + " -d --no-show-raw-insn -j .text '" + image_test::ImagePath() + "'");
  // A failed disassembly would contain no forbidden register either, so the heading is required
  // first. The message is cut to 400 characters because the listing can be long.
  ASSERT_NE(std::string::npos, Code.find("Disassembly of section .text")) << Code.substr(0, 400);
  // Registers carry a % in the AT&T syntax that llvm-objdump prints by default. The vector names
  // match as prefixes, so %xmm covers %xmm0 and %xmm15 alike; the st forms are the x87 stack.
  const std::regex Forbidden(R"(%(xmm|ymm|zmm|mm[0-7]|st\b|st\())");
  std::istringstream In(Code);
  size_t Instructions = 0;
  for (std::string Line; std::getline(In, Line);) {
    // Instruction lines contain a tab, and the comparison adds 1 for each such line. The total is
    // a floor against a listing that is nearly empty.
    Instructions += Line.find('\t') != std::string::npos;
    EXPECT_FALSE(std::regex_search(Line, Forbidden)) << Line;
    // llvm-objdump prints <unknown> for bytes it cannot decode, which is how data among the code
    // would show.
    EXPECT_EQ(std::string::npos, Line.find("<unknown>")) << Line;
  }
  EXPECT_GT(Instructions, 100u);
  const std::string Map = Capture(std::string("cat '") + image_test::MapPath() + "'");
  EXPECT_EQ(std::string::npos, Map.find("chkstk"));
  EXPECT_EQ(std::string::npos, Map.find("__probestack"));
}

// Dynamic initialisers land in .CRT$XC* sections of the objects (the linker
// merges those into read-only data, so the image alone cannot show them):
// none of the freestanding driver objects has one.
TEST_F(ImageHeaderTest, NoDriverObjectHasADynamicInitialiser) {
  std::vector<std::string> Objects;
  std::istringstream List(Capture(std::string("cat '") + PORTPOLICY_FREESTANDING_LIST + "'"));
  for (std::string Line; std::getline(List, Line);)
    if (!Line.empty()) Objects.push_back(Line);
  // The loop below passes on an empty list, so a minimum count is required first.
  ASSERT_GE(Objects.size(), 10u) << "freestanding objects missing in " << PORTPOLICY_FREESTANDING_LIST;
  for (const std::string& O : Objects) {
    const std::string Sections = Capture(std::string(LLVM_READOBJ) + " --sections '" + O + "' 2>&1");
    // Shows that the object was really read; otherwise an error message from the tool would pass
    // the next check, having no .CRT$XC in it.
    EXPECT_NE(std::string::npos, Sections.find("Name: .text")) << O;
    EXPECT_EQ(std::string::npos, Sections.find(".CRT$XC")) << O << " has a dynamic initialiser";
  }
}

// Recorded for the reports, not asserted: the size target is measured.
TEST_F(ImageHeaderTest, RecordsImageSize) {
  const size_t Size = image_test::ReadFile(image_test::ImagePath()).size();
  ASSERT_GT(Size, 0u);
  RecordProperty("image_bytes", std::to_string(Size));
  std::printf("PortPolicy.efi: %zu bytes\n", Size);
}

}  // namespace
