// SPDX-License-Identifier: Apache-2.0
// The scenario reader on hostile text: nesting the TOML library would
// recurse on without bound, floats where integers belong, one Setup byte
// under two keys, device path texts with typing mistakes. Each is an error in
// the file (with its place) and never a crash, undefined behaviour or a
// silently different scenario.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"
#include "sim/scenario/TomlDepth.h"

namespace {

std::string Repeat(const std::string& Part, size_t Count, const std::string& Between) {
  std::string Out;
  for (size_t I = 0; I < Count; ++I) Out += (I == 0 ? "" : Between) + Part;
  return Out;
}

// The error of a scenario text (its board, when given, is read as b.toml).
std::string ErrorOf(const std::string& Text, const std::optional<std::string>& Board = std::nullopt) {
  sim::ScenarioReadOptions Options;
  Options.ReadBoard = [&](const std::string&, std::string* Why) {
    if (!Board) *Why = "no such file";
    return Board;
  };
  sim::ScenarioError Error;
  if (sim::ParseScenario(Text, "s.toml", &Error, Options)) return "(accepted)";
  return Error.Text();
}

struct Case {
  const char* Name;
  std::string Text;
  std::string Error;  // the whole error text
  std::optional<std::string> Board = std::nullopt;
};

void ExpectErrors(const std::vector<Case>& Cases) {
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorOf(C.Text, C.Board), C.Error) << C.Name;
  }
}

const std::string Levels = "at most 16 levels of keys and tables";

// Keys and headers of tens of thousands of parts overflowed the stack inside
// the TOML library; nesting is bounded before it reads the text.
TEST(ScenarioHostile, DeepKeysAndNestingAreRefusedBeforeTheLibraryReadsThem) {
  ExpectErrors({
      {"dotted key of 31250 parts", Repeat("a", 31250, ".") + " = 1\n",
       "s.toml:1:1: a dotted key of 31250 parts: " + Levels},
      {"array of tables header of 60000 parts", "[[" + Repeat("a", 60000, ".") + "]]\n",
       "s.toml:1:1: an array of tables header of 60000 parts: " + Levels},
      {"table header of 100000 parts", "[" + Repeat("a", 100000, ".") + "]\n",
       "s.toml:1:1: a table header of 100000 parts: " + Levels},
      {"header with blanks and quoted parts", "name = \"x\"\n[ a . \"b\" . 'c' . " + Repeat("d", 14, ".") + " ]\n",
       "s.toml:2:1: a table header of 17 parts: " + Levels},
      {"dotted key after a byte order mark", "\xEF\xBB\xBF" + Repeat("a", 31250, ".") + " = 1\n",
       "s.toml:1:1: a dotted key of 31250 parts: " + Levels},
      {"dotted key inside an inline table", "[setup]\nbytes = { " + Repeat("a", 17, ".") + " = 1 }\n",
       "s.toml:2:11: a dotted key of 17 parts: " + Levels},
      {"dotted key after a comma of an inline table", "x = { a = 1, " + Repeat("b", 20, ".") + " = 2 }\n",
       "s.toml:1:14: a dotted key of 20 parts: " + Levels},
      {"arrays 17 deep", "x = " + std::string(17, '[') + std::string(17, ']') + "\n",
       "s.toml:1:21: arrays and inline tables nested more than 16 deep: " + Levels},
      {"inline tables 17 deep", "x = " + Repeat("{ a = ", 17, "") + "1" + std::string(17, '}') + "\n",
       "s.toml:1:101: arrays and inline tables nested more than 16 deep: " + Levels},
      {"arrays and inline tables mixed", "x = " + Repeat("[{ a = ", 9, "") + "1" + Repeat("}]", 9, "") + "\n",
       "s.toml:1:61: arrays and inline tables nested more than 16 deep: " + Levels},
      {"deep key in a multi-line array", "x = [\n  1,\n  { " + Repeat("k", 18, ".") + " = 2 },\n]\n",
       "s.toml:3:5: a dotted key of 18 parts: " + Levels},
      {"deep key in the board file", "board = \"b.toml\"\n", "b.toml:3:1: a dotted key of 31250 parts: " + Levels,
       "# board\n[pch]\n" + Repeat("a", 31250, ".") + " = 1\n"},
      {"deep header in the board file", "board = \"b.toml\"\n",
       "b.toml:1:1: an array of tables header of 60000 parts: " + Levels, "[[" + Repeat("a", 60000, ".") + "]]\n"},
  });
}

