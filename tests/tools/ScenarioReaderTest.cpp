// The scenario reader: pads in their three written forms, expectations that
// name what the scenario lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/PlatformContract.h"
#include "sim/scenario/ScenarioToml.h"

namespace {

using sim::contract::TokenClearPad;
using sim::contract::TokenSetPad;

std::string ErrorOf(const std::string& Text) {
  sim::ScenarioError Error;
  if (sim::ParseScenario(Text, "s.toml", &Error)) return "(accepted)";
  return Error.Text();
}

// A scenario text and the whole error it must give.
struct ErrorCase {
  const char* Name;
  std::string Text;
  std::string Error;
};

void ExpectErrors(const std::vector<ErrorCase>& Cases) {
  for (const ErrorCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorOf(C.Text), C.Error);
  }
}

// An expectation can only name a pad whose end state the run reports (a
// [[pad]] table's, or a token's pad the PCH has, when the driver reads the
// tokens) and a controller the scenario has; anything else is an error in
// the file, with its place, not an expectation that fails at run time.
TEST(ScenarioReader, ExpectationsForWhatTheScenarioLacksAreFileErrors) {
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
  EXPECT_EQ(S->Expect.Pads[0].Pad, 0x08000005u);
  EXPECT_EQ(S->Expect.Pads[1].Pad, 0x08000006u);
  EXPECT_EQ(S->Expect.Pads[2].Pad, 0x080C0053u);
}

// Every place that names a pad takes the packed identifier, the table of its
// three fields and the chipset:group:pad text alike.
TEST(ScenarioReader, PadsInEveryFormAndPlace) {
  struct Case {
    const char* Name;
    std::string Pch;  // the [pch] table
    std::string Pad;  // the written pad
    uint32_t Id;
  };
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
  const std::string Forms =
      "expected a pad: its packed identifier (0x08000005), { chipset = 8, group = 0, pad = 5 } or \"8:0:5\"";
  const std::string NotText = "expected chipset:group:pad in decimal, such as \"8:0:5\"";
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
  const auto S = sim::ParseScenario("[tokens]\nset_pad = 0x09130000\n", "s.toml", &Error);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->Tokens.at(TokenSetPad), 0x09130000u);
}

}  // namespace
