// SPDX-License-Identifier: Apache-2.0
// The scenario reader collecting every error of a file (--check): errors of
// independent tables and of the tables of one array all reported, in the
// order of the file, while errors that would only follow from an earlier
// one are not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"

namespace {

// Every error of a scenario text as its lines (its board, when given, is
// read as b.toml), and *More the errors left out.
std::vector<std::string> ErrorsOf(const std::string& Text, const std::optional<std::string>& Board = std::nullopt,
                                  size_t* More = nullptr) {
  sim::ScenarioErrors All;
  sim::ScenarioReadOptions Options;
  Options.ReadBoard = [&](const std::string&, std::string* Why) {
    if (!Board) *Why = "no such file";
    return Board;
  };
  Options.All = &All;
  sim::ScenarioError First;
  std::vector<std::string> Lines;
  if (sim::ParseScenario(Text, "s.toml", &First, Options)) {
    EXPECT_TRUE(All.List.empty());
    return Lines;
  }
  for (const sim::ScenarioError& E : All.List) Lines.push_back(E.Text());
  // The one error a caller that asks for one gets is the first of them.
  EXPECT_FALSE(Lines.empty());
  if (!Lines.empty()) {
    EXPECT_EQ(First.Text(), Lines.front());
  }
  if (More != nullptr) *More = All.More;
  return Lines;
}

struct Case {
  const char* Name;
  std::string Text;
  std::vector<std::string> Errors;
  std::optional<std::string> Board = std::nullopt;
};

TEST(ScenarioAllErrors, EveryIndependentErrorOnce) {
  const Case Cases[] = {
      {"unknown keys in two tables, two in one of them",
       "[tokens]\nroot_port_3 = 1\ndatabse = true\n[[controller]]\nname = \"a\"\ncolour = \"red\"\n",
       {"s.toml:2:15: tokens.root_port_3: unknown key 'root_port_3'; did you mean 'root_port_1'?",
        "s.toml:3:11: tokens.databse: unknown key 'databse'; did you mean 'database'?",
        "s.toml:6:10: controller[0].colour: unknown key 'colour' (keys of [[controller]]: name, segment, bus, "
        "device, function, ports, device_path, pci_io, device_path_protocol, install, drive)"}},
      {"a wrong type in one controller and a range error in another",
       "[[controller]]\nbus = \"x\"\n[[controller]]\ndevice = 300\n[[controller]]\nname = \"fine\"\n",
       {"s.toml:2:7: controller[0].bus: expected an integer, got the string \"x\"",
        "s.toml:4:10: controller[1].device: value 300 out of range 0..31"}},
      {"an error in the board file and one in the scenario, the scenario's first",
       "board = \"b.toml\"\n[[fail_call]]\nservice = \"GetVarible\"\n",
       {"s.toml:3:11: fail_call[0].service: the simulated firmware has no service 'GetVarible'; did you mean "
        "'GetVariable'?",
        "b.toml:2:8: setup.size: expected an integer, got the string \"big\""},
       "[setup]\nsize = \"big\"\n"},
      {"a failed [pch] skips the pads checked against it",
       "[pch]\ndevice_id = \"x\"\n[tokens]\nset_pad = \"8:99:0\"\n[[pad]]\nid = \"8:99:5\"\n[expect]\n"
       "[[expect.pad]]\nid = \"8:0:7\"\n[[controller]]\nbus = 999\n",
       {"s.toml:2:13: pch.device_id: expected an integer, got the string \"x\"",
        "s.toml:11:7: controller[0].bus: value 999 out of range 0..255"}},
      {"a failed controller skips the expectation naming controllers",
       "[[controller]]\nname = \"c\"\nbus = 999\n[expect]\n[[expect.drive]]\ncontroller = \"c\"\n"
       "[[expect.drive]]\ncontroller = \"c\"\ncommands = [\"Identify\"]\n",
       {"s.toml:3:7: controller[0].bus: value 999 out of range 0..255",
        "s.toml:9:13: expect.drive[1].commands[0]: expected \"GetFeatures\" or \"SetFeatures\""}},
      {"a failed [[pad]] skips the expectations' pad check, not the other pads",
       "[[pad]]\nid = \"8:0:5\"\ndw0 = -1\n[[pad]]\nid = \"8:0:6\"\ntx_lock = 1\n[[pad]]\nid = \"8:0:9\"\n"
       "[expect]\n[[expect.pad]]\nid = \"8:0:5\"\n",
       {"s.toml:3:7: pad[0].dw0: value -1 out of range 0..4294967295",
        "s.toml:6:11: pad[1].tx_lock: expected true or false, got the integer 1"}},
      {"what was read whole is still checked",
       "[[controller]]\nname = \"c\"\n[expect]\n[[expect.drive]]\ncontroller = \"d\"\n[tokens]\nroot_port_1 = 256\n",
       {"s.toml:5:14: expect.drive[0].controller: no controller named 'd' (its controllers: c)",
        "s.toml:7:15: tokens.root_port_1: value 256 out of range 0..255"}},
      {"in the order of the file, not of reading",
       "[[fail_call]]\nservice = \"RaiseTPL\"\n[setup]\nsize = 0\n[pch]\nport_config = 1\n[expect]\nname = 3\n",
       {"s.toml:2:11: fail_call[0].service: RaiseTPL returns no status, so it cannot be made to fail",
        "s.toml:4:8: setup.size: value 0 out of range 1..65536", "s.toml:6:15: pch.port_config: expected an array",
        "s.toml:8:8: expect.name: unknown key 'name' (keys of [expect]: sideband_messages, drive, pad)"}},
      {"a syntax error is one error",
       "[tokens]\nroot_port_3 = 1\n[pch\n",
       {"s.toml:3:5: Error while parsing table header: expected ']', saw '\\n'"}},
      {"a valid file has none", "[tokens]\nroot_port_1 = 1\n", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorsOf(C.Text, C.Board), C.Errors);
  }
}

// A file of very many errors shows the first 100 in file order and counts
// the rest.
TEST(ScenarioAllErrors, AtMostAHundred) {
  std::string Text;
  for (int I = 0; I < 150; ++I) Text += "[[controller]]\nbus = \"x\"\n";
  size_t More = 0;
  const std::vector<std::string> Errors = ErrorsOf(Text, std::nullopt, &More);
  ASSERT_EQ(Errors.size(), sim::MaxScenarioErrors);
  EXPECT_EQ(More, 50u);
  EXPECT_EQ(Errors.front(), "s.toml:2:7: controller[0].bus: expected an integer, got the string \"x\"");
  EXPECT_EQ(Errors.back(), "s.toml:200:7: controller[99].bus: expected an integer, got the string \"x\"");
}

// Without a list to collect into, reading stops at the first error it
// meets, as it always did.
TEST(ScenarioAllErrors, OneErrorWithoutTheList) {
  sim::ScenarioError Error;
  EXPECT_FALSE(sim::ParseScenario("[[controller]]\nbus = \"x\"\n[[controller]]\ndevice = 300\n", "s.toml", &Error));
  EXPECT_EQ(Error.Text(), "s.toml:2:7: controller[0].bus: expected an integer, got the string \"x\"");
}

}  // namespace
