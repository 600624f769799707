// SPDX-License-Identifier: Apache-2.0
// The scenario reader: pads in their three written forms, expectations that
// name what the scenario lacks, the Setup variable from a dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/firmware/PlatformContract.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"

namespace {

using sim::contract::TokenClearPad;
using sim::contract::TokenSetPad;

// Gives the reader's error for Text, or the marker "(accepted)" when the text parses. The marker
// lets one table hold texts that must pass beside texts that must fail.
std::string ErrorOf(const std::string& Text) {
  sim::ScenarioError Error;
  if (sim::ParseScenario(Text, "s.toml", &Error)) return "(accepted)";
  return Error.Text();
}

// A scenario text and the whole error it must give.
struct ErrorCase {
  const char* Name;
  std::string Text;
  // Compared in full, so a change of wording anywhere in a message shows up here; "(accepted)"
  // stands for no error.
  std::string Error;
};

// Uses EXPECT, so a failing row does not hide the rows after it, and the trace puts the row's name
// into the failure.
void ExpectErrors(const std::vector<ErrorCase>& Cases) {
  for (const ErrorCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorOf(C.Text), C.Error);
  }
}

// A slip of the keyboard in a key, a service or a value is answered with
// the word meant; a value of the wrong type is named as it was given; a
// word near nothing gets the list of what the place takes.
TEST(ScenarioReader, MessagesSayWhatWasMeantAndWhatWasGiven) {
  // The rows come in pairs of near and far. `devcie_id` has two letters swapped and gets a
  // suggestion, while `zzzzzzzz` resembles no key and gets the list of keys; `batchd` is answered
  // with "batched", `later` with the three values allowed. For a wrong type the message repeats
  // the value, so "0xA082" in quotes is visibly a string and not a number.
  ExpectErrors({
      {"misspelt key", "[[controller]]\ndevic_path = \"PciRoot(0x0)\"\n",
       "s.toml:2:14: controller[0].devic_path: unknown key 'devic_path'; did you mean 'device_path'?"},
      {"two letters swapped", "[pch]\ndevcie_id = 0xA082\n",
       "s.toml:2:13: pch.devcie_id: unknown key 'devcie_id'; did you mean 'device_id'?"},
      {"a key near none", "[pch]\nzzzzzzzz = 1\n",
       "s.toml:2:12: pch.zzzzzzzz: unknown key 'zzzzzzzz' (keys of [pch]: device_id, port_config, sideband)"},
      {"misspelt service", "[[fail_call]]\nservice = \"GetVarable\"\ncall = 1\n",
       "s.toml:2:11: fail_call[0].service: the simulated firmware has no service 'GetVarable'; did you mean "
       "'GetVariable'?"},
      {"misspelt value", "[[controller]]\ninstall = \"batchd\"\n",
       "s.toml:2:11: controller[0].install: unknown value \"batchd\"; did you mean \"batched\"?"},
      {"a value near none", "[[controller]]\ninstall = \"later\"\n",
       "s.toml:2:11: controller[0].install: expected \"before-start\", \"after-start\" or \"batched\""},
      {"a string for an integer", "[pch]\ndevice_id = \"0xA082\"\n",
       "s.toml:2:13: pch.device_id: expected an integer, got the string \"0xA082\""},
      {"a boolean for an integer", "[pch]\ndevice_id = true\n",
       "s.toml:2:13: pch.device_id: expected an integer, got true"},
      {"an integer for a string", "[[controller]]\nname = 5\n",
       "s.toml:2:8: controller[0].name: expected a string, got the integer 5"},
      {"a string for a boolean", "[[controller]]\npci_io = \"yes\"\n",
       "s.toml:2:10: controller[0].pci_io: expected true or false, got the string \"yes\""},
  });
}

