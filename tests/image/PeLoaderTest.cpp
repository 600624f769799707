// SPDX-License-Identifier: Apache-2.0
// The PE loader on the real image (mapping, protections, relocations) and
// on images altered to be refused, each refusal with its reason.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/TextServices.h"
#include "sim/image/PeLoader.h"
#include "tests/image/ImageTestSupport.h"

namespace {

using image_test::Get;
using image_test::Layout;
using image_test::Put;

// Checks the PE loader two ways: by loading the built image from its path and inspecting the
// mapping, and by loading edited copies of its bytes from memory. The file is read once into a
// static vector that stays unchanged; each table case copies it, edits the copy at offsets taken
// from a Layout of the unedited bytes, and loads it under the name "altered.efi". Strict loading
// must then throw ImageError with the expected reason, while lenient loading must either record
// one warning or still throw.
const std::vector<uint8_t>& ImageBytes() {
  static const std::vector<uint8_t> Bytes = image_test::ReadFile(image_test::ImagePath());
  return Bytes;
}

TEST(PeLoaderTest, MapsSectionsWithTheirProtections) {
  sim::LoadedImage Image = sim::LoadPeImage(image_test::ImagePath());
  ASSERT_TRUE(Image.Loaded());
  const struct {
    const char* Name;
    int Protection;
  } Cases[] = {
      {".text", PROT_READ | PROT_EXEC},
      {".rdata", PROT_READ},
      {".data", PROT_READ | PROT_WRITE},
      {".reloc", PROT_READ},
  };
  // Protections are compared for equality, so an extra right, such as PROT_WRITE on .rdata, fails
  // just as a missing one does.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without this flag a section absent from the image would match nothing in the inner loop and
    // the case would pass unchecked.
    bool Found = false;
    for (const sim::LoadedSection& S : Image.Sections())
      if (S.Name == C.Name) {
        Found = true;
        EXPECT_EQ(C.Protection, S.Protection);
      }
    EXPECT_TRUE(Found);
  }
  // The entry lies in the code; the image is not where it was linked to be,
  // so its fixups were applied.
  const int64_t Entry = Image.RvaOf(reinterpret_cast<const void*>(Image.Entry()));
  // The comparison is signed, so a negative RVA fails here too, as does one below the first 4 KiB.
  EXPECT_GE(Entry, 0x1000);
  EXPECT_NE(Image.PreferredBase(), reinterpret_cast<uint64_t>(Image.Base()));
  EXPECT_GT(Image.RelocationsApplied(), 0u);
}

// The text services table holds absolute pointers: after relocation they
// point at code of this mapping.
TEST(PeLoaderTest, RelocatedPointersPointIntoTheMapping) {
  sim::LoadedImage Image = sim::LoadPeImage(image_test::ImagePath());
  // The table is read in place inside the mapping, so Table and the pointers in it are good only
  // while Image lives.
  const auto* Table = static_cast<const PortPolicyTextServiceTable*>(
      Image.SymbolFromMap(image_test::MapPath(), "PortPolicyTextServices"));
  EXPECT_EQ(PORTPOLICY_TEXT_SERVICES_REVISION, Table->Revision);
  for (const void* Function :
       {reinterpret_cast<const void*>(Table->FormatDevicePath), reinterpret_cast<const void*>(Table->FormatCore)}) {
    const int64_t Rva = Image.RvaOf(Function);
    // A negative RVA means the pointer was not relocated into this mapping; stopping here keeps it
    // out of the section search.
    ASSERT_GE(Rva, 0);
    bool InCode = false;
    // A section covers the half-open range from Rva to Rva + VirtualSize. The sum is taken in 64
    // bits so that it cannot wrap before the comparison.
    for (const sim::LoadedSection& S : Image.Sections())
      InCode |= (S.Protection & PROT_EXEC) && Rva >= S.Rva && Rva < int64_t(S.Rva) + S.VirtualSize;
    EXPECT_TRUE(InCode) << "RVA " << Rva;
  }
  EXPECT_THROW(Image.SymbolFromMap(image_test::MapPath(), "NoSuchSymbol"), sim::ImageError);
}

