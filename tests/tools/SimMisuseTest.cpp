// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's errors for bad scenario files and bad usage, and for
// outputs it cannot write or must not write over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/SimToolFixture.h"

using namespace simtooltest;

namespace {

// Each case starts the tool with its own arguments and checks the exact exit status, a fragment of
// standard error and an empty standard output. The files are written first because the expected
// messages contain their full paths. The checks after the table cover the whole text of one usage
// error, the bytes of a file the cases tried to write over, and the help.
TEST_F(PortPolicySimTool, BadFilesAndMisuse) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // part of stderr
  };
  // The expected position 3:14 is that of the value, not of the key: in "clear_pads = 5" the key
  // fills columns 1 to 10 and the 5 stands in column 14.
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_1 = 1\nclear_pads = 5\n");
  const std::string Missing = (Dir / "missing.toml").string();
  const std::string Empty = Write("empty.toml", "");
  const std::string OnlyComments = Write("comments.toml", "# a scenario to be written\n\n");
  const std::string Folder = (Dir / "folder.toml").string();
  fs::create_directories(Folder);
  // Keys the TOML library once recursed on until the stack overflowed.
  std::string DeepKey = "a";
  // 31249 rounds added to the first "a" give the 31250 parts the messages name. The key is 62499
  // bytes long, far below the 1048576 byte limit, so the file's size cannot be what rejects it.
  for (int I = 1; I < 31250; ++I) DeepKey += ".a";
  const std::string Deep = Write("deep.toml", DeepKey + " = 1\n");
  const std::string DeepBoard = Write("deep-board.toml", "[pch]\n" + DeepKey + " = 1\n");
  const std::string OnDeepBoard = Write("on-deep-board.toml", "board = \"deep-board.toml\"\n");
  // Status 3 goes with a scenario that cannot be read or used, status 2 with a bad command line.
  // On Linux /proc/self/mem opens but fails on a read at address 0, and /dev/zero never ends, so
  // only the size limit stops that read. In "--junit over a scenario file" the clash is with the
  // second file, and the first is empty: status 2 instead of 3 shows that the refusal comes before
  // the scenarios are judged. The "." in the last path makes the two spellings of one file differ,
  // so comparing the strings would miss it.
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
    // Holds for the status 3 cases too: a scenario that is rejected leaves nothing on standard
    // output.
    EXPECT_EQ(R.Out, "");
  }
  // An unknown option is one line and where to look, not the whole help.
  const ToolRun Unknown = Run({"--verbose", Bad});
  EXPECT_EQ(Unknown.Status, 2);
  // The whole text is compared, so a complaint about bad.toml, which is given as well and is
  // invalid, would fail here. The option is judged before the file.
  EXPECT_EQ(Unknown.Err, "portpolicy-sim: unknown option '--verbose'\nTry 'portpolicy-sim --help'.\n");
  // Nothing was written over.
  EXPECT_EQ(ReadFile(Bad), "[tokens]\nroot_port_1 = 1\nclear_pads = 5\n");
  const ToolRun Help = Run({"--help"});
  EXPECT_EQ(Help.Status, 0);
  EXPECT_NE(Help.Out.find("usage: portpolicy-sim"), std::string::npos);
  // Each status must start a line of the help. The blanks after the number are part of the search,
  // so a longer number with the same first digit does not match.
  for (const char* Status : {"  0   ", "  1   ", "  2   ", "  3   ", "  4   ", "  5   ", "  70  "})
    EXPECT_NE(Help.Out.find(std::string("\n") + Status), std::string::npos)
        << "--help documents exit status " << Status;
}

// --junit into a file that takes no bytes: the runs are made and printed,
// and the status says the file was not written.
TEST_F(PortPolicySimTool, JunitThatCannotBeWrittenIsMisuse) {
  // This scenario's expectations are met, so the status 2 below can come only from the JUnit file.
  // /dev/full can be opened, but each write to it fails for lack of space.
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  const ToolRun R = Run({"--quiet", "--junit", "/dev/full", Met});
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("--junit: cannot write '/dev/full': No space left on device"), std::string::npos) << R.Err;
  EXPECT_NE(R.Out.find("expectations: all met"), std::string::npos);
}

