// SPDX-License-Identifier: Apache-2.0
// PortPolicy.ffs: the firmware file the build wraps around the image, read
// back by the simulator's FFS reader, and the reader's checks against files
// with one field spoiled at a time. Files for the structural cases are put
// together here section by section, independently of image/make-ffs.py.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/image/FfsFile.h"
#include "sim/image/ImageRun.h"
#include "sim/scenario/ScenarioToml.h"
#include "tests/image/ImageTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both the name the built file must carry and the name FileOf gives to the files made here.
constexpr EFI_GUID FileGuid = GuidFromText("9FA6569A-A693-45B9-9BF9-BDB08C2F85AF");
constexpr EFI_GUID VariableArchGuid = GuidFromText("1E5668E2-8481-11D4-BCF1-0080C73C8881");

// Offsets in the built file: the 24-byte header, then the dependency section
// (40 bytes), the user-interface section (26), the PE32 section after 2 bytes
// of padding, the version section.
constexpr size_t DepexAt = 24;
// The dependency section is 4 bytes of header and 36 of opcodes: two PUSHes of 17 bytes each, AND
// and END. So it runs from 24 to 64. The name section is 4 + 11 * 2 = 26 bytes and ends at 90,
// which pads to 92. These offsets move if the dependency expression or the name changes.
constexpr size_t UiAt = 64;
constexpr size_t Pe32At = 92;

Bytes BuiltFfs() { return image_test::ReadFile(PORTPOLICY_FFS_FILE); }

// Byte by byte: GCC 12 sees array bounds problems in vector::insert of
// these small vectors that are not there.
void Append(Bytes& To, const Bytes& From) {
  for (uint8_t Byte : From) To.push_back(Byte);
}

// Little-endian, and only the low 24 bits are stored: 0x012345 becomes 45 23 01. B must already
// reach At + 2, since nothing is appended.
void Put24(Bytes& B, size_t At, uint32_t Value) {
  B[At] = uint8_t(Value);
  B[At + 1] = uint8_t(Value >> 8);
  B[At + 2] = uint8_t(Value >> 16);
}
uint32_t Get24(const Bytes& B, size_t At) { return B[At] | B[At + 1] << 8 | B[At + 2] << 16; }

// Both checksums made right again for the bytes as they are: the header
// with the file checksum and State as 0, the data under FFS_ATTRIB_CHECKSUM.
void Reseal(Bytes& B) {
  // Needs at least the 24 header bytes. The checksum byte is cleared first so that its old value
  // does not enter the sum. Bytes 17 and 23 are skipped, which counts them as 0. A sum of 0x30
  // stores 0xD0, and the two add up to 0 modulo 256.
  B[16] = 0;
  uint8_t Sum = 0;
  for (size_t i = 0; i < 24; ++i)
    if (i != 17 && i != 23) Sum = uint8_t(Sum + B[i]);
  B[16] = uint8_t(-Sum);
  // With the attribute clear, byte 17 stays as the caller left it. The sum runs to the end of the
  // vector and ignores the size field, so a case can store a wrong size and still have matching
  // checksums.
  if (B[19] & 0x40) {
    Sum = 0;
    for (size_t i = 24; i < B.size(); ++i) Sum = uint8_t(Sum + B[i]);
    B[17] = uint8_t(-Sum);
  }
}

// The bytes as they lie in memory, which on a little-endian host is the order in the file:
// FileGuid begins 9A 56 A6 9F.
Bytes GuidBytes(const EFI_GUID& G) {
  Bytes Out(sizeof G);
  __builtin_memcpy(Out.data(), &G, sizeof G);
  return Out;
}

// The stored size counts the 4-byte header too, so SomeImage's 8 bytes give the header 0C 00 00
// 10. Padding is left to FileOf, because it depends on where the section lands.
Bytes Section(uint8_t Type, const Bytes& Data) {
  Bytes S(4);
  Put24(S, 0, uint32_t(4 + Data.size()));
  S[3] = Type;
  Append(S, Data);
  return S;
}