// An expectation can only name a pad whose end state the run reports (a
// [[pad]] table's, or a token's pad the PCH has, when the driver reads the
// tokens) and a controller the scenario has; anything else is an error in
// the file, with its place, not an expectation that fails at run time.
TEST(ScenarioReader, ExpectationsForWhatTheScenarioLacksAreFileErrors) {
  // Pads are matched by their whole identifier, not by the place they denote: 0xF8000005 and
  // 0x08000005 both read as 8:0:5, yet naming one by the other is an error that points to the
  // spelling in use. A token's pad counts only if the PCH has it, and group 0x13 is 19, past the
  // last series-1 group 18. In the last row the unnamed first controller is called nvme0 and the
  // second has its own name, so nvme1 does not exist.
  ExpectErrors({
      {"no pad at all", "[[expect.pad]]\nid = 0x08000005\n",
       "s.toml:2:6: expect.pad[0].id: the scenario has no pad 8:0:5 (it has no [[pad]] and tokens 442 and 443 "
       "name none)"},
      {"a pad the board does not set up", "[[pad]]\nid = 0x08000005\n[[expect.pad]]\nid = 0x08000006\nlevel = 1\n",
       "s.toml:4:6: expect.pad[0].id: the scenario has no pad 8:0:6 (its pads: pad[0] 8:0:5)"},
      {"a pad of the group table that neither [[pad]] nor a token names",
       "[[pad]]\nid = \"8:0:5\"\n[tokens]\nset_pad = \"8:0:6\"\n[[expect.pad]]\nid = \"8:3:1\"\n",
       "s.toml:6:6: expect.pad[0].id: the scenario has no pad 8:3:1 (its pads: pad[0] 8:0:5, tokens.set_pad 8:0:6)"},
      {"the same place under another identifier", "[[pad]]\nid = 0xF8000005\n[[expect.pad]]\nid = 0x08000005\n",
       "s.toml:4:6: expect.pad[0].id: the scenario has no pad 8:0:5; pad[0] is 8:0:5 (0xF8000005), the same group "
       "and pad: name it as pad[0] does (its pads: pad[0] 8:0:5 (0xF8000005))"},
      {"a token pad the PCH lacks", "[tokens]\nclear_pad = 0x08130000\n[[expect.pad]]\nid = 0x08130000\n",
       "s.toml:4:6: expect.pad[0].id: no pad 8:19:0 to expect: tokens.clear_pad names it, but the PCH has no such "
       "pad, so it has no state"},
      {"a token pad the driver cannot read",
       "[tokens]\ndatabase = false\nset_pad = 0x08000005\n[[expect.pad]]\nid = { chipset = 8, group = 0, pad = 5 }\n",
       "s.toml:5:6: expect.pad[0].id: no pad 8:0:5 to expect: tokens.set_pad names it, but with tokens.database = "
       "false the driver reads no token"},
      {"a series-1 pad on a series-2 board",
       "[pch]\ndevice_id = 0xA080\n[[pad]]\nid = 0x09000005\n[[expect.pad]]\nid = 0x08000005\n",
       "s.toml:6:6: expect.pad[0].id: the scenario has no pad 8:0:5; pad[0] is 9:0:5, the same group and pad: name it "
       "as pad[0] does (its pads: pad[0] 9:0:5)"},
      {"a pad expectation without its pad", "[[pad]]\nid = 0x08000005\n[[expect.pad]]\nlevel = 1\n",
       "s.toml:3:1: expect.pad[0].id: missing: which pad"},
      {"a drive without any controller", "[[expect.drive]]\ncontroller = \"nvme0\"\n",
       "s.toml:2:14: expect.drive[0].controller: no controller named 'nvme0' (the scenario has no [[controller]])"},
      {"a drive of a controller the scenario lacks",
       "[[controller]]\n[[controller]]\nname = \"ssd\"\n[[expect.drive]]\ncontroller = \"nvme1\"\ncurrent = 1\n",
       "s.toml:5:14: expect.drive[0].controller: no controller named 'nvme1' (its controllers: nvme0, ssd)"},
  });
}

// What an expectation can name is accepted: the [[pad]] tables' pads and the
// token pads the driver reads, in any written form.
TEST(ScenarioReader, ExpectationsForTheScenariosPadsAreAccepted) {
  // Each expectation is written in another form than the pad it refers to: the token's "8:0:5" is
  // expected as 0x08000005, the token's 0x08000006 as "8:0:6", and the table with group 12 and pad
  // 83 as 0x080C0053, 12 being 0x0C and 83 being 0x53. The controller has no name, so the drive
  // expectation finds it under nvme0.
  const std::string Text = R"(
[tokens]
clear_pad = "8:0:5"
set_pad = 0x08000006
[[pad]]
id = { chipset = 8, group = 12, pad = 83 }
[[controller]]
[[expect.drive]]
controller = "nvme0"
[[expect.pad]]
id = 0x08000005
[[expect.pad]]
id = "8:0:6"
[[expect.pad]]
id = 0x080C0053
)";
  sim::ScenarioError Error;
  const auto S = sim::ParseScenario(Text, "s.toml", &Error);
  ASSERT_TRUE(S) << Error.Text();
  ASSERT_EQ(S->Expect.Pads.size(), 3u);
  // Expectations keep the order of the file, which the indexes here rely on.
  EXPECT_EQ(S->Expect.Pads[0].Pad, 0x08000005u);
  EXPECT_EQ(S->Expect.Pads[1].Pad, 0x08000006u);
  EXPECT_EQ(S->Expect.Pads[2].Pad, 0x080C0053u);
}