// Standard output that takes no bytes (a full disk) or is closed: the
// output is lost, so no run may end as if all were well.
TEST_F(PortPolicySimTool, StandardOutputThatCannotBeWrittenIsReported) {
  const std::string Met = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  const std::string Other = std::string(PORTPOLICY_EXAMPLES_DIR) + "/desk-feature-on.toml";
  // Two different failures: /dev/full opens and then refuses the bytes, which buffered output may
  // notice only when it is flushed, while a closed stream has no open descriptor to write to.
  const tooltest::RunOptions Full = {.StdoutFile = "/dev/full"}, Closed = {.ClosedStdout = true};
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    tooltest::RunOptions Output;
  };
  // The arguments are chosen so that single runs, several runs, JSON and the options that only
  // print each have to notice the lost output. The empty list runs the built-in default.
  const Case Cases[] = {
      {"one run", {Met}, Full},
      {"one run, JSON", {"--json", Met}, Full},
      {"several runs", {Met, Other}, Full},
      {"several runs, JSON", {"--json", Met, Other}, Full},
      {"several runs, quiet", {"--quiet", Met, Other}, Full},
      {"the built-in default", {}, Full},
      {"--list-keys", {"--list-keys"}, Full},
      {"--help", {"--help"}, Full},
      {"--version", {"--version"}, Full},
      {"one run, closed", {Met}, Closed},
      {"several runs, closed", {Met, Other}, Closed},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = tooltest::RunTool(PORTPOLICY_SIM_BINARY, C.Arguments, Dir, C.Output);
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find("portpolicy-sim: cannot write the standard output"), std::string::npos) << R.Err;
  }
}

// --junit or --report naming a file a run reads (its board file, its Setup
// dump) is refused, status 2, and the file keeps its bytes; the runs still
// read it whole.
TEST_F(PortPolicySimTool, OutputFilesNeverWriteOverWhatTheRunsRead) {
  const std::string Board = "[tokens]\nroot_port_1 = 1\n";
  // The zero bytes are part of the string's length, so the comparison after each case covers all
  // 2642 of them.
  const std::string Dump(2642, '\0');
  const std::string BoardPath = Write("board.toml", Board);
  const std::string DumpPath = Write("setup.bin", Dump);
  // The scenarios name their board and dump by relative path, while the cases pass the full path
  // to --junit and --report. The clash is found only if the reference inside the scenario is
  // resolved first.
  const std::string OnBoard = Write("on-board.toml", "board = \"board.toml\"\n");
  const std::string WithDump = Write("with-dump.toml", "[setup]\ndump = \"setup.bin\"\n");
  const std::string Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    // Either a bare path or text that begins with "the " and already holds the opening quote. The
    // closing quote is left out in both forms, since the check adds it.
    std::string Overwritten;
  };
  // The board's scenario comes first in some cases and second in others, so looking at one file of
  // the list is not enough. plain.toml names neither a board nor a dump, which leaves --image as
  // the only clash in the last two cases.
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
    // A bare path gets its opening quote here, giving "would write over '<path>'"; the image form
    // passes unchanged and gives "would write over the driver image '<path>'".
    const std::string Named = C.Overwritten.rfind("the ", 0) == 0 ? C.Overwritten : "'" + C.Overwritten;
    EXPECT_NE(R.Err.find("would write over " + Named + "'"), std::string::npos) << R.Err;
    // "is empty" is what the tool says of a file without bytes. Seeing it here would mean that the
    // output had been opened and cut to nothing before the run read it.
    EXPECT_EQ(R.Err.find("is empty"), std::string::npos) << R.Err;
    // Both files are shared by all cases and read back after each one, so the first case that
    // damages them is the one that fails.
    EXPECT_EQ(ReadFile(BoardPath), Board);
    EXPECT_EQ(ReadFile(DumpPath), Dump);
  }
}

}  // namespace