TEST(PeLoaderTest, MovedImagesKeepWorkingAndReleaseTheirMapping) {
  sim::LoadedImage A = sim::LoadPeImage(image_test::ImagePath());
  // Kept before the move, because afterwards A no longer holds the mapping to compare with.
  uint8_t* Base = A.Base();
  sim::LoadedImage B = std::move(A);
  EXPECT_FALSE(A.Loaded());  // NOLINT(bugprone-use-after-move): the moved-from state is checked
  EXPECT_EQ(Base, B.Base());
  // The lookup must give the address of B, not of A: a move has to update whatever Containing
  // searches, or it would lead to the emptied object.
  EXPECT_EQ(&B, sim::LoadedImage::Containing(Base + 0x1000));
  // Assigning an empty image makes B give up its mapping. From here on Base is only a number to
  // look up and must not be dereferenced.
  B = sim::LoadedImage();
  EXPECT_EQ(nullptr, sim::LoadedImage::Containing(Base + 0x1000));
}

TEST(PeLoaderTest, RefusesWhatItCannotRunFaithfully) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&, const Layout&)> Change;
    // A part of the exception's text, so a case refused for some other reason fails.
    const char* Reason;
  };
  // In a PE32+ optional header the data directories start at offset 112 and take 8 bytes each, RVA
  // first and size at +4. Imports are entry 1, so their size is at 112 + 8 + 4 = 124; relocations
  // are entry 5, at 156; delay-load imports are entry 13, at 220.
  const Case Cases[] = {
      {"no MZ header", [](auto& F, const Layout&) { F[0] = 'X'; }, "no MZ header"},
      {"PE header offset past the end", [](auto& F, const Layout&) { Put<uint32_t>(F, 0x3C, 0x7FFFFFF0); },
       "outside the file"},
      {"32-bit x86", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Pe + 4, 0x14C); }, "not an x86-64 image"},
      {"PE32 optional header", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Opt, 0x10B); }, "not a PE32+ image"},
      {"EFI application", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Opt + 68, 10); },
       "not an EFI boot service driver"},
      {"not NX-compatible",
       [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Opt + 70, Get<uint16_t>(F, L.Opt + 70) & ~0x0100u); },
       "not marked NX-compatible"},
      {"an import directory", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 112 + 8 + 4, 40); },
       "has imports"},
      {"a delay-load import directory",
       [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 112 + size_t{13} * 8 + 4, 64); }, "delay-load imports"},
      {"writable code",
       [](auto& F, const Layout& L) {
         const size_t S = L.Section(F, ".text");
         // The write flag is OR-ed into the section's characteristics, so the execute flag stays
         // set and the section asks for both.
         Put<uint32_t>(F, S + 36, Get<uint32_t>(F, S + 36) | 0x80000000u);
       },
       "both writable and executable"},
      {"sections aligned below a page", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 32, 512); },
       "not a multiple of the page size"},
      {"entry point in data",
       [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 16, Get<uint32_t>(F, L.Section(F, ".data") + 12)); },
       "not in an executable section"},
      {"section past the image size", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 56, 0x2000); },
       "outside the image"},
      {"relocation of a 32-bit kind",
       [](auto& F, const Layout& L) {
         // Offset 20 of a section header gives where its data starts in the file. A relocation
         // block opens with a page RVA and, at +4, its size, so its first entry is at +8.
         const size_t Raw = Get<uint32_t>(F, L.Section(F, ".reloc") + 20);
         const uint16_t First = Get<uint16_t>(F, Raw + 8);
         // An entry keeps its type in the top 4 bits and its page offset in the low 12. Only the
         // type changes: 0xA5B8 would become 0x35B8, type 3.
         Put<uint16_t>(F, Raw + 8, uint16_t((First & 0x0FFF) | 0x3000));
       },
       "unsupported base relocation type 3"},
      {"relocation block of size zero",
       [](auto& F, const Layout& L) { Put<uint32_t>(F, Get<uint32_t>(F, L.Section(F, ".reloc") + 20) + 4, 0); },
       "malformed base relocation block"},
      {"no relocations", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 112 + size_t{5} * 8 + 4, 0); },
       "cannot be moved"},
      {"a section on the page of another",
       [](auto& F, const Layout& L) {
         Put<uint32_t>(F, L.Section(F, ".data") + 12, Get<uint32_t>(F, L.Section(F, ".text") + 12));
       },
       "section .data overlaps section .text"},
      {"a section starting in the last page of another",
       [](auto& F, const Layout& L) {
         const size_t Text = L.Section(F, ".text");
         const uint32_t End = Get<uint32_t>(F, Text + 12) + Get<uint32_t>(F, Text + 8);
         // Rounds the address of the last byte of .text down to its page. With End = 0x5234 this
         // gives 0x5000; with End = 0x6000 the - 1 still gives 0x5000, where rounding End itself
         // would give the next page, which .text does not touch.
         Put<uint32_t>(F, L.Section(F, ".rdata") + 12, (End - 1) & ~0xFFFu);
       },
       "section .rdata overlaps section .text"},
      {"cut short", [](auto& F, const Layout&) { F.resize(F.size() / 2); }, "outside the file"},
      {"only a DOS header", [](auto& F, const Layout&) { F.resize(0x40); }, "outside the file"},
  };
  const Layout L(ImageBytes());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh copy for each case keeps one case's damage out of the next and leaves the shared
    // bytes intact.
    std::vector<uint8_t> F = ImageBytes();
    C.Change(F, L);
    try {
      sim::LoadPeImage(F, "altered.efi");
      // Reached only when the load returns instead of throwing; the failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const sim::ImageError& E) {
      EXPECT_NE(std::string::npos, std::string(E.what()).find(C.Reason)) << E.what();
      // Position 0: the message must begin with the name given to the loader, not merely contain
      // it.
      EXPECT_EQ(0u, std::string(E.what()).find("altered.efi: ")) << E.what();
    }
  }
  EXPECT_THROW(sim::LoadPeImage(std::string("/nonexistent/PortPolicy.efi")), sim::ImageError);
}