// The number of controllers is capped: each one costs the run memory in its
// trace and every rendering, and a board has a handful. The cap holds in
// both written forms of the table array, and the error names the first
// table past it.
TEST(ScenarioReader, ControllersPastTheCapAreAFileError) {
  auto Tables = [](size_t N) {
    std::string Text;
    for (size_t K = 0; K < N; ++K) Text += "[[controller]]\nname = \"n" + std::to_string(K) + "\"\n";
    return Text;
  };
  // Writes the same array on one line. `controller = [` takes 14 columns and each `{}, ` takes 4,
  // so element K starts at column 15 + 4K, which gives 15 + 4 * Cap for the first one past the
  // cap.
  auto Inline = [](size_t N) {
    std::string Text = "controller = [";
    for (size_t K = 0; K < N; ++K) Text += (K ? ", " : "") + std::string("{}");
    return Text + "]\n";
  };
  // Taken from the reader's own constant, so the rows below follow when the cap changes.
  const size_t Cap = sim::MaxScenarioControllers;
  // The index counts from 0, so controller[Cap] is table number Cap + 1, and that number is the
  // total shown in parentheses.
  const std::string Past = "controller[" + std::to_string(Cap) + "]: more than " + std::to_string(Cap) +
                           " controllers (" + std::to_string(Cap + 1) + "); a scenario takes at most " +
                           std::to_string(Cap);
  // Both sides of the limit are tried in each form: exactly Cap tables must pass, one more must
  // fail.
  ExpectErrors({
      {"as many tables as the cap", Tables(Cap), "(accepted)"},
      {"one table past the cap", Tables(Cap + 1), "s.toml:" + std::to_string(2 * Cap + 1) + ":1: " + Past},
      {"as many inline tables as the cap", Inline(Cap), "(accepted)"},
      {"one inline table past the cap", Inline(Cap + 1), "s.toml:1:" + std::to_string(15 + 4 * Cap) + ": " + Past},
  });
}

// Every place that names a pad takes the packed identifier, the table of its
// three fields and the chipset:group:pad text alike.
TEST(ScenarioReader, PadsInEveryFormAndPlace) {
  struct Case {
    const char* Name;
    std::string Pch;  // the [pch] table
    std::string Pad;  // the written pad
    // The packed value that each form must yield: chipset from bit 24 up, group from bit 16 up,
    // pad in the low bits. "9:17:90" gives 0x09, 0x11 and 0x5A, thus 0x0911005A.
    uint32_t Id;
  };
  // One series-2 row writes the fields as pad, group, chipset to show that their order is free. In
  // the last row, 0xF8E0FE05, extra bits are set around group 0 and pad 5: the group takes 5 bits
  // (0xE0 leaves 0) and the pad 9 bits (0xFE05 leaves 5). The reader finds the pad in its table
  // and still stores the number unchanged.
  const Case Cases[] = {
      {"packed, series 1", "", "0x08000005", 0x08000005},
      {"table, series 1", "", "{ chipset = 8, group = 0, pad = 5 }", 0x08000005},
      {"text, series 1", "", "\"8:0:5\"", 0x08000005},
      {"table, last pad of the largest series-1 group", "", "{ chipset = 8, group = 12, pad = 83 }", 0x080C0053},
      {"text, series 2", "[pch]\ndevice_id = 0xA080\n", "\"9:17:90\"", 0x0911005A},
      {"table, series 2", "[pch]\ndevice_id = 0xA09F\n", "{ pad = 25, group = 0, chipset = 9 }", 0x09000019},
      {"table, an unknown PCH uses the series-1 pads", "[pch]\ndevice_id = 0x1234\n",
       "{ chipset = 8, group = 18, pad = 13 }", 0x0812000D},
      {"packed, bits the driver ignores kept", "", "0xF8E0FE05", 0xF8E0FE05},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Puts the same written pad into both tokens, the pad table and the expectation. The
    // expectation is accepted only because the scenario has that very pad, so the text also checks
    // that the places agree with each other.
    const std::string Text = C.Pch + "[tokens]\nclear_pad = " + C.Pad + "\nset_pad = " + C.Pad +
                             "\n[[pad]]\nid = " + C.Pad + "\n[[expect.pad]]\nid = " + C.Pad + "\nlevel = 1\n";
    sim::ScenarioError Error;
    const auto S = sim::ParseScenario(Text, "s.toml", &Error);
    ASSERT_TRUE(S) << Error.Text();
    EXPECT_EQ(S->Tokens.at(TokenClearPad), C.Id);
    EXPECT_EQ(S->Tokens.at(TokenSetPad), C.Id);
    ASSERT_EQ(S->Pads.size(), 1u);
    EXPECT_EQ(S->Pads[0].Pad, C.Id);
    ASSERT_EQ(S->Expect.Pads.size(), 1u);
    EXPECT_EQ(S->Expect.Pads[0].Pad, C.Id);
  }
}