// Low byte first, with a 2-byte terminator: u"X" becomes 58 00 00 00.
Bytes Utf16z(const std::u16string& Text) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(uint8_t(C));
    Out.push_back(uint8_t(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

// A DRIVER file of the given sections (each on 4 bytes), sealed.
Bytes FileOf(const std::vector<Bytes>& Sections) {
  Bytes B = GuidBytes(FileGuid);
  // Bytes 16 to 23 of the header: two checksums still 0, type 0x07, attributes 0x40 (so that
  // Reseal fills in the file checksum as well), three size bytes still 0, and state 0x07.
  Append(B, {0, 0, 0x07, 0x40, 0, 0, 0, 0x07});
  for (const Bytes& S : Sections) {
    while (B.size() % 4) B.push_back(0);
    Append(B, S);
  }
  // Padding goes in front of a section, so the size ends with the last section's own bytes and
  // need not be a multiple of 4. It is written before Reseal because the header checksum covers
  // it.
  Put24(B, 20, uint32_t(B.size()));
  Reseal(B);
  return B;
}

// A small image for the PE32 sections: the reader only wraps it.
const Bytes SomeImage = {'M', 'Z', 1, 2, 3, 4, 5, 6};
// PUSH, the GUID and END: 18 bytes, so the section has 22 and ends at offset 46 when it comes
// first. The next section then starts at 48 with its data at 52; with Raw4 between them the data
// moves to 56, a multiple of 8.
const Bytes GoodDepex = [] {
  Bytes D = {0x02};
  const Bytes G = GuidBytes(VariableArchGuid);
  Append(D, G);
  D.push_back(0x08);
  return D;
}();
Bytes DepexSection() { return Section(0x13, GoodDepex); }
Bytes Pe32Section() { return Section(0x10, SomeImage); }
// An empty raw section: 4 bytes that move the next section's header by 4, so
// that its data lands on 8 bytes.
const Bytes Raw4 = Section(0x19, {});

TEST(FfsFileTest, TheBuiltFileIsTheDriverWithItsSections) {
  const Bytes File = BuiltFfs();
  const sim::FfsFile F = sim::ReadFfsFile(File, "PortPolicy.ffs");
  EXPECT_TRUE(GuidEquals(F.Name, FileGuid));
  EXPECT_EQ(sim::FfsFileTypeDriver, F.Type);
  EXPECT_EQ(sim::FfsAttribChecksum, F.Attributes);
  EXPECT_EQ(0x07, F.State);
  EXPECT_EQ(File.size(), F.Size);
  std::vector<std::pair<uint8_t, uint32_t>> Layout;
  // The expected version offset has no padding after the PE32 section, so that section must end on
  // a 4-byte boundary.
  for (const sim::FfsSection& S : F.Sections) Layout.emplace_back(S.Type, S.Offset);
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{sim::FfsSectionDxeDepex, DepexAt},
                                                       {sim::FfsSectionUserInterface, UiAt},
                                                       {sim::FfsSectionPe32, Pe32At},
                                                       {sim::FfsSectionVersion, Pe32At + F.Sections[2].Size}}),
            Layout);
  EXPECT_EQ(image_test::ReadFile(image_test::ImagePath()), F.Pe32) << "the image, unchanged";
  EXPECT_EQ(0u, F.Pe32Offset % 8);
  std::vector<std::string> Depex;
  for (const sim::DepexOp& Op : F.Depex) Depex.push_back(sim::DepexOpText(Op));
  // The expression is in postfix order: both PUSHes come before the AND that joins them, and END
  // finds the one value left.
  EXPECT_EQ(
      (std::vector<std::string>{"PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881", "PUSH ConfigDatabase", "AND", "END"}),
      Depex);
  EXPECT_EQ(u"PortPolicy", F.UserInterface);
  EXPECT_TRUE(F.HasVersion);
  EXPECT_EQ(0, F.BuildNumber);
  const std::string Version = PORTPOLICY_VERSION;
  // Widens the version one char at a time, which gives the same text only for ASCII.
  EXPECT_EQ(std::u16string(Version.begin(), Version.end()), F.Version) << "the project version";
}

sim::Scenario ExampleWithPresentDrives() {
  sim::ScenarioError Error;
  const std::optional<sim::Scenario> S =
      sim::LoadScenarioFile(std::string(PORTPOLICY_EXAMPLES_DIR) + "/present-at-start.toml", &Error);
  // An ASSERT cannot be used in a function that returns a value. A failed load is recorded here
  // and the default scenario stands in, so the caller can go on.
  EXPECT_TRUE(S.has_value());
  return S.value_or(sim::DefaultScenario());
}

// The image taken from the file runs a scenario exactly as the host build.
TEST(FfsFileTest, TheExtractedImageRunsAsTheHostBuild) {
  for (const sim::Scenario& S : {sim::DefaultScenario(), ExampleWithPresentDrives()}) {
    SCOPED_TRACE(S.Name);
    const sim::TwoWayRun Run = sim::RunBothWays(S, &PortPolicyEntry, PORTPOLICY_FFS_FILE);
    EXPECT_TRUE(Run.Identical()) << Run.Difference;
    // Two runs that both did nothing would also be identical; this makes sure the scenario was
    // really played.
    EXPECT_GT(Run.Image.Trace.Entries().size(), 20u);
  }
}

