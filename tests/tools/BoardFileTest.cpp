// SPDX-License-Identifier: Apache-2.0
// Board files: a scenario's board = "PATH" and how the board's platform and
// the scenario's own keys merge; the errors of a board file, each naming its
// file, line and key; portpolicy-sim with a board (status 3 for a bad one,
// the board file in the output and the JSON).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"
#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

class BoardFile : public tooltest::ScratchFolder {
 protected:
  BoardFile() : ScratchFolder("portpolicy-board-test-") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    fs::create_directories(Dir / "boards");
  }
};

constexpr const char* Board = R"(# the board
[pch]
device_id = 0x4380
port_config = [0x3210, 0x7654, 0x3210]
[pch.sideband]
fail_messages = [2, 3]
fail_status = 1
busy_after_start = 4
[tokens]
root_port_1 = 5
clear_pad = 0x08000005
set_pad = 0x08000006
[setup]
bytes = { "0x987" = 1, "57" = 1, "100" = 7 }
[[pad]]
id = 0x08000005
dw0 = 0x44000200
ownership = 2
[[pad]]
id = 0x08000006
dw0 = 0x44000201
tx_lock = true
)";

// What the scenario says goes over the board: scalars replace, arrays
// replace whole, a lone fail_status changes the board's messages, tokens and
// Setup bytes merge one by one (feature_setting is the board's byte 0x987),
// a [[pad]] of the board's pad keeps the keys it does not give, new pads
// follow the board's.
TEST_F(BoardFile, TheScenarioGoesOverTheBoard) {
  Write("boards/desk.toml", Board);
  const std::string Scenario = Write("s.toml", R"(board = "boards/desk.toml"
[pch]
port_config = [0x7654]
[pch.sideband]
fail_status = 3
[tokens]
root_port_2 = 9
set_pad = 0x08000007
[setup]
feature_setting = 0
bytes = { "101" = 8 }
[[pad]]
id = 0x08000005
tx_lock = true
[[pad]]
id = 0x08000007
[[controller]]
)");
  sim::ScenarioError Error;
  const auto S = sim::LoadScenarioFile(Scenario, &Error);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->BoardFile, (Dir / "boards/desk.toml").string());
  EXPECT_EQ(S->PchDeviceId, 0x4380);
  EXPECT_EQ(S->PortConfig, (std::map<unsigned, uint32_t>{{0, 0x7654}}));
  EXPECT_EQ(S->Sideband.FailMessages, (std::map<uint64_t, uint8_t>{{2, 3}, {3, 3}}));
  EXPECT_EQ(S->Sideband.BusyAfterStart, 4u);
  EXPECT_EQ(S->Tokens, (std::map<UINTN, UINT64>{{440, 5}, {441, 9}, {442, 0x08000005}, {443, 0x08000007}}));
  EXPECT_EQ(S->Setup.Bytes, (std::map<size_t, uint8_t>{{57, 1}, {100, 7}, {101, 8}, {2439, 0}}));
  ASSERT_EQ(S->Pads.size(), 3u);
  EXPECT_EQ(S->Pads[0].Pad, 0x08000005u);
  EXPECT_EQ(S->Pads[0].State.Dw0, 0x44000200u) << "the board's DW0 stays";
  EXPECT_EQ(S->Pads[0].State.Ownership, 2);
  EXPECT_TRUE(S->Pads[0].State.TxLock) << "the scenario's tx_lock";
  EXPECT_TRUE(S->Pads[0].State.HostOwned);
  EXPECT_EQ(S->Pads[1].Pad, 0x08000006u);
  EXPECT_TRUE(S->Pads[1].State.TxLock);
  EXPECT_EQ(S->Pads[2].Pad, 0x08000007u);
  EXPECT_EQ(S->Pads[2].State, (sim::PadState{0, 0, true, false, false}));
  EXPECT_EQ(S->Controllers.size(), 1u);

  // A board alone is a platform without controllers; a scenario that says
  // nothing more runs on it as it is.
  const std::string Bare = Write("bare.toml", "board = \"boards/desk.toml\"\n");
  const auto B = sim::LoadScenarioFile(Bare, &Error);
  ASSERT_TRUE(B) << Error.Text();
  EXPECT_EQ(B->Setup.Bytes.at(2439), 1);
  EXPECT_EQ(B->Sideband.FailMessages, (std::map<uint64_t, uint8_t>{{2, 1}, {3, 1}}));
}