// A pad written by its fields must be a pad of the board's PCH; the packed
// identifier of a token is taken as written, so that a scenario can hand the
// driver a pad it must refuse.
TEST(ScenarioReader, PadFormErrorsNameTheFieldAndWhatIsExpected) {
  // The answer to a value that is no integer, table or string at all, such as a float, an array or
  // a boolean.
  const std::string Forms =
      "expected a pad: its packed identifier (0x08000005), { chipset = 8, group = 0, pad = 5 } or \"8:0:5\"";
  // The answer to a string that does not split into exactly three plain decimal numbers. Signs,
  // spaces and hexadecimal are refused, and so is a field of twenty digits, which would not fit in
  // 64 bits.
  const std::string NotText = "expected chipset:group:pad in decimal, such as \"8:0:5\"";
  // Two limits apply to a field. The first is its width in the identifier: pad 512 fails against
  // 0..511 whatever the PCH. The second is the PCH's own table: group 19 fits in 0..31 but lies
  // past group 18, the last of series 1. The place is the field's value in a table, the whole
  // string in the text form, and the table itself when a field is missing. Texts without a [pch]
  // table are judged as device id 0x4380, a series-1 PCH.
  ExpectErrors({
      {"chipset of the other series", "[[pad]]\nid = { chipset = 9, group = 0, pad = 5 }\n",
       "s.toml:2:18: pad[0].id.chipset: chipset 9: the pads of a series-1 PCH (device id 0x4380) have chipset id 8"},
      {"chipset of the other series, text", "[pch]\ndevice_id = 0xA080\n[tokens]\nset_pad = \"8:0:5\"\n",
       "s.toml:4:11: tokens.set_pad: chipset 8: the pads of a series-2 PCH (device id 0xA080) have chipset id 9"},
      {"group past the table", "[tokens]\nclear_pad = { chipset = 8, group = 19, pad = 0 }\n",
       "s.toml:2:36: tokens.clear_pad.group: group 19: a series-1 PCH (device id 0x4380) has groups 0..18"},
      {"pad past its group", "[pch]\ndevice_id = 0xA080\n[[expect.pad]]\nid = \"9:4:9\"\n",
       "s.toml:4:6: expect.pad[0].id: pad 9: group 4 of a series-2 PCH (device id 0xA080) has pads 0..8"},
      {"field past its bits", "[[pad]]\nid = { chipset = 8, group = 0, pad = 512 }\n",
       "s.toml:2:38: pad[0].id.pad: value 512 out of range 0..511"},
      {"negative field", "[[pad]]\nid = { chipset = 8, group = -1, pad = 0 }\n",
       "s.toml:2:29: pad[0].id.group: value -1 out of range 0..31"},
      {"float field", "[[pad]]\nid = { chipset = 8, group = 0, pad = 5.0 }\n",
       "s.toml:2:38: pad[0].id.pad: expected an integer"},
      {"string field", "[[pad]]\nid = { chipset = \"8\", group = 0, pad = 5 }\n",
       "s.toml:2:18: pad[0].id.chipset: expected an integer"},
      {"nested table field", "[[pad]]\nid = { chipset = 8, group = { row = 0 }, pad = 5 }\n",
       "s.toml:2:29: pad[0].id.group: expected an integer"},
      {"missing field", "[[pad]]\nid = { chipset = 8, group = 0 }\n",
       "s.toml:2:6: pad[0].id.pad: missing: a pad table gives chipset, group and pad"},
      {"unknown field", "[[pad]]\nid = { chipset = 8, group = 0, pad = 5, dw = 0 }\n",
       "s.toml:2:46: pad[0].id.dw: unknown key 'dw' (a pad table gives chipset, group and pad)"},
      {"empty table", "[tokens]\nset_pad = {}\n",
       "s.toml:2:11: tokens.set_pad.chipset: missing: a pad table gives chipset, group and pad"},
      {"text with two fields", "[[pad]]\nid = \"8:0\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"text with four fields", "[[pad]]\nid = \"8:0:5:0\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"text in hexadecimal", "[[pad]]\nid = \"0x08000005\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"text with a sign", "[[pad]]\nid = \"8:+0:5\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"text with spaces", "[[pad]]\nid = \"8: 0:5\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"text with a huge field", "[[pad]]\nid = \"8:0:99999999999999999999\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"empty text", "[[pad]]\nid = \"\"\n", "s.toml:2:6: pad[0].id: " + NotText},
      {"float", "[tokens]\nclear_pad = 5.5\n", "s.toml:2:13: tokens.clear_pad: " + Forms},
      {"array", "[[expect.pad]]\nid = [8, 0, 5]\n", "s.toml:2:6: expect.pad[0].id: " + Forms},
      {"boolean", "[[pad]]\nid = true\n", "s.toml:2:6: pad[0].id: " + Forms},
      {"negative packed", "[tokens]\nset_pad = -1\n",
       "s.toml:2:11: tokens.set_pad: value -1 out of range 0..4294967295 (a 32-bit GpioPadId)"},
      {"packed past 32 bits", "[[pad]]\nid = 0x100000000\n",
       "s.toml:2:6: pad[0].id: value 4294967296 out of range 0..4294967295 (a 32-bit GpioPadId)"},
      {"packed [[pad]] the PCH lacks", "[[pad]]\nid = 0x08130000\n",
       "s.toml:2:6: pad[0].id: 8:19:0 names group 19; a series-1 PCH (device id 0x4380) has groups 0..18"},
      {"the same pad in two forms", "[[pad]]\nid = \"8:0:5\"\n[[pad]]\nid = { chipset = 8, group = 0, pad = 5 }\n",
       "s.toml:4:6: pad[1].id: 8:0:5 is the same pad (group 0, pad 5) as pad[0] on line 2"},
  });
  // A token's packed identifier is the driver's input, refused or not by it.
  sim::ScenarioError Error;
  // 0x09130000 is 9:19:0, with the chipset id of series 2 and a group past the table, on the
  // default series-1 PCH. The same number under [[pad]] would be an error of the file.
  const auto S = sim::ParseScenario("[tokens]\nset_pad = 0x09130000\n", "s.toml", &Error);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->Tokens.at(TokenSetPad), 0x09130000u);
}