// What the scan must not take for key parts: dots in strings, comments and
// values, quoted keys that hold dots, text in multi-line strings. Each text
// here nests no deeper than 16 levels.
TEST(ScenarioHostile, TheDepthScanReadsTomlAsTheLibraryDoes) {
  const std::string Dots = Repeat("a", 40, ".");
  struct Shallow {
    const char* Name;
    std::string Text;
  };
  const Shallow Cases[] = {
      {"dots in a basic string", "name = \"" + Dots + "\"\n"},
      {"dots in a literal string", "name = '" + Dots + "'\n"},
      {"escaped quote before dots", "name = \"\\\" " + Dots + " = 1\"\n"},
      {"dots in a comment", "# " + Dots + " = 1\nname = 1 # " + Dots + "\n"},
      {"a quoted key that holds dots", "\"" + Dots + "\" = 1\n'" + Dots + "' = 2\n"},
      {"a header with a quoted part that holds dots", "[\"" + Dots + "\".b]\n"},
      {"key lines inside a multi-line basic string", "d = \"\"\"\n" + Dots + " = 1\n[" + Dots + "]\n\"\"\"\n"},
      {"key lines inside a multi-line literal string", "d = '''\n" + Dots + " = 1\n'''\n"},
      {"quotes before the closing three", "d = \"\"\"x\"\"\"\"\"\ne = '''y'''''\n"},
      {"an escaped quote in a multi-line string", "d = \"\"\"\\\"\"\"\n" + Dots + "\n\"\"\"\n"},
      {"a line-ending backslash", "d = \"\"\"a \\\n  " + Dots + " = 1\"\"\"\n"},
      {"dots in values", "a = 1.5\nb = 1979-05-27T07:32:00.999Z\nc = [1.5, 2.5e3]\n"},
      {"16 parts", Repeat("a", 16, ".") + " = 1\n[" + Repeat("b", 16, ".") + "]\n[[" + Repeat("c", 16, ".") + "]]\n"},
      {"16 levels of arrays", "x = " + std::string(16, '[') + std::string(16, ']') + "\n"},
      {"closed arrays do not add up", "x = " + Repeat("[[[[[[[[[[]]]]]]]]]]", 10, ", ") + "\n"},
      {"brackets in strings inside arrays", "x = [\"[[[[[[[[[[[[[[[[[[\", '{{{{{{{{{{{{{{{{{{']\n"},
      {"unterminated string", "name = \"" + Dots + "\n[a]\n"},
  };
  for (const Shallow& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Fault = sim::CheckTomlDepth(C.Text);
    EXPECT_FALSE(Fault.has_value()) << C.Name << ": " << Fault->Line << ":" << Fault->Column << ": " << Fault->Message;
  }
}

// A float for an integer key was handed to the library's integer accessor,
// which converts it (out of range for 2E43: undefined); it is a type error
// like a string.
TEST(ScenarioHostile, FloatsWhereIntegersBelongAreTypeErrors) {
  ExpectErrors({
      {"size 2E43", "[setup]\nsize=2E43\n", "s.toml:2:6: setup.size: expected an integer, got a floating-point number"},
      {"bus 1e19", "[[controller]]\nbus=1e19\n",
       "s.toml:2:5: controller[0].bus: expected an integer, got a floating-point number"},
      {"integral float", "[tokens]\nroot_port_1 = 1.0\n",
       "s.toml:2:15: tokens.root_port_1: expected an integer, got a floating-point number"},
      {"infinity", "[pch.sideband]\nbusy_after_start = inf\n",
       "s.toml:2:20: pch.sideband.busy_after_start: expected an integer, got a floating-point number"},
      {"not a number", "[pch]\ndevice_id = nan\n",
       "s.toml:2:13: pch.device_id: expected an integer, got a floating-point number"},
      {"port_config entry", "[pch]\nport_config = [1e300]\n",
       "s.toml:2:16: pch.port_config[0]: expected a 32-bit register value"},
      {"fail_messages entry", "[pch.sideband]\nfail_messages = [1e30]\n",
       "s.toml:2:18: pch.sideband.fail_messages[0]: expected a message number counted from 1"},
      {"Setup byte value", "[setup]\nbytes = { \"5\" = 1e300 }\n",
       "s.toml:2:17: setup.bytes.5: expected a byte value 0..255"},
      {"port pair", "[[controller]]\nports = [[1e19, 0]]\n",
       "s.toml:2:10: controller[0].ports[0]: expected [device, function]"},
      {"packed pad", "[[pad]]\nid = 1e40\n",
       "s.toml:2:6: pad[0].id: expected a pad: its packed identifier (0x08000005), { chipset = 8, group = 0, pad = 5 } "
       "or \"8:0:5\""},
      {"pad table field", "[[pad]]\nid = { chipset = 8e20, group = 0, pad = 5 }\n",
       "s.toml:2:18: pad[0].id.chipset: expected an integer"},
      {"status", "[[controller]]\n[controller.drive]\npassthru_status = -1e30\n",
       "s.toml:3:19: controller[0].drive.passthru_status: expected a status name such as \"EFI_DEVICE_ERROR\" or a "
       "number"},
      {"expected level", "[[pad]]\nid = 0x08000005\n[[expect.pad]]\nid = 0x08000005\nlevel = 1e19\n",
       "s.toml:5:9: expect.pad[0].level: expected an integer, got a floating-point number"},
  });
}