// Every error of a board or of the way a scenario names it: the message
// names the file the fault is in, its line and column and the key.
TEST_F(BoardFile, ErrorsNameTheBoardFileLineAndKey) {
  struct Case {
    const char* Name;
    std::string Board;     // written to boards/b.toml unless empty
    std::string Scenario;  // its first line names the board
    std::string Error;     // the start of the error text; BOARD and DIR are replaced
  };
  const std::string Names = "board = \"boards/b.toml\"\n";
  fs::create_directories(Dir / "boards/folder.toml");
  Write("boards/empty.toml", "");
  Write("boards/comments.toml", "# to be written\n");
  Write("boards/utf8.toml", "[tokens]\nroot_port_1 = 1 # \xff\xfe\n");
  ASSERT_EQ(::mkfifo((Dir / "boards/fifo").c_str(), 0600), 0);
  const Case Cases[] = {
      {"a board names a board", "board = \"other.toml\"\n", Names,
       "BOARD:1:9: board: a board file cannot name another board file"},
      {"controllers belong in the scenario", "[tokens]\nroot_port_1 = 1\n[[controller]]\nbus = 1\n", Names,
       "BOARD:3:1: controller: a board file holds only the platform (pch, tokens, setup, pad); controller belongs "
       "in the scenario"},
      {"expectations belong in the scenario", "[expect]\nsideband_messages = 0\n", Names,
       "BOARD:1:1: expect: a board file holds only the platform"},
      {"a name belongs in the scenario", "name = \"desk\"\n", Names, "BOARD:1:8: name: a board file holds only"},
      {"misspelt top-level key", "[tokenz]\n", Names,
       "BOARD:1:1: tokenz: unknown key 'tokenz'; did you mean 'tokens'?"},
      {"unknown top-level key", "[wiring]\n", Names,
       "BOARD:1:1: wiring: unknown key 'wiring' (keys of a board file: pch, tokens, setup, pad)"},
      {"unknown key in a table", "[pch]\ndevice = 1\n", Names,
       "BOARD:2:10: pch.device: unknown key 'device' (keys of [pch]: device_id, port_config, sideband)"},
      {"wrong type", "[tokens]\nroot_port_1 = \"5\"\n", Names,
       "BOARD:2:15: tokens.root_port_1: expected an integer, got the string \"5\""},
      {"out of range", "[pch.sideband]\ncompletion_status = 4\n", Names,
       "BOARD:2:21: pch.sideband.completion_status: value 4 out of range 0..3"},
      {"TOML syntax", "[pch]\ndevice_id = = 1\n", Names, "BOARD:2:13: "},
      {"the same pad twice in the board", "[[pad]]\nid = 0x08000005\n[[pad]]\nid = 0x08000005\n", Names,
       "BOARD:4:6: pad[1].id: 8:0:5 is the same pad (group 0, pad 5) as pad[0] on line 2"},
      {"a board pad the scenario's PCH lacks", "[[pad]]\nid = 0x08010012\n", Names + "[pch]\ndevice_id = 0xA080\n",
       "BOARD:2:6: pad[0].id: 8:1:18 names pad 18 of group 1, which has pads 0..15 on a series-2 PCH"},
      {"a scenario's Setup too small for the board's bytes", "[setup]\nfeature_setting = 1\n",
       Names + "[setup]\nsize = 100\n",
       "DIR/s.toml:3:8: setup.size: a variable of 100 bytes leaves out byte 2439, which the board file sets"},
      {"a board's Setup too small for the scenario's bytes", "[setup]\nsize = 100\n",
       Names + "[setup]\nfeature_setting = 1\n",
       "DIR/s.toml:3:19: setup.feature_setting: byte 2439 lies past the end of the variable (size 100)"},
      {"missing", "", "board = \"boards/none.toml\"\n",
       "DIR/s.toml:1:9: board: DIR/boards/none.toml: cannot be read: No such file or directory"},
      {"a directory", "", "board = \"boards/folder.toml\"\n",
       "DIR/s.toml:1:9: board: DIR/boards/folder.toml: is a directory"},
      {"empty", "", "board = \"boards/empty.toml\"\n", "DIR/s.toml:1:9: board: DIR/boards/empty.toml: is empty"},
      {"nothing but comments", "", "board = \"boards/comments.toml\"\n",
       "DIR/s.toml:1:9: board: DIR/boards/comments.toml: holds no board (no key at all)"},
      {"endless", "", "board = \"/dev/zero\"\n",
       "DIR/s.toml:1:9: board: /dev/zero: is a character device, not a regular file"},
      {"a FIFO", "", "board = \"boards/fifo\"\n",
       "DIR/s.toml:1:9: board: DIR/boards/fifo: is a FIFO, not a regular file"},
      {"the scenario itself", "", "board = \"s.toml\"\n[[controller]]\n",
       "DIR/s.toml:1:9: board: DIR/s.toml: is this scenario file itself"},
      {"the scenario itself by another path", "", "board = \"boards/../s.toml\"\n",
       "DIR/s.toml:1:9: board: DIR/boards/../s.toml: is this scenario file itself"},
      {"empty path", "", "board = \"\"\n", "DIR/s.toml:1:9: board: the path of the board file is empty"},
      {"a NUL in the path", "", "board = \"b\\u0000.toml\"\n",
       "DIR/s.toml:1:9: board: the path of the board file holds a NUL character"},
      {"not a string", "", "board = 1\n", "DIR/s.toml:1:9: board: expected a string, got the integer 1"},
      {"a board that is no UTF-8", "", "board = \"boards/utf8.toml\"\n", "DIR/boards/utf8.toml:2:"},
  };
  const std::string BoardPath = (Dir / "boards/b.toml").string();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove(BoardPath);
    if (!C.Board.empty()) Write("boards/b.toml", C.Board);
    const std::string Scenario = Write("s.toml", C.Scenario);
    std::string Expected = C.Error;
    for (const auto& [From, To] : {std::pair<std::string, std::string>{"BOARD", BoardPath}, {"DIR", Dir.string()}})
      for (size_t At; (At = Expected.find(From)) != std::string::npos;) Expected.replace(At, From.size(), To);
    sim::ScenarioError Error;
    EXPECT_FALSE(sim::LoadScenarioFile(Scenario, &Error));
    EXPECT_EQ(Error.Text().substr(0, Expected.size()), Expected) << Error.Text();
  }
}