// Each case spoils one field of the built file (sealing the checksums again
// where the field is not a checksum itself, so that the field's own check
// must catch it); the message names the field.
TEST(FfsFileTest, EachSpoiledFieldIsRefused) {
  struct Case {
    const char* Name;
    std::function<void(Bytes&)> Spoil;
    const char* Message;  // null: the file is still good
  };
  // The positions spoiled are 16 header checksum, 17 file checksum, 18 type, 19 attributes, 20 to
  // 22 size and 23 state. The state cases need no Reseal, because neither checksum covers byte 23.
  const Case Cases[] = {
      {"header checksum", [](Bytes& B) { B[16] ^= 0x01; }, "offset 0x0010: header checksum"},
      {"a name byte, not resealed", [](Bytes& B) { B[3] ^= 0x40; }, "header checksum"},
      {"file checksum", [](Bytes& B) { B[17] ^= 0x01; }, "offset 0x0011: file checksum"},
      {"a data byte, not resealed", [](Bytes& B) { B[Pe32At + 200] ^= 0x10; }, "file checksum"},
      {"checksum attribute cleared, no 0xAA",
       [](Bytes& B) {
         // Once the bit is clear, Reseal no longer touches byte 17, so the built file's data
         // checksum stays there and is refused for not being 0xAA.
         B[19] &= ~0x40;
         Reseal(B);
       },
       "must be 0xAA when FFS_ATTRIB_CHECKSUM is clear"},
      {"checksum attribute cleared with 0xAA",
       [](Bytes& B) {
         B[19] &= ~0x40;
         B[17] = 0xAA;
         Reseal(B);
       },
       nullptr},
      {"type application",
       [](Bytes& B) {
         B[18] = 0x09;
         Reseal(B);
       },
       "offset 0x0012: type 0x09 is not EFI_FV_FILETYPE_DRIVER"},
      {"large-file attribute",
       [](Bytes& B) {
         B[19] |= 0x01;
         Reseal(B);
       },
       "large files"},
      {"size beyond the file",
       [](Bytes& B) {
         // Reseal still sums the real bytes, so only the size field disagrees with the file.
         Put24(B, 20, uint32_t(B.size() + 8));
         Reseal(B);
       },
       "offset 0x0014: size"},
      {"file cut short", [](Bytes& B) { B.resize(B.size() - 9); }, "but the file has"},
      {"size below the header",
       [](Bytes& B) {
         Put24(B, 20, 20);
         Reseal(B);
       },
       "smaller than the header"},
      {"state: deleted", [](Bytes& B) { B[23] = 0x17; }, "offset 0x0017: state 0x17"},
      {"state as erase polarity 1 stores it", [](Bytes& B) { B[23] = 0xF8; }, nullptr},
      {"depex section size below its header",
       [](Bytes& B) {
         // A section size includes its 4-byte header, so 2 is impossible.
         Put24(B, DepexAt, 2);
         Reseal(B);
       },
       "offset 0x0018: section size 2"},
      {"PE32 section runs past the end",
       [](Bytes& B) {
         // The added 0x100 bytes must be more than the version section that follows the image
         // takes up, or the section would still end inside the file.
         Put24(B, Pe32At, Get24(B, Pe32At) + 0x100);
         Reseal(B);
       },
       "runs past the end of the file"},
      {"unknown section type",
       [](Bytes& B) {
         B[UiAt + 3] = 0x30;
         Reseal(B);
       },
       "unknown section type 0x30"},
      {"an encapsulation section",
       [](Bytes& B) {
         B[UiAt + 3] = 0x01;
         Reseal(B);
       },
       "COMPRESSION is not read here"},
      {"the name without its terminator",
       [](Bytes& B) {
         // The low byte of the terminator: 4 header bytes and ten characters of 2 bytes put it at
         // 24.
         B[UiAt + 24] = 'x';
         Reseal(B);
       },
       "user-interface section: the string has no terminator"},
      {"depex END replaced",
       [](Bytes& B) {
         // Offset 39 is the section's last byte, the END. A second AND in its place finds only the
         // one value the first AND left, and no END follows.
         B[DepexAt + 39] = 0x03;
         Reseal(B);
       },
       "dependency expression"},
      {"depex opcode unknown",
       [](Bytes& B) {
         B[DepexAt + 4] = 0x42;
         Reseal(B);
       },
       "offset 0x001C: dependency expression: unknown opcode 0x42"},
      {"the PE32 section is no PE image",
       [](Bytes& B) {
         B[Pe32At + 4] = 'X';
         Reseal(B);
       },
       "(PE32 section): not a PE image"},
  };
  const Bytes Good = BuiltFfs();
  // Keeps the fixed offsets used by the cases, up to Pe32At + 200, inside the vector.
  ASSERT_GT(Good.size(), Pe32At + 300);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes B = Good;
    C.Spoil(B);
    try {
      const sim::FfsFile F = sim::ReadFfsFile(B, "spoiled.ffs");
      // The reader hands over the PE32 bytes without judging them, so the spoiled 'M' of the image
      // shows up only when it is loaded. The cases with a null message must pass this step too.
      sim::LoadPeImage(F.Pe32, "spoiled.ffs (PE32 section)");
      EXPECT_EQ(nullptr, C.Message) << "accepted";
    } catch (const sim::ImageError& E) {
      ASSERT_NE(nullptr, C.Message) << E.what();
      EXPECT_NE(std::string::npos, std::string(E.what()).find(C.Message)) << E.what();
      // rfind from position 0 finds the name only at the very start of the message.
      EXPECT_EQ(0u, std::string(E.what()).rfind("spoiled.ffs", 0)) << "names the file: " << E.what();
    }
  }
}