namespace fs = std::filesystem;

// The Setup variable from a dump: files written into a folder of the test's
// own, scenarios read as files of that folder.
class SetupDump : public testing::Test {
 protected:
  // The folder name joins the process id and the test's name, so tests running side by side do not
  // share files. Anything left under that name is removed first, and create_directories makes Dir
  // along with boards below it.
  void SetUp() override {
    Dir = fs::path(testing::TempDir()) / ("setup-dump-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "boards");
  }
  // GoogleTest calls this after a fatal assertion in the test body too, so the folder goes away
  // either way.
  void TearDown() override { fs::remove_all(Dir); }

  // Name is relative to Dir and may lead into boards, which SetUp has made. Binary mode keeps the
  // bytes as given, and the temporary stream closes at the end of its statement, so the file is
  // complete before the path is returned for use in a scenario.
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Dir / Name, std::ios::binary) << Bytes;
    return (Dir / Name).string();
  }
  // The scenario Text, read as the file boards/s.toml.
  std::optional<sim::Scenario> Read(const std::string& Text, sim::ScenarioError* Error) {
    // The file boards/s.toml does not exist on disk. Its path serves as the name in error
    // messages, and Folder is what a relative dump path starts from, so "setup.bin" means
    // boards/setup.bin and "../x" a file in Dir.
    sim::ScenarioReadOptions Options;
    Options.Folder = (Dir / "boards").string();
    return sim::ParseScenario(Text, (Dir / "boards" / "s.toml").string(), Error, Options);
  }
  // Puts the path that Read hands to the reader in front of line, column and message, giving the
  // whole expected error.
  std::string Where(const std::string& Place) const { return (Dir / "boards" / "s.toml").string() + ":" + Place; }

  fs::path Dir;
};

// A Setup image of Size bytes with FeatureSetting and PadLevelSetting.
std::string SetupImage(size_t Size, uint8_t Feature, uint8_t Level) {
  // The image starts as zeros, so the two settings are the only bytes that can be non-zero. The
  // bound checks allow images too short to hold them: with 16 bytes neither offset is reached and
  // the result is plain zeros.
  std::string Bytes(Size, '\0');
  if (sim::contract::SetupFeatureOffset < Size) Bytes[sim::contract::SetupFeatureOffset] = char(Feature);
  if (sim::contract::SetupPadLevelOffset < Size) Bytes[sim::contract::SetupPadLevelOffset] = char(Level);
  return Bytes;
}

// efivarfs names a file after the variable, a hyphen and the vendor GUID. The reader recognises
// the format by this name when dump_format is not given.
constexpr char EfivarfsSetup[] = "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";