using tooltest::ToolRun;

// portpolicy-sim names the board file in its output, JSON and report; a bad board
// is an invalid scenario, status 3, with nothing on standard output.
TEST_F(BoardFile, TheToolNamesTheBoardAndRefusesABadOne) {
  auto Run = [&](const std::vector<std::string>& Args) { return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir); };
  const std::string BoardPath = Write("boards/desk.toml", Board);
  const std::string Scenario = Write("s.toml", "board = \"boards/desk.toml\"\n[[controller]]\nports = [[0x1C, 4]]\n");
  const ToolRun Json = Run({"--json", "--quiet", Scenario});
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_EQ(nlohmann::json::parse(Json.Out)["board"], BoardPath);
  const ToolRun Text = Run({"--quiet", Scenario});
  EXPECT_NE(Text.Out.find("\n  board file: " + BoardPath + "\n"), std::string::npos) << Text.Out;
  const ToolRun Page = Run({"--quiet", "--report", (Dir / "r.html").string(), Scenario});
  ASSERT_EQ(Page.Status, 0) << Page.Err;
  EXPECT_NE(tooltest::ReadFile(Dir / "r.html").find("<td>Board file</td><td>" + BoardPath), std::string::npos);
  const ToolRun Default = Run({"--json", "--quiet"});
  EXPECT_TRUE(nlohmann::json::parse(Default.Out)["board"].is_null());

  Write("boards/desk.toml", "[[controller]]\n");
  const ToolRun Bad = Run({Scenario});
  EXPECT_EQ(Bad.Status, 3);
  EXPECT_EQ(Bad.Out, "");
  EXPECT_NE(Bad.Err.find(BoardPath + ":1:1: controller: a board file holds only the platform"), std::string::npos)
      << Bad.Err;
}

// A scenario given as text alone (no file, no folder) reads no board: the
// fuzz target and the tests parse text without touching the file system.
TEST(BoardFileText, ScenarioTextAloneReadsNoBoard) {
  sim::ScenarioError Error;
  EXPECT_FALSE(sim::ParseScenario("board = \"b.toml\"\n", "s.toml", &Error));
  EXPECT_EQ(Error.Text(),
            "s.toml:1:9: board: board files are read only for a scenario file, and this scenario is "
            "text alone");
  // With a reader of boards, the path it is given is the folder and the
  // board joined.
  std::string Asked;
  sim::ScenarioReadOptions Options{"some/folder", [&](const std::string& Path, std::string*) {
                                     Asked = Path;
                                     return std::optional<std::string>("[tokens]\nroot_port_1 = 3\n");
                                   }};
  const auto S = sim::ParseScenario("board = \"b.toml\"\n", "s.toml", &Error, Options);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(Asked, "some/folder/b.toml");
  EXPECT_EQ(S->Tokens.at(440), 3u);
}

}  // namespace