// Every offset has several spellings; two keys for one byte left the order
// of the keys to decide. Board and scenario still merge byte by byte.
TEST(ScenarioHostile, OneSetupByteHasOneKey) {
  ExpectErrors({
      {"three spellings of 2439", "[setup]\nbytes = { \"2439\" = 1, \"0x987\" = 0, \"02439\" = 1 }\n",
       "s.toml:2:33: setup.bytes.0x987: byte 2439 is already set by setup.bytes.2439 on line 2; give each byte one "
       "key"},
      {"hex digits in either case", "[setup]\nbytes = { \"0xA\" = 1, \"0Xa\" = 2 }\n",
       "s.toml:2:30: setup.bytes.0Xa: byte 10 is already set by setup.bytes.0xA on line 2; give each byte one key"},
      {"a bytes table of its own", "[setup.bytes]\n\"57\" = 1\n\"0x39\" = 0\n",
       "s.toml:3:10: setup.bytes.0x39: byte 57 is already set by setup.bytes.57 on line 2; give each byte one key"},
      {"feature_setting and its offset", "[setup]\nfeature_setting = 1\nbytes = { \"0x987\" = 0 }\n",
       "s.toml:3:21: setup.bytes.0x987: byte 2439 is already set by setup.feature_setting on line 2; give each byte "
       "one key"},
      {"pad_level after its offset", "[setup]\nbytes = { \"057\" = 1 }\npad_level = 0\n",
       "s.toml:3:13: setup.pad_level: byte 57 is already set by setup.bytes.057 on line 2; give each byte one key"},
      {"twice in the board file", "board = \"b.toml\"\n",
       "b.toml:2:30: setup.bytes.0x10: byte 16 is already set by setup.bytes.16 on line 2; give each byte one key",
       "[setup]\nbytes = { \"16\" = 1, \"0x10\" = 2 }\n"},
  });
  sim::ScenarioReadOptions Options;
  Options.ReadBoard = [](const std::string&, std::string*) -> std::optional<std::string> {
    return "[setup]\nbytes = { \"2439\" = 1 }\n";
  };
  sim::ScenarioError Error;
  const auto S =
      sim::ParseScenario("board = \"b.toml\"\n[setup]\nbytes = { \"0x987\" = 0 }\n", "s.toml", &Error, Options);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->Setup.Bytes.at(2439), 0) << "the scenario's byte goes over the board's";
}

// A device path text with a typing mistake read as other nodes (an empty
// node for "//" or a trailing "/", a file path for a node with a blank).
TEST(ScenarioHostile, DevicePathTyposAreErrors) {
  const std::string Key = "s.toml:2:15: controller[0].device_path: ";
  ExpectErrors({
      {"trailing slash", "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,0x4)/\"\n",
       Key + "`PciRoot(0x0)/Pci(0x1C,0x4)/` at 27: expected a node after \"/\", not the end of the text"},
      {"double slash", "[[controller]]\ndevice_path = \"PciRoot(0x0)//Pci(0x1C,0x4)\"\n",
       Key + "`PciRoot(0x0)//Pci(0x1C,0x4)` at 13: expected a node after \"/\", not \"/\""},
      {"blank before the parenthesis", "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci (0x1C,0x4)\"\n",
       Key + "`PciRoot(0x0)/Pci (0x1C,0x4)` at 16: expected \"(\" right after the node name \"Pci\", not a blank"},
      {"leading blank", "[[controller]]\ndevice_path = \" PciRoot(0x0)/Pci(0x1C,0x4)\"\n",
       Key + "` PciRoot(0x0)/Pci(0x1C,0x4)` at 0: expected a node, not a blank"},
      {"missing parenthesis", "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci0x1C,0x4)\"\n",
       Key + "`PciRoot(0x0)/Pci0x1C,0x4)` at 24: expected a node name and \"(\", or a file path, which starts with "
             "\"\\\" or holds no \"(\" or \")\""},
  });
}

}  // namespace