TEST_F(SetupDump, GivesSizeBytesAndAttributesUnderTheKeysOfSetup) {
  const std::string Image = SetupImage(2642, 1, 1) + "";
  // The raw file gets a mark at byte 100 that the efivarfs files lack, so the rows show which file
  // was read.
  std::string Raw = Image;
  Raw[100] = char(0xAB);
  Write("boards/setup.bin", Raw);
  // The length 4 is needed because the prefix contains zero bytes, at which a plain C string would
  // end. The prefix holds the attributes in little-endian order, so 03 00 00 00 is read as 3.
  Write(std::string("boards/") + EfivarfsSetup, std::string("\x03\x00\x00\x00", 4) + Image);
  // The prefix 07 00 00 80 is 0x80000007, which checks that the top bit survives the reading.
  Write("Setup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", std::string("\x07\x00\x00\x80", 4) + SetupImage(3000, 2, 0));
  // After the prefix come 16 zeros and a 1, so the variable has 17 bytes and its one non-zero byte
  // is at offset 16.
  Write("short.efivar", std::string("\x27\x00\x00\x00", 4) + SetupImage(16, 0, 0) + "\x01");
  // Exactly the largest size accepted, with no zero byte, so each of the 65536 bytes must appear
  // in the map.
  Write("max.bin", std::string(65536, '\x01'));
  struct Case {
    const char* Name;
    std::string Setup;  // the [setup] table's keys
    size_t Size;
    // Zero bytes of a dump are left out of the map, but a byte set by a key is kept even when it
    // is 0. After the keys on top of the dump, offsets 100 and 2439 are therefore present with the
    // value 0.
    std::map<size_t, uint8_t> Bytes;
    UINT32 Attributes;
  };
  // A raw dump carries no attributes, so the scenario keeps the default ones.
  const UINT32 Default = sim::contract::SetupAttributes;
  // In the row that forces raw on an efivarfs file, the 4-byte prefix becomes part of the data:
  // the size grows from 2642 to 2646, byte 0 is the 3 of the prefix, and the settings move from 57
  // and 2439 to 61 and 2443. A forced format thus wins over the file name.
  const Case Cases[] = {
      {"raw, beside the scenario", "dump = \"setup.bin\"", 2642, {{57, 1}, {100, 0xAB}, {2439, 1}}, Default},
      {"efivarfs by its name", std::string("dump = \"") + EfivarfsSetup + "\"", 2642, {{57, 1}, {2439, 1}}, 3},
      {"efivarfs by its name, GUID in capitals, another folder",
       "dump = \"../Setup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"",
       3000,
       {{2439, 2}},
       0x80000007},
      {"efivarfs by dump_format", "dump = \"../short.efivar\"\ndump_format = \"efivarfs\"", 17, {{16, 1}}, 0x27},
      {"raw by dump_format, whatever the name",
       std::string("dump = \"") + EfivarfsSetup + "\"\ndump_format = \"raw\"",
       2646,
       {{0, 3}, {61, 1}, {2443, 1}},
       Default},
      {"absolute path",
       "dump = \"" + (Dir / "boards" / "setup.bin").string() + "\"",
       2642,
       {{57, 1}, {100, 0xAB}, {2439, 1}},
       Default},
      {"keys set on top of the dump",
       "dump = \"setup.bin\"\nfeature_setting = 0\nbytes = { \"100\" = 0, \"5\" = 9 }",
       2642,
       {{5, 9}, {57, 1}, {100, 0}, {2439, 0}},
       Default},
      {"size as the dump's", "dump = \"setup.bin\"\nsize = 2642", 2642, {{57, 1}, {100, 0xAB}, {2439, 1}}, Default},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::ScenarioError Error;
    const auto S = Read("[setup]\n" + C.Setup + "\n", &Error);
    ASSERT_TRUE(S) << Error.Text();
    EXPECT_TRUE(S->Setup.Present);
    EXPECT_EQ(S->Setup.Size, C.Size);
    EXPECT_EQ(S->Setup.Bytes, C.Bytes);
    EXPECT_EQ(S->Setup.Attributes, C.Attributes);
    EXPECT_FALSE(S->Setup.Dump.empty());
  }
  sim::ScenarioError Error;
  const auto Max = Read("[setup]\ndump = \"../max.bin\"\n", &Error);
  ASSERT_TRUE(Max) << Error.Text();
  // The limit counts the data itself, so a raw file of 65536 bytes is still taken.
  EXPECT_EQ(Max->Setup.Size, 65536u);
  EXPECT_EQ(Max->Setup.Bytes.size(), 65536u);
}