// Files put together section by section: what the sections hold and in
// which order.
TEST(FfsFileTest, SectionRulesAreChecked) {
  const Bytes Ui = Section(0x15, Utf16z(u"X"));
  // A 2-byte little-endian build number, here 7, comes before the version string.
  const Bytes Version = Section(0x14, [] {
    Bytes V = {7, 0};
    const Bytes S = Utf16z(u"1.0");
    Append(V, S);
    return V;
  }());
  auto DepexOf = [](const Bytes& Ops) { return Section(0x13, Ops); };
  const Bytes Push = [] {
    Bytes P = {0x02};
    const Bytes G = GuidBytes(VariableArchGuid);
    Append(P, G);
    return P;
  }();
  // Joins opcodes with no padding between them, unlike FileOf, which aligns whole sections.
  auto Cat = [](std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes& P : Parts) Append(Out, P);
    return Out;
  };
  // Raw4 stands before the image wherever its data would otherwise miss an 8-byte boundary; the
  // name u"Ab" does the same job, since its 10-byte section puts the data at 40. The refused
  // dependency expressions go without it, so their messages also expect the expression to be
  // reported ahead of the misplaced image.
  const struct {
    const char* Name;
    std::vector<Bytes> Sections;
    const char* Message;  // null: accepted
  } Cases[] = {
      {"image data on 8 bytes, name and version after", {DepexSection(), Raw4, Pe32Section(), Ui, Version}, nullptr},
      {"no dependency section at all", {Section(0x15, Utf16z(u"Ab")), Pe32Section()}, nullptr},
      {"a raw section is passed over", {DepexSection(), Raw4, Pe32Section(), Section(0x19, {1, 2, 3})}, nullptr},
      {"image data on 4 bytes only", {Pe32Section()}, "does not start on an 8-byte boundary"},
      {"no PE32 section", {DepexSection(), Ui}, "no PE32 section"},
      {"two PE32 sections", {Raw4, Pe32Section(), Raw4, Pe32Section()}, "a second PE32 section"},
      {"two names", {Raw4, Pe32Section(), Ui, Ui}, "a second USER_INTERFACE section"},
      {"two dependency sections", {DepexSection(), Raw4, Pe32Section(), DepexSection()}, "a second DXE_DEPEX section"},
      {"empty PE32 section", {Raw4, Section(0x10, {})}, "the PE32 section is empty"},
      {"a TE image", {Section(0x12, SomeImage)}, "TE is not read here"},
      {"version without its build number", {Raw4, Pe32Section(), Section(0x14, {7})}, "the build number is cut off"},
      {"depex: TRUE alone", {DepexOf({0x06, 0x08}), Raw4, Pe32Section()}, nullptr},
      {"depex: no END", {DepexOf(Push), Pe32Section()}, "no END"},
      {"depex: AND of one", {DepexOf(Cat({Push, {0x03, 0x08}})), Pe32Section()}, "fewer than two operands"},
      {"depex: two values left", {DepexOf(Cat({Push, Push, {0x08}})), Pe32Section()}, "END leaves 2 values"},
      {"depex: bytes after END", {DepexOf(Cat({Push, {0x08, 0x08}})), Pe32Section()}, "bytes after END"},
      {"depex: GUID cut off", {DepexOf({0x02, 1, 2, 3}), Pe32Section()}, "GUID of this opcode is cut off"},
      {"depex: AFTER not first",
       {DepexOf(Cat({Push, {0x01}, Bytes(16, 0), {0x08}})), Pe32Section()},
       "BEFORE and AFTER must come first"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      const sim::FfsFile F = sim::ReadFfsFile(FileOf(C.Sections), "made.ffs");
      EXPECT_EQ(nullptr, C.Message) << "accepted";
      // SomeImage is no complete PE image, so the bytes are compared and not loaded.
      EXPECT_EQ(SomeImage, F.Pe32);
    } catch (const sim::ImageError& E) {
      ASSERT_NE(nullptr, C.Message) << E.what();
      EXPECT_NE(std::string::npos, std::string(E.what()).find(C.Message)) << E.what();
    }
  }
}