// Under lenient rules an image that breaks a loader rule it can still run
// under is loaded, the rule named once; what it asks for is mapped as asked
// (a writable code section stays executable); what cannot run here is still
// refused; the shipped image breaks nothing.
TEST(PeLoaderTest, LenientRulesLoadWhatCanRunAndNameEachBrokenRule) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&, const Layout&)> Change;
    // Sought in the single warning when Loads is true, and in the exception's text when it is
    // false.
    const char* Rule;  // empty: loads with no warning
    bool Loads;
  };
  const Case Cases[] = {
      {"the shipped image", [](auto&, const Layout&) {}, "", true},
      {"writable code",
       [](auto& F, const Layout& L) {
         const size_t S = L.Section(F, ".text");
         Put<uint32_t>(F, S + 36, Get<uint32_t>(F, S + 36) | 0x80000000u);
       },
       "(loader rule: no section both writable and executable), loaded under lenient image rules", true},
      {"sections aligned below a page", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 32, 512); },
       "(loader rule: section alignment at least 4 KiB), loaded under lenient image rules", true},
      {"a declared alignment below a page and a section off its page",
       [](auto& F, const Layout& L) {
         Put<uint32_t>(F, L.Opt + 32, 512);
         const size_t Data = L.Section(F, ".data");
         // The lowered alignment alone still loads, since the sections keep their page-aligned
         // addresses. Moving .data by 512, say from 0x7000 to 0x7200, takes it off its page, and
         // page protections cannot begin there.
         Put<uint32_t>(F, Data + 12, Get<uint32_t>(F, Data + 12) + 512);
       },
       "section .data does not start on a page", false},
      {"32-bit x86", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Pe + 4, 0x14C); },
       "refused under lenient image rules too: this loader runs x86-64 code only", false},
  };
  const Layout L(ImageBytes());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> F = ImageBytes();
    C.Change(F, L);
    try {
      const sim::LoadedImage Image = sim::LoadPeImage(F, "altered.efi", sim::ImageRules::Lenient);
      // ASSERT leaves the whole test, so an image loaded against expectation also ends the cases
      // after it.
      ASSERT_TRUE(C.Loads) << "loaded";
      if (*C.Rule == '\0') {
        EXPECT_TRUE(Image.RuleWarnings().empty());
        continue;
      }
      // Exactly one warning shows that the broken rule is not repeated, and the ASSERT guards the
      // [0] below against an empty list.
      ASSERT_EQ(1u, Image.RuleWarnings().size());
      EXPECT_EQ(0u, Image.RuleWarnings()[0].find("altered.efi: ")) << Image.RuleWarnings()[0];
      EXPECT_NE(std::string::npos, Image.RuleWarnings()[0].find(C.Rule)) << Image.RuleWarnings()[0];
      for (const sim::LoadedSection& S : Image.Sections())
        if (S.Name == ".text") {
          EXPECT_NE(0, S.Protection & PROT_EXEC);
        }
    } catch (const sim::ImageError& E) {
      // Expected and unexpected refusals both arrive here; Loads tells them apart, and the
      // loader's message is printed for an unexpected one.
      EXPECT_FALSE(C.Loads) << E.what();
      EXPECT_NE(std::string::npos, std::string(E.what()).find(C.Rule)) << E.what();
    }
  }
}

}  // namespace