// The driver reads the dump's bytes: FeatureSetting 0 from the dump drives
// token 442's pad high and clears the drive's feature bit.
TEST_F(SetupDump, TheDriverReadsTheDumpsBytes) {
  // FeatureSetting is 0 and PadLevelSetting is 1. The scenario has no key that sets either, so the
  // outcome below can only come from the file.
  Write(std::string("boards/") + EfivarfsSetup, std::string("\x07\x00\x00\x00", 4) + SetupImage(2642, 0, 1));
  const std::string Text = std::string(R"([tokens]
root_port_1 = 1
clear_pad = "8:0:5"
set_pad = "8:0:6"
[setup]
dump = ")") + EfivarfsSetup +
                           R"("
[[pad]]
id = "8:0:5"
[[controller]]
bus = 1
ports = [[0x1C, 0]]
[controller.drive]
current = 1
)";
  sim::ScenarioError Error;
  const auto S = Read(Text, &Error);
  ASSERT_TRUE(S) << Error.Text();
  // Runs the driver's entry point against the simulated firmware built from the scenario, so the
  // dump is followed from file to variable to driver.
  const sim::ScenarioResult R = sim::RunScenario(*S, &PortPolicyEntry);
  ASSERT_EQ(R.Drives.size(), 1u);
  // The drive starts with current = 1, so 0 here shows a change made during the run and not a
  // default.
  EXPECT_EQ(R.Drives[0].Current, 0u);
  // Guards the index below. The count is left open because pads named by tokens are reported as
  // well as those of [[pad]] tables.
  ASSERT_FALSE(R.Pads.empty());
  EXPECT_EQ(R.Pads[0].Pad, 0x08000005u);
  // Bit 0 of Dw0 is the level of the pad; 1 is high.
  EXPECT_EQ(R.Pads[0].State.Dw0 & 1, 1u);
}

// A board file's dump lies beside the board file; the scenario's keys go on
// top of its bytes, and a size of the scenario must still be the dump's.
TEST_F(SetupDump, ABoardsDumpIsTakenFromTheBoardsFolder) {
  Write("boards/setup.bin", SetupImage(2642, 1, 1));
  // The dump's name has no folder. The scenario loaded below lies one level higher, where no
  // setup.bin exists, so a path resolved from the scenario's folder would not be found.
  Write("boards/board.toml", "[setup]\ndump = \"setup.bin\"\n");
  sim::ScenarioError Error;
  const auto S =
      sim::LoadScenarioFile(Write("s.toml", "board = \"boards/board.toml\"\n[setup]\nfeature_setting = 0\n"), &Error);
  ASSERT_TRUE(S) << Error.Text();
  // Dump holds the resolved path, not the name as written in the board file.
  EXPECT_EQ(S->Setup.Dump, (Dir / "boards" / "setup.bin").string());
  EXPECT_EQ(S->Setup.Size, 2642u);
  // The dump has 1 at offset 2439, and the scenario's feature_setting replaces it with 0; byte 57
  // comes through from the dump untouched.
  EXPECT_EQ(S->Setup.Bytes, (std::map<size_t, uint8_t>{{57, 1}, {2439, 0}}));
  const std::string Conflict = Write("conflict.toml", "board = \"boards/board.toml\"\n[setup]\nsize = 2000\n");
  EXPECT_FALSE(sim::LoadScenarioFile(Conflict, &Error));
  // The place is in the scenario, on the line of the size key, although the dump it disagrees with
  // was named by the board file.
  EXPECT_EQ(Error.Text(), Conflict + ":3:8: setup.size: size 2000 differs from the dump's 2642 bytes (" +
                              (Dir / "boards" / "setup.bin").string() + "); leave size out, the dump gives it");
  Write("boards/missing.toml", "[setup]\ndump = \"nothing.bin\"\n");
  EXPECT_FALSE(sim::LoadScenarioFile(Write("m.toml", "board = \"boards/missing.toml\"\n"), &Error));
  // Here the faulty key stands in the board file, so the error gives that file's path and line and
  // not those of m.toml, which was the file loaded.
  EXPECT_EQ(Error.Text(), (Dir / "boards" / "missing.toml").string() +
                              ":2:8: setup.dump: " + (Dir / "boards" / "nothing.bin").string() +
                              ": cannot be read: No such file or directory");
}