TEST(FfsFileTest, HostileFilesGiveErrorsNotCrashes) {
  const Bytes Good = BuiltFfs();
  std::vector<Bytes> Inputs = {{}, Bytes(23, 0), Bytes(24, 0xFF), Bytes(4096, 0)};
  // The cuts fall on and around the section boundaries: inside and just after a section header, at
  // the end of the dependency section, in the padding before 92. The longest stops at 96, where
  // the image data would begin, so none of them holds an image.
  for (size_t Cut : {24, 25, 27, 28, 63, 64, 65, 91, 92, 95, 96})
    Inputs.emplace_back(Good.begin(), Good.begin() + std::ptrdiff_t(Cut));
  for (size_t i = 0; i < Inputs.size(); ++i) {
    Bytes& B = Inputs[i];
    // The two inputs below 24 bytes have no full header to write into and go to the reader as they
    // are.
    if (B.size() >= 24) {
      Put24(B, 20, uint32_t(B.size()));  // the size agrees, so the sections are what is read
      Reseal(B);
    }
    SCOPED_TRACE("input " + std::to_string(i) + ", " + std::to_string(B.size()) + " bytes");
    EXPECT_THROW(sim::ReadFfsFile(B, "hostile.ffs"), sim::ImageError);
  }
}

TEST(FfsFileTest, ANonPeFileNotNamedFfsSaysBoth) {
  try {
    sim::LoadDriverImage(image_test::MapPath());
    ADD_FAILURE() << "loaded";
  } catch (const sim::ImageError& E) {
    EXPECT_NE(std::string::npos, std::string(E.what()).find("not a PE image (no MZ header), nor an FFS file"))
        << E.what();
  }
}

// The generator refuses, with exit status 1 and a message naming the input,
// what it cannot wrap.
TEST(FfsFileTest, GeneratorRefusesWhatItCannotWrap) {
  const std::string Tool = std::string(PORTPOLICY_MAKE_FFS) + " ";
  const std::string Out = std::string(PORTPOLICY_FFS_FILE) + ".test-out";
  // Status 1 stands for an input or output the tool cannot use, 2 for a command line that lacks an
  // argument. The quotes around 'a b' are for the shell, so that the version arrives as one
  // argument.
  const struct {
    std::string Arguments;
    int Status;
    const char* Message;
  } Cases[] = {
      {"--image /nonexistent.efi --version 1 --output " + Out, 1, "/nonexistent.efi: No such file"},
      {"--image " + std::string(image_test::MapPath()) + " --version 1 --output " + Out, 1, "not a PE image"},
      {"--image " + std::string(image_test::ImagePath()) + " --version 'a b' --output " + Out, 1, "version 'a b'"},
      {"--image " + std::string(image_test::ImagePath()) + " --version 1 --output /nonexistent/x.ffs", 1,
       "/nonexistent/x.ffs"},
      {"--version 1", 2, "required"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    int Status = -1;
    // The error stream is joined to the output so that the message is in Text whichever of the two
    // the tool writes to.
    const std::string Text = image_test::Capture(Tool + C.Arguments + " 2>&1", &Status);
    EXPECT_EQ(C.Status, Status) << Text;
    EXPECT_NE(std::string::npos, Text.find(C.Message)) << Text;
  }
  // One check after the loop is enough, because the cases either share Out or do not name it.
  EXPECT_TRUE(image_test::ReadFile(Out).empty()) << "nothing written";
}

}  // namespace
