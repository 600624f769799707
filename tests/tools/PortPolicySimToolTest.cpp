// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim: the built-in default, the example scenarios, --json, the
// [expect] checks, and the errors for bad scenario files and bad usage.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"

namespace fs = std::filesystem;

namespace {

// Holds what one run of the tool left behind. Run fills it from files that the next run
// overwrites, so the texts are copies and results of several runs can be kept and compared side by
// side.
struct ToolRun {
  // Stays apart from real exit statuses, which lie in 0..255, so a run that did not exit normally
  // cannot match an expected status.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, not an
// error, so a comparison with "" cannot tell a missing file from an empty one.
std::string ReadFile(const fs::path& P) {
  std::ifstream In(P);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Gives each test its own scratch directory and the means to run the tool through the shell. Write
// puts input files into the directory, Run puts the captured output there as "out" and "err", so
// tests must not use those two names for their own files.
class PortPolicySimTool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, the test name keeps the
    // tests of one process apart. Run puts this path into its redirections without quotes, so the
    // temporary directory's path must hold no spaces or other characters special to the shell.
    Dir = fs::temp_directory_path() / ("portpolicy-sim-test-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    // Succeeds as well when the directory is already there, for instance left by a killed process
    // that had the same id.
    fs::create_directories(Dir);
  }
  // Runs after a failed ASSERT too, since that only leaves the test body; files written into Dir
  // therefore need no cleanup in the tests.
  void TearDown() override { fs::remove_all(Dir); }

  // AddressSpaceKiB: the tool runs under that limit (ulimit -v), 0 none.
  ToolRun Run(const std::vector<std::string>& Args, size_t AddressSpaceKiB = 0) {
    // The limit is set in the shell that system() starts and the tool inherits it, so the test
    // process keeps its own. 48 * 1024 gives "ulimit -v 49152; " in front of the command.
    std::string Command = AddressSpaceKiB ? "ulimit -v " + std::to_string(AddressSpaceKiB) + "; " : std::string();
    Command += PORTPOLICY_SIM_BINARY;
    // Single quotes hand each argument over unchanged, including an empty one and ones with
    // spaces, backslashes, newlines or control bytes. An argument must not contain a single quote
    // itself, as that would end the quoting.
    for (const std::string& A : Args) Command += " '" + A + "'";
    // Both files are truncated by each run, so they hold the latest run's output only and must be
    // read before Run is called again.
    Command += " >" + (Dir / "out").string() + " 2>" + (Dir / "err").string();
    ToolRun R;
    const int Raw = std::system(Command.c_str());
    // system() returns a wait status, not an exit status, and WEXITSTATUS means something only
    // after a normal exit. A tool killed by a signal shows as -1 or, when the shell outlives it,
    // as 128 plus the signal number.
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    R.Out = ReadFile(Dir / "out");
    R.Err = ReadFile(Dir / "err");
    return R;
  }
  // Creates or replaces a file in Dir and returns its path, ready to be an argument for Run. The
  // text's full size is written, so zero bytes in it are kept.
  std::string Write(const std::string& Name, const std::string& Text) {
    const fs::path P = Dir / Name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool can be started on the file.
    std::ofstream(P) << Text;
    return P.string();
  }

  // Set by SetUp before the test body runs and removed with its contents by TearDown.
  fs::path Dir;
};

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. That test needs an #if
// of its own below: a compiler without __has_feature could not parse it in the same condition as
// defined().
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// The JSON trace entry of this kind and name with these fields, or null.
const nlohmann::json* FindEntry(const nlohmann::json& Trace, const nlohmann::json& Fields) {
  // Entries are tried in trace order and the first match wins. Fields is a subset to look for:
  // whatever else an entry holds is ignored. The result points into Trace, so Trace must outlive
  // it.
  for (const nlohmann::json& E : Trace) {
    bool All = true;
    // contains() has to come first, because operator[] on a const JSON object must not be given a
    // key that is absent. The loop ends at the first field that differs.
    for (auto It = Fields.begin(); It != Fields.end() && All; ++It) All = E.contains(It.key()) && E[It.key()] == *It;
    if (All) return &E;
  }
  return nullptr;
}

// Runs the built-in scenario twice, once as JSON and once as text. The JSON is searched for the
// milestones of the driver's work and checked for its end state and firmware figures, then its
// trace serves as the reference for the text output.
TEST_F(PortPolicySimTool, DefaultScenarioShowsTheWholeRoad) {
  // No scenario file is named, which makes the tool run its built-in default.
  const ToolRun R = Run({"--json"});
  // Stops the test here on failure, since parse() below would throw on output that is no JSON and
  // hide the tool's own message.
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  const auto J = nlohmann::json::parse(R.Out);
  // clang-format off
  const nlohmann::json Steps[] = {
      {{"kind", "service"}, {"name", "CreateEvent"}, {"result", "event#1"}},
      {{"kind", "service"},
       {"name", "LocateHandle"},
       {"arguments", {"ByProtocol", "NvmePassThru", "null", "128"}},
       {"status", "Not Found"}},
      {{"kind", "service"},
       {"name", "LocateHandle"},
       {"arguments", {"ByRegisterNotify", "null", "registration#1", "8"}},
       {"result", "handle#2"},
       {"status", "Success"}},
      {{"kind", "service"}, {"name", "ReadToken8"}, {"arguments", {"440"}}, {"result", "0x01"}},
      {{"kind", "service"}, {"name", "GetVariable"}, {"result", "2642 bytes"}},
      {{"kind", "nvme"}, {"name", "GetFeatures"}, {"drive", "nvme0"}, {"cdw0", "0x0000000A"}, {"cdw10", "0x000000D8"}},
      {{"kind", "nvme"},
       {"name", "SetFeatures"},
       {"cdw0", "0x00000009"},
       {"cdw10", "0x800000D8"},
       {"cdw11", "0x00000001"},
       {"dw0", "0x00000001"},
       {"status", "Success"}},
      {{"kind", "sideband"}, {"name", "gpio-lock-write"}, {"port", "0x6E"}, {"offset", "0x0094"},
       {"opcode", "0x13"}, {"data", "0x00000000"}, {"response", 0}},
      {{"kind", "register"}, {"access", "write"}, {"address", "0xFD6E0660"}, {"value", "0x44000201"}},
  };
  // clang-format on
  for (const nlohmann::json& Step : Steps) EXPECT_NE(FindEntry(J["trace"], Step), nullptr) << Step.dump();
  // The loop above searches the whole trace for each step, so it proves that the steps are there
  // but not their order. This index does fix a position: SetFeatures is the drive's second
  // command.
  EXPECT_EQ(J["end_state"]["drives"][0]["commands"][1]["opcode"], "SetFeatures");
  // The same value as in the register write among the steps, here seen from the side of the pad
  // that received it.
  EXPECT_EQ(J["end_state"]["pads"][1]["dw0"], "0x44000201");
  // Checked along with the list below, because an empty list of differences says little unless the
  // expectations were really compared.
  EXPECT_EQ(J["expectations_checked"], true);
  EXPECT_EQ(J["differences"].size(), 0u);
  // The driver's budgets: its notification's calls at TPL_CALLBACK, the
  // entry's at TPL_APPLICATION, no pool memory (only the text services use
  // any).
  const auto& Rules = J["firmware_rules"];
  EXPECT_EQ(Rules["highest_tpl"]["GetVariable"], "TPL_CALLBACK");
  EXPECT_EQ(Rules["highest_tpl"]["PassThru"], "TPL_CALLBACK");
  EXPECT_EQ(Rules["highest_tpl"]["CreateEvent"], "TPL_APPLICATION");
  EXPECT_EQ(Rules["pool_peak_bytes"], 0);
  EXPECT_EQ(Rules["pool_left_bytes"], 0);
  // A lower bound and not an exact count, so that adding firmware rules leaves this test alone.
  EXPECT_GT(Rules["rules_checked"].get<int>(), 90);

  // The text output prints the same trace: each entry's line, in order,
  // between "trace:" and the blank line before the end state.
  const ToolRun Text = Run({});
  // Printed comes from the text run, Expected from the JSON run before it; both runs use the same
  // built-in scenario.
  std::vector<std::string> Printed, Expected;
  std::istringstream In(Text.Out);
  bool InTrace = false;
  for (std::string Line; std::getline(In, Line);) {
    // The heading switches collection on without being collected itself. Lines before it, and
    // those after the closing blank line, fall through the remaining branches unused.
    if (Line == "trace:")
      InTrace = true;
    else if (Line.empty())
      InTrace = false;
    else if (InTrace)
      Printed.push_back(Line);
  }
  // The text output indents trace entries by two spaces, which the JSON "text" field does not
  // carry.
  for (const nlohmann::json& E : J["trace"]) Expected.push_back("  " + E["text"].get<std::string>());
  // Comparing whole vectors catches a missing, an extra and a reordered line alike.
  EXPECT_EQ(Printed, Expected);
}

// Checks each example three ways: loaded in this process to see that it has expectations, run by
// the tool alone, and run together with the others. A new .toml in the examples directory is
// picked up without a change here.
TEST_F(PortPolicySimTool, EveryExampleMeetsItsExpectations) {
  size_t Count = 0;
  // Collects the arguments for the last run; the loop appends each example's path after the
  // option.
  std::vector<std::string> All = {"--quiet"};
  for (const fs::directory_entry& E : fs::directory_iterator(PORTPOLICY_EXAMPLES_DIR)) {
    // The iteration does not go down into subfolders, so the dumps folder is one entry without
    // this extension and is passed over.
    if (E.path().extension() != ".toml") continue;
    SCOPED_TRACE(E.path().filename().string());
    ++Count;
    All.push_back(E.path().string());
    sim::ScenarioError Error;
    auto S = sim::LoadScenarioFile(E.path().string(), &Error);
    ASSERT_TRUE(S) << Error.Text();
    // The exit status cannot show this: a scenario without expectations ends with 0 as well.
    EXPECT_FALSE(S->Expect.Empty()) << "an example should say what it expects";
    const ToolRun R = Run({"--quiet", E.path().string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("expectations: all met"), std::string::npos);
  }
  // Guards against a wrong or emptied directory, for which the loop would check nothing and still
  // pass.
  EXPECT_GE(Count, 5u);
  // All of them in one invocation, as a CI job runs them.
  const ToolRun R = Run(All);
  EXPECT_EQ(R.Status, 0) << R.Err;
  // With 5 examples this is "total: 5 files: 5 met". The newline straight after "met" rules out a
  // further count such as "1 invalid" on the line.
  const std::string Total = "\ntotal: " + std::to_string(Count) + " files: " + std::to_string(Count) + " met\n";
  // Shows just the last 2000 characters on failure, where the summary stands. The size test keeps
  // the unsigned subtraction from wrapping round when the output is shorter.
  EXPECT_NE(R.Out.find(Total), std::string::npos) << R.Out.substr(R.Out.size() > 2000 ? R.Out.size() - 2000 : 0);
}

// The default exists twice, inside the tool and as an example file. Trace and end state of both
// must agree, so a change to one needs the same change in the other.
TEST_F(PortPolicySimTool, DefaultExampleIsTheBuiltInDefault) {
  const ToolRun Builtin = Run({"--json"});
  const ToolRun File = Run({"--json", std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml"});
  ASSERT_EQ(Builtin.Status, 0);
  ASSERT_EQ(File.Status, 0) << File.Err;
  const auto A = nlohmann::json::parse(Builtin.Out);
  const auto B = nlohmann::json::parse(File.Out);
  EXPECT_EQ(A["trace"], B["trace"]);
  EXPECT_EQ(A["end_state"], B["end_state"]);
}

// The example gives its device path as text; the same path in hex bytes
// must give the same run.
TEST_F(PortPolicySimTool, TextDevicePathRunsLikeItsHexBytes) {
  const std::string Example = std::string(PORTPOLICY_EXAMPLES_DIR) + "/behind-switch.toml";
  std::ifstream In(Example);
  // The extra parentheses round the first iterator are needed: without them the line would declare
  // a function named Text.
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The quotes belong to the search text, so the replacement swaps one whole TOML string for
  // another.
  const std::string TextPath = "\"PciRoot(0x0)/Pci(0x1D,0x1)/Pci(0x0,0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)\"";
  const size_t At = Text.find(TextPath);
  // Must stop the test when the path is not found, since replace() throws on npos.
  ASSERT_NE(At, std::string::npos) << "the example gives its path as text";
  // The text has five nodes and the hex six, as the end node 7FFF0400 is spelled out there and
  // implied by the text. Spaces merely separate the nodes. The lengths are 12 bytes for PciRoot, 6
  // for each of the four Pci nodes and 4 for the end, 40 in total.
  Text.replace(At, TextPath.size(),
               "\"02010C00D041030A00000000 01010600011D 010106000000 010106000002 010106000000 7FFF0400\"");
  // Named by the process: test runs of other checkouts may run beside this one.
  const std::string HexExample = ::testing::TempDir() + "/behind-switch-hex-" + std::to_string(::getpid()) + ".toml";
  // Written outside Dir, so TearDown does not remove it and the test has to.
  std::ofstream(HexExample) << Text;
  const ToolRun FromText = Run({"--json", Example});
  const ToolRun FromHex = Run({"--json", HexExample});
  // Comes before the assertions because a failed ASSERT leaves the test at once and would leave
  // the file behind.
  fs::remove(HexExample);
  ASSERT_EQ(FromText.Status, 0) << FromText.Err;
  ASSERT_EQ(FromHex.Status, 0) << FromHex.Err;
  const auto A = nlohmann::json::parse(FromText.Out);
  const auto B = nlohmann::json::parse(FromHex.Out);
  EXPECT_EQ(A["trace"], B["trace"]);
  EXPECT_EQ(A["end_state"], B["end_state"]);
}

// Pins the shape of the JSON document for programs that read it: which values are hexadecimal
// text, which are plain numbers, and how many trace entries of each kind the default scenario
// gives.
TEST_F(PortPolicySimTool, JsonCarriesTraceEndStateAndChecks) {
  const ToolRun R = Run({"--json"});
  ASSERT_EQ(R.Status, 0);
  const auto J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["scenario"], "default");
  EXPECT_EQ(J["differences"].size(), 0u);
  EXPECT_EQ(J["end_state"]["drives"][0]["current"], "0x00000001");
  EXPECT_EQ(J["end_state"]["drives"][0]["commands"][1]["opcode"], "SetFeatures");
  EXPECT_EQ(J["end_state"]["pads"][1]["tx_lock"], true);
  // A pad both as the text names it and as numbers: packed, and its fields.
  EXPECT_EQ(J["end_state"]["pads"][1]["id"], "8:0:6");
  // The packed form has the chipset in the top byte, the group in the next and the pad number in
  // the low half: 0x08000006 is 8, 0 and 6, the same as "8:0:6".
  EXPECT_EQ(J["end_state"]["pads"][1]["packed_id"], "0x08000006");
  EXPECT_EQ(J["end_state"]["pads"][1]["chipset"], 8);
  EXPECT_EQ(J["end_state"]["pads"][1]["group"], 0);
  EXPECT_EQ(J["end_state"]["pads"][1]["pad"], 6);
  size_t Nvme = 0, Sideband = 0, Registers = 0;
  for (const auto& E : J["trace"]) {
    // Each comparison yields a bool that adds 0 or 1 to its counter.
    Nvme += E["kind"] == "nvme";
    Sideband += E["kind"] == "sideband";
    Registers += E["kind"] == "register";
  }
  // The first two counts are exact, so one extra command or sideband message fails the test.
  // Register accesses only need to occur.
  EXPECT_EQ(Nvme, 2u);
  EXPECT_EQ(Sideband, 2u);
  EXPECT_GT(Registers, 0u);
}

// A Setup variable from a dump: the JSON names the file it came from.
TEST_F(PortPolicySimTool, JsonNamesTheSetupDump) {
  // A scenario without a dump must still have the key, with null as its value.
  const ToolRun Plain = Run({"--json", "--quiet"});
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_TRUE(nlohmann::json::parse(Plain.Out)["setup_dump"].is_null());
  const ToolRun R = Run({"--json", "--quiet", std::string(PORTPOLICY_EXAMPLES_DIR) + "/setup-dump.toml"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(nlohmann::json::parse(R.Out)["setup_dump"],
            std::string(PORTPOLICY_EXAMPLES_DIR) + "/dumps/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
}

// Takes the default example, which meets its expectations, and alters a single one, so the
// reported difference can come only from that change.
TEST_F(PortPolicySimTool, UnmetExpectationsFailWithWhatDiffers) {
  std::string Text = ReadFile(fs::path(PORTPOLICY_EXAMPLES_DIR) / "default.toml");
  const std::string From = "commands = [\"GetFeatures\", \"SetFeatures\"]";
  // If the example no longer holds the searched text, find() gives npos and replace() throws. The
  // test then fails and does not run an unaltered scenario.
  Text.replace(Text.find(From), From.size(), "commands = [\"GetFeatures\"]");
  const std::string File = Write("wrong.toml", Text);
  const ToolRun R = Run({File});
  // The run itself went through, so this is status 1 and not the 3 of an invalid file. The message
  // gives the commands that were sent first and the expected ones second.
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find(File + ": expectation not met: drive nvme0: commands [GetFeatures, SetFeatures], "
                              "expected [GetFeatures]"),
            std::string::npos)
      << R.Err;
}

// Runs the tool once for each table row and expects one exit status, a piece of stderr and an
// empty stdout. Status 3 stands for a scenario file that cannot be used, 2 for a wrong command
// line.
TEST_F(PortPolicySimTool, BadFilesAndMisuse) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // part of stderr
  };
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_1 = 1\nclear_pads = 5\n");
  const std::string Missing = (Dir / "missing.toml").string();
  // An empty file and one holding just comments are separate cases with separate messages.
  const std::string Empty = Write("empty.toml", "");
  const std::string OnlyComments = Write("comments.toml", "# a scenario to be written\n\n");
  // A directory whose name ends in .toml, so that the name alone cannot pass for a scenario file.
  const std::string Folder = (Dir / "folder.toml").string();
  fs::create_directories(Folder);
  // Keys the TOML library once recursed on until the stack overflowed.
  std::string DeepKey = "a";
  // Starts from one part and adds 31249 more, which makes the 31250 parts that the messages count.
  for (int I = 1; I < 31250; ++I) DeepKey += ".a";
  const std::string Deep = Write("deep.toml", DeepKey + " = 1\n");
  const std::string DeepBoard = Write("deep-board.toml", "[pch]\n" + DeepKey + " = 1\n");
  // The board is named without a folder, yet the expected message gives the file beside this
  // scenario: the name is resolved against the scenario's own directory, not the current one.
  const std::string OnDeepBoard = Write("on-deep-board.toml", "board = \"deep-board.toml\"\n");
  // /proc/self/mem opens but cannot be read at its start, and /dev/zero never ends, so the loader
  // has to stop at its size limit. Rows that combine a wrong output option with the invalid Bad or
  // Empty expect 2 and not 3: misuse is reported ahead of a file's content. The path with "." in
  // it shows that an output is matched to a scenario by file and not by spelling.
  const Case Cases[] = {
      {"a key of 31250 parts", {Deep}, 3, Deep + ":1:1: a dotted key of 31250 parts: at most 16 levels"},
      {"a key of 31250 parts in the board file",
       {OnDeepBoard},
       3,
       DeepBoard + ":2:1: a dotted key of 31250 parts: at most 16 levels"},
      {"unknown key names file, line and key", {Bad}, 3, Bad + ":3:14: tokens.clear_pads: unknown key"},
      {"missing file", {Missing}, 3, Missing + ": cannot be read: No such file or directory"},
      {"a directory", {Folder}, 3, Folder + ": is a directory"},
      {"a file that refuses reads", {"/proc/self/mem"}, 3, "/proc/self/mem: cannot be read: Input/output error"},
      {"an empty file", {Empty}, 3, Empty + ": is empty"},
      {"nothing but comments", {OnlyComments}, 3, OnlyComments + ": holds no scenario"},
      {"endless input", {"/dev/zero"}, 3, "/dev/zero: is larger than 1048576 bytes"},
      {"unknown option", {"--verbose"}, 2, "unknown option '--verbose'"},
      {"an empty file name", {""}, 2, "a scenario file's path is empty"},
      {"--junit without its file", {"--junit"}, 2, "--junit needs the path of the JUnit XML file to write"},
      {"--junit= without its file", {"--junit=", Bad}, 2, "--junit needs the path"},
      {"--junit into a directory",
       {"--junit", Dir.string(), Bad, Bad},
       2,
       "--junit: cannot write '" + Dir.string() + "': Is a directory"},
      {"--junit into a missing folder",
       {"--junit", (Dir / "none" / "j.xml").string(), Bad},
       2,
       "No such file or directory"},
      {"--junit and --report to one file",
       {"--junit", Bad + ".out", "--report", Bad + ".out", Bad},
       2,
       "--junit and --report name the same file"},
      {"--junit over a scenario file",
       {"--junit", Bad, Empty, Bad},
       2,
       "--junit '" + Bad + "' would write over the scenario file '" + Bad + "'"},
      {"--report over the scenario file",
       {"--report", (Dir / "." / "bad.toml").string(), Bad},
       2,
       "--report '" + (Dir / "." / "bad.toml").string() + "' would write over the scenario file '" + Bad + "'"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Run(C.Args);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    // Errors go to stderr, so a program that reads stdout gets no partial document.
    EXPECT_EQ(R.Out, "");
  }
  // An unknown option is one line and where to look, not the whole help.
  const ToolRun Unknown = Run({"--verbose", Bad});
  EXPECT_EQ(Unknown.Status, 2);
  // Compared as a whole, so nothing may be added before, between or after these two lines.
  EXPECT_EQ(Unknown.Err, "portpolicy-sim: unknown option '--verbose'\nTry 'portpolicy-sim --help'.\n");
  // Nothing was written over.
  EXPECT_EQ(ReadFile(Bad), "[tokens]\nroot_port_1 = 1\nclear_pads = 5\n");
  const ToolRun Help = Run({"--help"});
  EXPECT_EQ(Help.Status, 0);
  EXPECT_NE(Help.Out.find("usage: portpolicy-sim"), std::string::npos);
  // The newline put in front below ties each number to the start of a line, so a digit elsewhere
  // in the help text does not count as documentation of a status.
  for (const char* Status : {"  0   ", "  1   ", "  2   ", "  3   ", "  4   ", "  5   ", "  70  "})
    EXPECT_NE(Help.Out.find(std::string("\n") + Status), std::string::npos)
        << "--help documents exit status " << Status;
}

// A scenario named after its file, whose name is no UTF-8: the JSON output
// is still JSON (the bytes become U+FFFD) and the run ends normally.
TEST_F(PortPolicySimTool, FileNamesThatAreNoUtf8StillGiveJson) {
  // The bytes FF and FE cannot occur in UTF-8. The scenario has no name key, which is why its name
  // comes from the file.
  const std::string File = Write("s\xff\xfe.toml", "[tokens]\nroot_port_1 = 1\n");
  const ToolRun R = Run({"--json", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  // The last argument turns exceptions off: bad input gives a discarded value, which the next line
  // can report together with the output.
  const auto J = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << R.Out.substr(0, 200);
  // Each of the two bytes has become its own U+FFFD, which is EF BF BD in UTF-8, and the rest of
  // the name is untouched.
  EXPECT_NE(J["scenario"].get<std::string>().find("s\xef\xbf\xbd\xef\xbf\xbd.toml"), std::string::npos);
}

// A [[fail_call]] that the run never reaches injected nothing: the run
// fails and says which one, and how often the service was called.
TEST_F(PortPolicySimTool, FailedCallsThatAreNeverReachedFailTheRun) {
  std::string Text = ReadFile(fs::path(PORTPOLICY_EXAMPLES_DIR) / "default.toml");
  const std::string Reached = Write("reached.toml", Text + "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 1\n");
  // Both failures are planned in one scenario, but just the second is out of reach: the default
  // run calls GetVariable once, so there is no call 2. A message about the first would be wrong.
  const std::string Unreached = Write("unreached.toml", Text +
                                                            "\n[[fail_call]]\nservice = \"LocateHandle\"\ncall = 1\n"
                                                            "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 2\n");
  const ToolRun Hit = Run({"--quiet", Reached});
  // GetVariable failing: no feature command, no pad; the expectations say otherwise.
  EXPECT_EQ(Hit.Status, 1);
  // Status 1 has two possible reasons, unmet expectations and an unreached failure. This check
  // makes sure that the status above comes from the first.
  EXPECT_EQ(Hit.Err.find("never reached"), std::string::npos) << Hit.Err;
  const ToolRun Missed = Run({"--json", Unreached});
  EXPECT_EQ(Missed.Status, 1);
  // The index counts from 0, so fail_call[1] is the second table in the file.
  EXPECT_NE(Missed.Err.find(Unreached + ": fail_call[1]: GetVariable call 2 was never reached (GetVariable was "
                                        "called 1 time)"),
            std::string::npos)
      << Missed.Err;
  EXPECT_EQ(Missed.Err.find("fail_call[0]"), std::string::npos) << Missed.Err;
  const auto J = nlohmann::json::parse(Missed.Out);
  // The JSON document is still written when the run fails, and it lists just the failure that was
  // not reached.
  ASSERT_EQ(J["unreached_failures"].size(), 1u);

  // Among several files the summary says why a run whose expectations all
  // held failed, and the JUnit file has a failing test case "run" for it.
  const std::string Unreached1 =
      Write("unreached1.toml", Text + "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 2\n");
  // The JUnit file goes into Dir and is read back once the run has ended.
  const std::string Xml = (Dir / "j.xml").string();
  // The two files fail for different reasons. Unreached1 has a single fail_call table, so its
  // message says fail_call[0] where the earlier one said fail_call[1].
  const ToolRun Several = Run({"--quiet", "--junit", Xml, Unreached1, Reached});
  EXPECT_EQ(Several.Status, 1);
  EXPECT_NE(Several.Out.find("\n  " + Unreached1 +
                             " [default]: not met: fail_call[0]: GetVariable call 2 was never reached (GetVariable was "
                             "called 1 time)\n"),
            std::string::npos)
      << Several.Out;
  const std::string Junit = ReadFile(Xml);
  // The text is matched in two pieces, up to and after the value of the time attribute, because
  // that value changes from run to run.
  EXPECT_NE(Junit.find("name=\"run\" file=\"" + Unreached1 + "\" time=\""), std::string::npos) << Junit;
  EXPECT_NE(Junit.find("\">\n      <failure message=\"fail_call[0]: GetVariable call 2 "
                       "was never reached (GetVariable was called 1 time)\" type=\"run\">"),
            std::string::npos)
      << Junit;
}

// The text between "==> FILE <==" headers of a run of several files, by
// header, and the summary lines after "summary:".
struct SeveralOutput {
  // A vector and not a map: the order of the runs is under test, and the same file may be given
  // more than once.
  std::vector<std::pair<std::string, std::string>> Runs;  // file, its output
  std::vector<std::string> Summary;
};

// Takes the output apart line by line. A header opens a new run, "summary:" ends the runs, and
// other lines belong to whichever part is open. Lines before the first header are dropped.
SeveralOutput SplitSeveral(const std::string& Out) {
  SeveralOutput S;
  std::istringstream In(Out);
  bool InSummary = false;
  for (std::string Line; std::getline(In, Line);) {
    // The markers take 4 characters at each end, and a size above 8 leaves at least one for the
    // name. "==> a.toml <==" has 14 characters, so the name is the 6 from position 4, "a.toml".
    if (Line.rfind("==> ", 0) == 0 && Line.size() > 8 && Line.compare(Line.size() - 4, 4, " <==") == 0) {
      S.Runs.emplace_back(Line.substr(4, Line.size() - 8), "");
    } else if (Line == "summary:") {
      InSummary = true;
    } else if (InSummary) {
      S.Summary.push_back(Line);
    } else if (!S.Runs.empty()) {
      // getline() removed the newline, so it is put back for an exact comparison with a lone run.
      // The blank separator line lands here too and is taken off after the loop: "x" and the blank
      // line give "x\n\n", which becomes "x\n".
      S.Runs.back().second += Line + "\n";
    }
  }
  // A run's output is followed by the blank line that separates it from
  // the next header or the summary.
  for (auto& [File, Text] : S.Runs)
    if (Text.size() >= 2 && Text.compare(Text.size() - 2, 2, "\n\n") == 0) Text.pop_back();
  return S;
}

// Several files: each runs on its own, in the order given, its output the
// same as when it runs alone; an invalid file or a directory does not stop
// the others; the summary names each file's result and the status is the
// most serious one.
TEST_F(PortPolicySimTool, SeveralFilesRunOneAfterTheOther) {
  // Given both first and last below, which shows that a repeated file runs again and that runs
  // after the invalid ones still happen.
  const std::string Default = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  std::string Text = ReadFile(Default);
  const std::string From = "commands = [\"GetFeatures\", \"SetFeatures\"]";
  Text.replace(Text.find(From), From.size(), "commands = [\"GetFeatures\"]");
  // 16 is the length of the searched text, name = "default" with its quotes. The new name makes
  // this file distinguishable from the default in the summary.
  Text.replace(Text.find("name = \"default\""), 16, "name = \"wrong commands\"");
  const std::string Wrong = Write("wrong.toml", Text);
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_1 = 300\n");
  // A valid scenario without expectations, which counts neither as met nor as a failure.
  const std::string Plain = Write("plain.toml", "name = \"no checks\"\n[tokens]\nroot_port_1 = 1\n");
  const std::string Folder = (Dir / "folder.toml").string();
  fs::create_directories(Folder);

  const ToolRun R = Run({"--quiet", Default, Wrong, Bad, Folder, Plain, Default});
  // The files end with 0, 1, 3, 3, 0 and 0 on their own; the largest of these becomes the status.
  EXPECT_EQ(R.Status, 3) << R.Err;
  const SeveralOutput S = SplitSeveral(R.Out);
  const std::vector<std::string> Files = {Default, Wrong, Bad, Folder, Plain, Default};
  ASSERT_EQ(S.Runs.size(), Files.size()) << R.Out;
  for (size_t i = 0; i < Files.size(); ++i) {
    SCOPED_TRACE(Files[i]);
    EXPECT_EQ(S.Runs[i].first, Files[i]);
    // Runs the same file alone as the reference. This overwrites the captured output files, but R
    // holds its own copies. A file without messages has an empty Err here, which is found in any
    // text.
    const ToolRun Alone = Run({"--quiet", Files[i]});
    // An invalid file run alone prints nothing to stdout. Among several it has a section beginning
    // with "invalid:" instead, and rfind() from position 0 tests for just that beginning.
    if (Alone.Out.empty())
      EXPECT_EQ(S.Runs[i].second.rfind("invalid: " + Files[i] + ":", 0), 0u) << S.Runs[i].second;
    else
      EXPECT_EQ(S.Runs[i].second, Alone.Out);
    // Its messages, as when it runs alone.
    EXPECT_NE(R.Err.find(Alone.Err), std::string::npos) << Alone.Err;
  }
  // The whole summary is fixed, with one line a file in the order given and the total last: 2 met,
  // 1 not met, 1 without expectations and 2 invalid make the 6 files.
  EXPECT_EQ(S.Summary,
            (std::vector<std::string>{
                "  " + Default + " [default]: met",
                "  " + Wrong + " [wrong commands]: not met (1 of 8 expectations)",
                "  " + Bad + ": invalid: " + Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255",
                "  " + Folder + ": invalid: " + Folder + ": is a directory, not a file",
                "  " + Plain + " [no checks]: no expectations",
                "  " + Default + " [default]: met",
                "total: 6 files: 2 met, 1 not met, 1 no expectations, 2 invalid",
            }));
}

// The status of several files is the most serious of theirs: 70, 5, 4, 3,
// 1, 0 (5 and 4 need an image: tests/image).
TEST_F(PortPolicySimTool, SeveralFilesEndWithTheMostSeriousStatus) {
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  const std::string Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  std::string Text = ReadFile(Met);
  const std::string From = "commands = [\"GetFeatures\", \"SetFeatures\"]";
  Text.replace(Text.find(From), From.size(), "commands = [\"GetFeatures\"]");
  const std::string Unmet = Write("unmet.toml", Text);
  // Invalid by type: the device id is given as text where a number is needed.
  const std::string Invalid = Write("invalid.toml", "[pch]\ndevice_id = \"x\"\n");
  // Pairs appear in both orders, so neither the first file's status nor the last one's would pass
  // for the result. The row with three files puts the most serious in the middle.
  const struct {
    std::vector<std::string> Files;
    int Status;
  } Cases[] = {
      {{Met, Plain}, 0}, {{Met, Unmet}, 1}, {{Unmet, Met}, 1}, {{Unmet, Invalid, Met}, 3}, {{Invalid, Unmet}, 3},
  };
  for (const auto& C : Cases) {
    // Builds the trace text from the file names alone, leaving out the long scratch directory.
    std::string Name;
    for (const std::string& F : C.Files) Name += fs::path(F).filename().string() + " ";
    SCOPED_TRACE(Name);
    EXPECT_EQ(Run(C.Files).Status, C.Status);
  }
}

// --json with several files: one document, {"schema_version": 1, "runs":
// [...], "total": {...}}; each run is the document the file gives alone
// (without its schema_version) with its file, status and result.
TEST_F(PortPolicySimTool, SeveralFilesGiveOneJsonDocument) {
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/behind-switch.toml";
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_1 = 300\n");
  const ToolRun R = Run({"--json", Met, Bad});
  EXPECT_EQ(R.Status, 3);
  const auto J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["schema_version"], 1);
  ASSERT_EQ(J["runs"].size(), 2u);
  // The reference document: the same file run by itself, where no list of runs is wrapped round
  // it.
  auto Alone = nlohmann::json::parse(Run({"--json", Met}).Out);
  // With several files the version stands once at the top of the document, so it is absent from
  // the single runs.
  Alone.erase("schema_version");
  // A copy, so that taking keys out of it leaves J intact for the checks that follow.
  nlohmann::json First = J["runs"][0];
  EXPECT_EQ(First["file"], Met);
  EXPECT_EQ(First["status"], 0);
  EXPECT_EQ(First["result"], "met");
  EXPECT_EQ(First["summary"], "met");
  // Once these four keys are gone the rest must equal the lone document. A further key added to
  // the runs therefore fails here until it is listed.
  for (const char* Added : {"file", "status", "result", "summary"}) First.erase(Added);
  EXPECT_EQ(First, Alone);
  // An invalid file has these five fields and no trace or end state. "summary" is the "error" text
  // with "invalid: " in front.
  EXPECT_EQ(J["runs"][1],
            (nlohmann::json{{"file", Bad},
                            {"status", 3},
                            {"result", "invalid"},
                            {"summary", "invalid: " + Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255"},
                            {"error", Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255"}}));
  // The kinds of result that did not occur are listed with 0, so a reader of the document finds
  // the same keys whatever happened.
  EXPECT_EQ(J["total"], (nlohmann::json{{"files", 2},
                                        {"status", 3},
                                        {"met", 1},
                                        {"not_met", 0},
                                        {"no_expectations", 0},
                                        {"invalid", 1},
                                        {"image_error", 0},
                                        {"stopped", 0},
                                        {"internal_error", 0}}));
}

// Names, descriptions and file names come from the scenario file and the
// command line: in the text output their control characters are escaped,
// so that they cannot start a line that looks like a trace line; the JSON
// carries the exact text.
TEST_F(PortPolicySimTool, NamesCannotForgeLines) {
  // The name as it should be once TOML has resolved its escapes. After the newline it continues
  // like a register write in the trace; then come an escape sequence, a carriage return, DEL and
  // U+0085, which is C2 85 in UTF-8.
  const std::string Name = "evil\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\x1b[2J\r\x7f\xc2\x85";
  const std::string File =
      Write("evil\x01.toml",
            "name = \"evil\\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\\u001b[2J\\r\\u007f"
            "\\u0085\"\ndescription = \"\"\"two\nlines\\ttab\"\"\"\n[tokens]\nroot_port_1 = 1\n");
  // Newline and carriage return have short escapes, the other single-byte controls show as \x and
  // two digits, and U+0085 as a code point in braces.
  const std::string Escaped = "evil\\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\\x1b[2J\\r\\x7f\\u{0085}";
  const ToolRun Text = Run({"--quiet", File});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  // Compares the start of the output and not just some part of it, so nothing can come before the
  // scenario line. The description's real newline and its tab are escaped as well.
  EXPECT_EQ(Text.Out.rfind("scenario: " + Escaped + "\n  two\\nlines\\ttab\n\ndecisions:\n", 0), 0u) << Text.Out;
  const std::string Missing = (Dir / "gone\x1b[2J.toml").string();
  // Several files are needed to get headers and a summary, two further places where names are
  // printed. The missing file brings a name into an error message.
  const ToolRun Several = Run({"--quiet", File, File, Missing});
  const std::string EscapedFile = (Dir / "evil\\x01.toml").string();
  EXPECT_NE(Several.Out.find("==> " + EscapedFile + " <==\nscenario: " + Escaped + "\n"), std::string::npos)
      << Several.Out;
  EXPECT_NE(Several.Out.find("\n  " + EscapedFile + " [" + Escaped + "]: no expectations\n"), std::string::npos);
  EXPECT_NE(Several.Err.find("portpolicy-sim: " + (Dir / "gone\\x1b[2J.toml").string() + ": cannot be read"),
            std::string::npos)
      << Several.Err;
  // An output named by the command line is named in its message escaped.
  const std::string Kept = Write("kept\x1b[2J\n.html", "not a page\n");
  const ToolRun Refused = Run({"--quiet", "--report", Kept, File});
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_NE(Refused.Err.find("--report '" + (Dir / "kept\\x1b[2J\\n.html").string() + "' exists and is no report"),
            std::string::npos)
      << Refused.Err;
  for (const std::string& Out : {Text.Out, Several.Out, Several.Err, Refused.Err})
    for (char C : Out) EXPECT_TRUE(C == '\n' || uint8_t(C) >= 0x20) << "control character " << int(C);
  // JSON has its own escaping, so after parsing the name must be identical to the original,
  // control characters included.
  const auto J = nlohmann::json::parse(Run({"--json", "--quiet", File}).Out);
  EXPECT_EQ(J["scenario"], Name);
}

// The characters beyond the controls that text output escapes: those that
// reorder a line, invisible format characters and noncharacters, each in a
// scenario name (one file each, run together): escaped in the run's own
// output and in the summary, exact in the JSON.
TEST_F(PortPolicySimTool, InvisibleAndReorderingCharactersAreEscaped) {
  // One row a character, in three forms: as written in the TOML source, as exact UTF-8 bytes, and
  // as the text output should show it.
  const struct {
    const char* Name;
    const char* Toml;  // inside a TOML basic string
    // A std::string and not a pointer, so that the literal "a" can be joined to it with + further
    // down.
    std::string Exact;
    // Code points are shown in lower case with at least four digits: U+00AD is 00ad, U+E0041 is
    // e0041.
    const char* Shown;
  } Cases[] = {
      {"right-to-left override", "\\u202E", "\xe2\x80\xae", "\\u{202e}"},  // NOLINT(misc-misleading-bidirectional)
      {"first strong isolate", "\\u2068", "\xe2\x81\xa8", "\\u{2068}"},    // NOLINT(misc-misleading-bidirectional)
      {"line separator", "\\u2028", "\xe2\x80\xa8", "\\u{2028}"},
      {"soft hyphen", "\\u00AD", "\xc2\xad", "\\u{00ad}"},
      {"zero width space", "\\u200B", "\xe2\x80\x8b", "\\u{200b}"},
      {"word joiner", "\\u2060", "\xe2\x81\xa0", "\\u{2060}"},
      {"byte order mark", "\\uFEFF", "\xef\xbb\xbf", "\\u{feff}"},
      {"interlinear annotation anchor", "\\uFFF9", "\xef\xbf\xb9", "\\u{fff9}"},
      {"tag letter", "\\U000E0041", "\xf3\xa0\x81\x81", "\\u{e0041}"},
      {"noncharacter U+FDD0", "\\uFDD0", "\xef\xb7\x90", "\\u{fdd0}"},
      {"noncharacter U+FFFE", "\\uFFFE", "\xef\xbf\xbe", "\\u{fffe}"},
      {"noncharacter U+1FFFF", "\\U0001FFFF", "\xf0\x9f\xbf\xbf", "\\u{1ffff}"},
  };
  // The option takes index 0, so the file of row i is at i + 1 for the first run.
  std::vector<std::string> Args = {"--quiet"};
  for (size_t i = 0; i < std::size(Cases); ++i)
    Args.push_back(Write("case-" + std::to_string(i) + ".toml",
                         std::string("name = \"a") + Cases[i].Toml + "b\"\n[tokens]\nroot_port_1 = 1\n"));
  const ToolRun Text = Run(Args);
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  // Moves the files up by one more place: from here on the file of row i is at i + 2, the index
  // used in the checks below.
  Args.insert(Args.begin(), "--json");
  const ToolRun Json = Run(Args);
  const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Json.Out;
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const auto& C = Cases[i];
    const std::string Shown = std::string("a") + C.Shown + "b";
    // "<==" and the newline tie the match to the line right after a header, the run's own output,
    // and not to the summary.
    EXPECT_NE(Text.Out.find("<==\nscenario: " + Shown + "\n"), std::string::npos) << C.Name;
    EXPECT_NE(Text.Out.find("\n  " + Args[i + 2] + " [" + Shown + "]: no expectations\n"), std::string::npos) << C.Name;
    // The raw bytes may not occur anywhere in the text output of these runs.
    EXPECT_EQ(Text.Out.find(C.Exact), std::string::npos) << C.Name << ": raw in the text output";
    EXPECT_EQ(J["runs"][i]["scenario"], "a" + C.Exact + "b") << C.Name;
  }
}

// --junit into a file that takes no bytes: the runs are made and printed,
// and the status says the file was not written.
TEST_F(PortPolicySimTool, JunitThatCannotBeWrittenIsMisuse) {
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  // /dev/full can be opened, but writes to it fail for lack of space. The problem therefore shows
  // only when the file is written, not when the command line is checked.
  const ToolRun R = Run({"--quiet", "--junit", "/dev/full", Met});
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("--junit: cannot write '/dev/full': No space left on device"), std::string::npos) << R.Err;
  // The output option failed, yet the run was made and its result still reached stdout.
  EXPECT_NE(R.Out.find("expectations: all met"), std::string::npos);
}

// Standard output that takes no bytes (a full disk) or is closed: the
// output is lost, so no run may end as if all were well.
TEST_F(PortPolicySimTool, StandardOutputThatCannotBeWrittenIsReported) {
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  const std::string Other = std::string(PORTPOLICY_EXAMPLES_DIR) + "/desk-feature-on.toml";
  // The arguments are ready shell text and not a list, because the commands are built here: Run
  // always sends stdout to a file, and this test needs it full or closed.
  struct Case {
    const char* Name;
    std::string Arguments;
    // Either the device that accepts no bytes or ">&-", which starts the tool with no standard
    // output open at all.
    const char* Redirect;
  };
  const Case Cases[] = {
      {"one run", "'" + Met + "'", ">/dev/full"},
      {"one run, JSON", "--json '" + Met + "'", ">/dev/full"},
      {"several runs", "'" + Met + "' '" + Other + "'", ">/dev/full"},
      {"several runs, JSON", "--json '" + Met + "' '" + Other + "'", ">/dev/full"},
      {"several runs, quiet", "--quiet '" + Met + "' '" + Other + "'", ">/dev/full"},
      {"the built-in default", "", ">/dev/full"},
      {"--list-keys", "--list-keys", ">/dev/full"},
      {"--help", "--help", ">/dev/full"},
      {"--version", "--version", ">/dev/full"},
      {"one run, closed", "'" + Met + "'", ">&-"},
      {"several runs, closed", "'" + Met + "' '" + Other + "'", ">&-"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Command =
        std::string(PORTPOLICY_SIM_BINARY) + " " + C.Arguments + " " + C.Redirect + " 2>" + (Dir / "err").string();
    const int Raw = std::system(Command.c_str());
    // The exit status below is meaningful only after a normal exit, so the test stops here
    // otherwise.
    ASSERT_TRUE(WIFEXITED(Raw)) << Raw;
    EXPECT_EQ(WEXITSTATUS(Raw), 2);
    const std::string Err = ReadFile(Dir / "err");
    EXPECT_NE(Err.find("portpolicy-sim: cannot write the standard output"), std::string::npos) << Err;
  }
}

// --junit or --report naming a file a run reads (its board file, its Setup
// dump) is refused, status 2, and the file keeps its bytes; the runs still
// read it whole.
TEST_F(PortPolicySimTool, OutputFilesNeverWriteOverWhatTheRunsRead) {
  const std::string Board = "[tokens]\nroot_port_1 = 1\n";
  // As many zero bytes as the Setup variable has in the other tests, 2642. The zeros also show
  // that the comparison at the end covers binary content.
  const std::string Dump(2642, '\0');
  const std::string BoardPath = Write("board.toml", Board);
  const std::string DumpPath = Write("setup.bin", Dump);
  const std::string OnBoard = Write("on-board.toml", "board = \"board.toml\"\n");
  const std::string WithDump = Write("with-dump.toml", "[setup]\ndump = \"setup.bin\"\n");
  const std::string Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    // What the message must say is overwritten: a bare path, or a phrase beginning with "the "
    // that already contains its opening quote.
    std::string Overwritten;
  };
  // Rows with one and with several files both occur, with the file that reads the target in first
  // or last place. In the two driver image rows the zero-filled dump serves as the image, since
  // the refusal rests on both options naming the same path.
  const Case Cases[] = {
      {"--junit over the board", {"--junit", BoardPath, OnBoard}, BoardPath},
      {"--junit over the board, several files", {"--junit", BoardPath, Plain, OnBoard}, BoardPath},
      {"--report over the board, one file", {"--report", BoardPath, OnBoard}, BoardPath},
      {"--report over the board, several files", {"--report", BoardPath, OnBoard, Plain}, BoardPath},
      {"--junit over the dump", {"--junit", DumpPath, WithDump}, DumpPath},
      {"--report over the dump, one file", {"--report", DumpPath, WithDump}, DumpPath},
      {"--report over the driver image",
       {"--image", DumpPath, "--report", DumpPath, Plain},
       "the driver image '" + DumpPath},
      {"--junit over the driver image",
       {"--image=" + DumpPath, "--junit", DumpPath, Plain, Plain},
       "the driver image '" + DumpPath},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Arguments = {"--quiet"};
    Arguments.insert(Arguments.end(), C.Arguments.begin(), C.Arguments.end());
    const ToolRun R = Run(Arguments);
    EXPECT_EQ(R.Status, 2) << R.Err;
    // Adds the opening quote only where it is lacking; the closing one follows in the search text.
    // A path p becomes 'p', and "the driver image 'p" keeps its words in front.
    const std::string Named = C.Overwritten.rfind("the ", 0) == 0 ? C.Overwritten : "'" + C.Overwritten;
    EXPECT_NE(R.Err.find("would write over " + Named + "'"), std::string::npos) << R.Err;
    // "is empty" would be the loader's message for a board or dump that had been truncated before
    // the run read it.
    EXPECT_EQ(R.Err.find("is empty"), std::string::npos) << R.Err;
    // Both files are compared after each row because the rows share them: damage done by one row
    // would otherwise show up in a later one.
    EXPECT_EQ(ReadFile(BoardPath), Board);
    EXPECT_EQ(ReadFile(DumpPath), Dump);
  }
}

// A thousand files in one invocation: each is run, and the JUnit file has
// a suite for each.
TEST_F(PortPolicySimTool, AThousandFiles) {
  const std::string Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  std::vector<std::string> Args = {"--quiet", "--junit", (Dir / "j.xml").string()};
  // The same path a thousand times is enough, since repeated files are run again and not merged.
  for (int i = 0; i < 1000; ++i) Args.push_back(Plain);
  const ToolRun R = Run(Args);
  EXPECT_EQ(R.Status, 0) << R.Err.substr(0, 500);
  // The count of met files is printed even when it is 0. Here none can be met, as the scenario has
  // no expectations.
  EXPECT_NE(R.Out.find("\ntotal: 1000 files: 0 met, 1000 no expectations\n"), std::string::npos);
  const std::string Xml = ReadFile(Dir / "j.xml");
  size_t Suites = 0;
  // The space after "testsuite" keeps an enclosing "testsuites" element out of the count. Each
  // search starts one past the last hit, so the loop moves on.
  for (size_t At = Xml.find("<testsuite "); At != std::string::npos; At = Xml.find("<testsuite ", At + 1)) ++Suites;
  EXPECT_EQ(Suites, 1000u);
}

// Errors of the loader: each names the place and the key.
TEST(ScenarioFile, ErrorsNameLineAndKey) {
  // Parses each text in this process. "s.toml" is just the name put in front of the messages; no
  // such file exists or is read.
  struct Case {
    const char* Name;
    std::string Text;
    // The beginning of the message, not all of it. The syntax row fixes just the place, and the
    // row for call 0 leaves the upper limit open.
    std::string Error;
  };
  // Columns count from 1, while "at" inside a device path counts from 0: the path cut short is 22
  // characters long and fails at 22, its end. Pad ids are packed: 0x091F000B is chipset 9, group
  // 31, pad 11. 0x08000005 and 0x09000005 differ in the chipset byte alone and therefore name the
  // same pad.
  const Case Cases[] = {
      {"TOML syntax", "[pch]\ndevice_id = = 3\n", "s.toml:2:13: "},
      {"wrong type", "[setup]\nsize = \"big\"\n", "s.toml:2:8: setup.size: expected an integer"},
      {"out of range", "[tokens]\nroot_port_1 = 256\n",
       "s.toml:2:15: tokens.root_port_1: value 256 out of range 0..255"},
      {"unknown table", "[tokenz]\n", "s.toml:1:1: tokenz: unknown key"},
      {"unknown key in a drive", "[[controller]]\n[controller.drive]\ntimeouts = true\n",
       "s.toml:3:12: controller[0].drive.timeouts: unknown key"},
      {"unknown status", "[[controller]]\n[controller.drive]\npassthru_status = \"EFI_BROKEN\"\n",
       "s.toml:3:19: controller[0].drive.passthru_status: unknown status 'EFI_BROKEN'"},
      {"bad install order", "[[controller]]\ninstall = \"later\"\n",
       "s.toml:2:11: controller[0].install: expected \"before-start\", \"after-start\" or \"batched\""},
      {"bad port pair", "[[controller]]\nports = [[0x1C]]\n",
       "s.toml:2:10: controller[0].ports[0]: expected [device, function]"},
      {"odd hex device path", "[[controller]]\ndevice_path = \"7F FF 0\"\n",
       "s.toml:2:15: controller[0].device_path: odd number of hexadecimal digits"},
      {"device path text cut short", "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,\"\n",
       "s.toml:2:15: controller[0].device_path: `PciRoot(0x0)/Pci(0x1C,` at 22: expected a function number"},
      {"device path text misspelt", "[[controller]]\ndevice_path = \"PciRoot(0x0)/PCI(0x1C,0x0)\"\n",
       "s.toml:2:15: controller[0].device_path: `PciRoot(0x0)/PCI(0x1C,0x0)` at 13: expected a node name, not \"PCI\""},
      {"pad without id", "[[pad]]\ndw0 = 1\n", "s.toml:1:1: pad[0].id: missing: every [[pad]] needs its GpioPadId"},
      {"expectation for an unknown controller", "[[expect.drive]]\ncontroller = \"nvme9\"\n",
       "s.toml:2:14: expect.drive[0].controller: no controller named 'nvme9'"},
      {"bad command name", "[[controller]]\n[[expect.drive]]\ncontroller = \"nvme0\"\ncommands = [\"Identify\"]\n",
       "s.toml:4:13: expect.drive[0].commands[0]: expected \"GetFeatures\" or \"SetFeatures\""},
      {"Setup byte offset", "[setup]\nbytes = { x = 1 }\n",
       "s.toml:2:15: setup.bytes.x: the key must be a byte offset"},
      {"negative Setup byte offset", "[setup]\nbytes = { \"-1\" = 1 }\n",
       "s.toml:2:18: setup.bytes.-1: the key must be a byte offset"},
      {"Setup byte offset with a space", "[setup]\nbytes = { \" 10\" = 1 }\n",
       "s.toml:2:19: setup.bytes. 10: the key must be a byte offset"},
      {"Setup byte offset with a sign", "[setup]\nbytes = { \"+10\" = 1 }\n",
       "s.toml:2:19: setup.bytes.+10: the key must be a byte offset"},
      {"Setup byte past the variable", "[setup]\nbytes = { \"2642\" = 1 }\n",
       "s.toml:2:20: setup.bytes.2642: byte 2642 lies past the end of the variable (size 2642)"},
      {"Setup byte past a short variable", "[setup]\nsize = 16\nbytes = { \"0x10\" = 1 }\n",
       "s.toml:3:20: setup.bytes.0x10: byte 16 lies past the end of the variable (size 16)"},
      {"feature setting past a short variable", "[setup]\nsize = 100\nfeature_setting = 1\n",
       "s.toml:3:19: setup.feature_setting: byte 2439 lies past the end of the variable (size 100)"},
      {"pad of a group the series lacks", "[pch]\ndevice_id = 0xA080\n[[pad]]\nid = 0x091F000B\n",
       "s.toml:4:6: pad[0].id: 9:31:11 names group 31; a series-2 PCH (device id 0xA080) has groups 0..17"},
      {"pad beyond its group", "[[pad]]\nid = 0x08000019\n",
       "s.toml:2:6: pad[0].id: 8:0:25 names pad 25 of group 0, which has pads 0..24 on a series-1 PCH"},
      {"the same pad twice", "[[pad]]\nid = 0x08000005\n[[pad]]\nid = 0x09000005\n",
       "s.toml:4:6: pad[1].id: 9:0:5 is the same pad (group 0, pad 5) as pad[0] on line 2"},
      {"device path without an end node", "[[controller]]\ndevice_path = \"010106000000\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 6: the path ends without an end node"},
      {"device path node past its bytes", "[[controller]]\ndevice_path = \"0101ffff00\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 0: node type 0x01 subtype 0x01 has length 65535 but "
       "only 5 bytes are left"},
      {"device path node shorter than its header", "[[controller]]\ndevice_path = \"01010200 7fff0400\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 0: node type 0x01 subtype 0x01 has length 2"},
      {"device path cut inside a header", "[[controller]]\ndevice_path = \"01010600 0000 7fff\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 6: 2 bytes left, too few for a node header"},
      {"bytes after the end node", "[[controller]]\ndevice_path = \"7fff0400 00\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 4: 1 bytes after the end node"},
      {"misspelt service", "[[fail_call]]\nservice = \"GetVariabel\"\n",
       "s.toml:2:11: fail_call[0].service: the simulated firmware has no service 'GetVariabel'; did you mean "
       "'GetVariable'?"},
      {"service without a status", "[[fail_call]]\nservice = \"ReadToken8\"\n",
       "s.toml:2:11: fail_call[0].service: ReadToken8 returns no status, so it cannot be made to fail"},
      {"call number 0", "[[fail_call]]\nservice = \"GetVariable\"\ncall = 0\n",
       "s.toml:3:8: fail_call[0].call: value 0 out of range 1.."},
      {"the same call failed twice",
       "[[fail_call]]\nservice = \"PassThru\"\ncall = 2\n[[fail_call]]\nservice = \"PassThru\"\ncall = 2\n",
       "s.toml:6:8: fail_call[1].call: call 2 of PassThru is already failed by fail_call[0]"},
      {"empty text", "", "s.toml: holds no scenario"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Created anew for each row, so that text from an earlier failure cannot satisfy a later
    // check.
    sim::ScenarioError Error;
    EXPECT_FALSE(sim::ParseScenario(C.Text, "s.toml", &Error));
    // Cuts the message to the expected length and compares, so a mismatch prints both texts. A
    // message that is too short is simply unequal.
    EXPECT_EQ(Error.Text().substr(0, C.Error.size()), C.Error) << Error.Text();
  }
}

TEST(ScenarioFile, DevicePathsInTextAndInHexGiveTheSameBytes) {
  // One space falls inside a node, before its last byte, so spaces need not stand at node borders.
  const std::string Hex = "[[controller]]\ndevice_path = \"02010C00D041030A00000000 0101060001 1D 7FFF0400\"\n";
  const std::string Text = "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1D,0x1)\"\n";
  sim::ScenarioError Error;
  const auto FromHex = sim::ParseScenario(Hex, "hex.toml", &Error);
  ASSERT_TRUE(FromHex) << Error.Text();
  const auto FromText = sim::ParseScenario(Text, "text.toml", &Error);
  ASSERT_TRUE(FromText) << Error.Text();
  EXPECT_EQ(FromText->Controllers[0].DevicePathBytes(), FromHex->Controllers[0].DevicePathBytes());
  // The length is checked as well, since two empty paths would also be equal: 12 bytes for
  // PciRoot, 6 for one Pci node and 4 for the end node give 22.
  EXPECT_EQ(FromText->Controllers[0].DevicePathBytes().size(), 12u + 6 + 4);
}

// Feeds one scenario that touches each kind of table through the parser and checks where the
// values land, including those that the loader derives or converts.
TEST(ScenarioFile, ReadsEveryPart) {
  const std::string Text = R"(
name = "all"
[pch]
device_id = 0xA080
port_config = [1, 2]
[pch.sideband]
busy_after_start = 3
fail_messages = [2, 4]
fail_status = 2
[tokens]
database = false
root_port_2 = 7
[setup]
size = 2500
feature_setting = 2
bytes = { "0x10" = 9 }
[[pad]]
id = 0x09000005
host_owned = false
ownership = 2
config_lock = true
[[controller]]
name = "a"
device = 3
function = 1
ports = [[6, 0], [0, 0]]
install = "batched"
pci_io = false
[controller.drive]
current = 5
timeout = true
fault_on = "set"
passthru_status = 5
[[fail_call]]
service = "GetVariable"
call = 2
status = "EFI_NOT_FOUND"
)";
  sim::ScenarioError Error;
  auto S = sim::ParseScenario(Text, "all.toml", &Error);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->Name, "all");
  EXPECT_EQ(S->PchDeviceId, 0xA080);
  // The list becomes a map from position, counted from 0, to value.
  EXPECT_EQ(S->PortConfig, (std::map<unsigned, uint32_t>{{0, 1}, {1, 2}}));
  EXPECT_EQ(S->Sideband.BusyAfterStart, 3u);
  // The one fail_status is stored with each message number listed, so messages 2 and 4 both map to
  // status 2.
  EXPECT_EQ(S->Sideband.FailMessages, (std::map<uint64_t, uint8_t>{{2, 2}, {4, 2}}));
  EXPECT_FALSE(S->ConfigDatabase);
  // The key's name is turned into the token number that the firmware interface uses.
  EXPECT_EQ(S->Tokens, (std::map<UINTN, UINT64>{{sim::contract::TokenRootPort2, 7}}));
  EXPECT_EQ(S->Setup.Size, 2500u);
  // Two keys feed one map: the quoted offset "0x10" is read as a number, and feature_setting
  // becomes an ordinary byte at its fixed offset.
  EXPECT_EQ(S->Setup.Bytes, (std::map<size_t, uint8_t>{{0x10, 9}, {sim::contract::SetupFeatureOffset, 2}}));
  ASSERT_EQ(S->Pads.size(), 1u);
  EXPECT_FALSE(S->Pads[0].State.HostOwned);
  EXPECT_EQ(S->Pads[0].State.Ownership, 2);
  EXPECT_TRUE(S->Pads[0].State.ConfigLock);
  ASSERT_EQ(S->Controllers.size(), 1u);
  const sim::ScenarioController& C = S->Controllers[0];
  EXPECT_EQ(C.Location.Device, 3u);
  EXPECT_EQ(C.Location.Function, 1u);
  EXPECT_EQ(C.Installed, sim::Arrival::Batched);
  EXPECT_FALSE(C.WithPciIo);
  EXPECT_EQ(C.Drive.Current, 5u);
  // The scenario sets just "current"; the saved value follows it.
  EXPECT_EQ(C.Drive.Saved, 5u);
  EXPECT_TRUE(C.Drive.TimesOut);
  EXPECT_EQ(C.Drive.FaultOn, sim::NvmeFaultTarget::SetFeatures);
  // A status may be given as a number, as here, or by its name, as in the fail_call table checked
  // at the end.
  EXPECT_EQ(C.Drive.PassThruStatus, 5u);
  // The controller has no device_path key, so its path is built from the ports and its own
  // location.
  const std::vector<uint8_t> Path = C.DevicePathBytes();
  // PciRoot, Pci(6,0), Pci(0,0), then the controller's own Pci(3,1), End.
  ASSERT_EQ(Path.size(), 12u + 3 * 6 + 4);
  // The last Pci node starts at byte 24, after 12 bytes of PciRoot and two nodes of 6. Its header
  // takes 4 bytes, so the function is byte 28 and the device byte 29, in the opposite order to the
  // text form.
  EXPECT_EQ(Path[12 + 12 + 4], 1u);  // function of the last PCI node
  EXPECT_EQ(Path[12 + 12 + 5], 3u);  // its device
  ASSERT_EQ(S->FailedCalls.size(), 1u);
  EXPECT_EQ(S->FailedCalls[0].Service, "GetVariable");
  EXPECT_EQ(S->FailedCalls[0].Call, 2u);
  EXPECT_EQ(S->FailedCalls[0].Status, EFI_NOT_FOUND);
}

// Several files with --junit and --report: what each run printed and its
// report section wait in a spool file until the outputs are written a run
// at a time, so the tool's memory is that of one run however many files run
// (16 runs of 256 controllers once took 45 MB, about 2.5 MB more a file).
// Memory only: how much it takes is for bench/.
TEST_F(PortPolicySimTool, SeveralRunsWithJUnitAndReportStayInBoundedMemory) {
  // Skips before anything is written or run; under the limit the instrumented tool could not even
  // start its work.
  if (UnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  std::string Text = "name = \"many\"\n[tokens]\nroot_port_1 = 1\n";
  // 256 controllers make the output and report section of each run large, so keeping those of 16
  // runs in memory would show.
  for (int K = 0; K < 256; ++K) Text += "[[controller]]\nname = \"n" + std::to_string(K) + "\"\nports = [[0x1C, 0]]\n";
  const std::string File = Write("many.toml", Text);
  const std::string Junit = (Dir / "runs.xml").string(), Report = (Dir / "runs.html").string();
  std::vector<std::string> Args = {"--junit", Junit, "--report", Report};
  constexpr size_t Runs = 16;
  for (size_t i = 0; i < Runs; ++i) Args.push_back(File);
  // 48 * 1024 KiB is 48 MiB of address space. That counts the program, its libraries and its stack
  // too, not just what it allocates.
  const ToolRun R = Run(Args, size_t(48) * 1024);
  ASSERT_EQ(R.Status, 0) << R.Err.substr(0, 300);
  const std::string Xml = ReadFile(Junit), Html = ReadFile(Report);
  size_t Suites = 0, Sections = 0;
  for (size_t At = Xml.find("<testsuite "); At != std::string::npos; At = Xml.find("<testsuite ", At + 1)) ++Suites;
  // Section numbers start at 1. The closing quote belongs to the search text, as "run-1" would
  // otherwise be found in "run-10" too.
  for (size_t i = 1; i <= Runs; ++i) Sections += Html.find("id=\"run-" + std::to_string(i) + "\"") != std::string::npos;
  EXPECT_EQ(Suites, Runs);
  EXPECT_EQ(Sections, Runs);
  // The controllers are numbered from 0, so n255 is the last of the 256 and its line stands far
  // into a run's output.
  EXPECT_NE(Xml.find("nvme  GetFeatures n255 "), std::string::npos) << "the last run's output in <system-out>";
  // The closing tags with their newlines are 16 characters, 8 for each line. Finding them at the
  // very end shows that the report was written to completion.
  EXPECT_EQ(Html.substr(Html.size() - 16), "</body>\n</html>\n");
}

}  // namespace