// Every dump that cannot be the variable is an error naming the key, the
// dump's path and why, and nothing waits on a FIFO or a device.
TEST_F(SetupDump, ErrorsNameTheKeyThePathAndWhy) {
  Write("boards/setup.bin", SetupImage(2642, 1, 1));
  Write("empty.bin", "");
  Write("three.efivar", "abc");
  Write("prefix-only.efivar", std::string("\x07\x00\x00\x00", 4));
  // One byte past the limit of 65536. The efivarfs file on the next line is one past its own
  // limit, 4 + 65536 + 1 = 65541.
  Write("big.bin", std::string(65537, '\0'));
  Write("big.efivar", std::string(65541, '\0'));
  // These two names have the efivarfs form but differ from the driver's variable, one in name and
  // GUID, the other in the GUID alone. Their content would be a valid efivarfs file, so the name
  // is what gets them refused.
  Write("Lang-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\x07\x00\x00\x00", 4) + "en");
  Write("Setup-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\x07\x00\x00\x00", 4) + "xx");
  fs::create_directories(Dir / "folder");
  // Nobody writes to this FIFO, and an ordinary open for reading would block until someone did. A
  // reader that opens the path before looking at its type would hang here.
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  // The expected paths keep "boards/.." because the reader joins its folder and the written path
  // without simplifying the result.
  const std::string Up = (Dir / "boards" / "..").string() + "/";
  const std::string Text = "[setup]\ndump = ";
  struct Case {
    const char* Name;
    std::string Setup;
    std::string Error;  // after the scenario's path
  };
  // The devices and the FIFO are refused by type, and /dev/zero shows why the size check alone
  // would not do: it has no end to reach. An empty file and an efivarfs file with nothing after
  // its prefix get different messages, since the second has 4 bytes but still no data.
  const Case Cases[] = {
      {"missing", "\"../missing.bin\"",
       "2:8: setup.dump: " + Up + "missing.bin: cannot be read: No such file or directory"},
      {"a folder", "\"../folder\"", "2:8: setup.dump: " + Up + "folder: is a directory, not a file"},
      {"a FIFO", "\"../fifo\"", "2:8: setup.dump: " + Up + "fifo: is a FIFO, not a regular file"},
      {"endless device", "\"/dev/zero\"", "2:8: setup.dump: /dev/zero: is a character device, not a regular file"},
      {"a terminal-like device", "\"/dev/null\"",
       "2:8: setup.dump: /dev/null: is a character device, not a regular file"},
      {"empty", "\"../empty.bin\"", "2:8: setup.dump: " + Up + "empty.bin: is empty"},
      {"too large", "\"../big.bin\"",
       "2:8: setup.dump: " + Up +
           "big.bin: is larger than 65536 bytes, the largest Setup variable: at most 65536 "
           "bytes of data"},
      {"too large for efivarfs", "\"../big.efivar\"\ndump_format = \"efivarfs\"",
       "2:8: setup.dump: " + Up +
           "big.efivar: is larger than 65540 bytes: the 4-byte attribute prefix and at most "
           "65536 bytes of data"},
      {"efivarfs shorter than its prefix", "\"../three.efivar\"\ndump_format = \"efivarfs\"",
       "2:8: setup.dump: " + Up +
           "three.efivar: 3 bytes, shorter than the 4-byte attribute prefix of an efivarfs "
           "file"},
      {"efivarfs without data", "\"../prefix-only.efivar\"\ndump_format = \"efivarfs\"",
       "2:8: setup.dump: " + Up +
           "prefix-only.efivar: holds the 4-byte attribute prefix of an efivarfs file and "
           "no data"},
      {"another variable's efivarfs file", "\"../Lang-8be4df61-93ca-11d2-aa0d-00e098032b8c\"",
       "2:8: setup.dump: the file name says it is the efivarfs file of the variable 'Lang' of vendor GUID "
       "8be4df61-93ca-11d2-aa0d-00e098032b8c, but the driver reads \"Setup\" of EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9; "
       "set dump_format (\"efivarfs\" or \"raw\") to take it all the same"},
      {"a Setup of another vendor", "\"../Setup-8be4df61-93ca-11d2-aa0d-00e098032b8c\"",
       "2:8: setup.dump: the file name says it is the efivarfs file of the variable 'Setup' of vendor GUID "
       "8be4df61-93ca-11d2-aa0d-00e098032b8c, but the driver reads \"Setup\" of EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9; "
       "set dump_format (\"efivarfs\" or \"raw\") to take it all the same"},
      {"size other than the dump's", "\"setup.bin\"\nsize = 100",
       "3:8: setup.size: size 100 differs from the dump's 2642 bytes (" + (Dir / "boards" / "setup.bin").string() +
           "); leave size out, the dump gives it"},
      {"a byte past the dump", "\"setup.bin\"\nbytes = { \"2642\" = 1 }",
       "3:20: setup.bytes.2642: byte 2642 lies past the end of the variable (size 2642)"},
      {"unknown format", "\"setup.bin\"\ndump_format = \"hex\"",
       "3:15: setup.dump_format: expected \"raw\" or \"efivarfs\""},
      {"empty path", "\"\"", "2:8: setup.dump: empty: the path of a file holding the variable's bytes"},
      {"not a string", "{ path = \"setup.bin\" }", "2:8: setup.dump: expected a string, got a table"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::ScenarioError Error;
    EXPECT_FALSE(Read(Text + C.Setup + "\n", &Error));
    // The whole message is compared, so the path and the reason are both pinned.
    EXPECT_EQ(Error.Text(), Where(C.Error));
  }
  sim::ScenarioError Error;
  // A format without a file to apply it to is refused, not ignored, and the error points at the
  // value of dump_format, the one key given.
  EXPECT_FALSE(Read("[setup]\ndump_format = \"raw\"\n", &Error));
  EXPECT_EQ(Error.Text(), Where("2:15: setup.dump_format: given without setup.dump, the file it describes"));
}

}  // namespace
