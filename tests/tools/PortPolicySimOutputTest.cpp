// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's output files (--junit, --report) under attack: a write
// that fails half-way, a signal during a run, a closed standard output. An
// output is written whole or not at all, and a file it would replace keeps
// what it held; no temporary file is left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ReadFile;
using tooltest::RunOptions;
// What a run ends with: its status and standard error (standard output goes
// to /dev/null unless a case gives it elsewhere).
using Outcome = tooltest::ToolRun;

class PortPolicySimOutputs : public tooltest::ScratchFolder {
 protected:
  PortPolicySimOutputs() : ScratchFolder("portpolicy-sim-outputs-") {}

  Outcome Run(const std::vector<std::string>& Args, RunOptions Options = {}) const {
    if (!Options.ClosedPipe && !Options.ClosedStdout && !Options.StdoutFile) Options.StdoutFile = "/dev/null";
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir, Options);
  }

  // The files of the test's folder (hidden ones included) but the tool's
  // standard error.
  std::vector<std::string> Names() const {
    std::vector<std::string> All;
    for (const fs::directory_entry& E : fs::directory_iterator(Dir))
      if (E.path().filename() != "stderr.txt") All.push_back(E.path().filename().string());
    std::sort(All.begin(), All.end());
    return All;
  }
};

const std::string Examples = PORTPOLICY_EXAMPLES_DIR;

// A case of the tables below: the tool run, how it ends, and what it says.
struct KeepCase {
  const char* Name;
  std::vector<std::string> Args;
  RunOptions Options;
  int Status;
  std::string Err;  // part of stderr
};

// The JUnit file and page of an earlier run, which the cases may replace,
// and a slow scenario: the sideband stays busy for every message, so the
// run spends seconds in its waits (with no bound on the register accesses,
// which would end it at once).
class PortPolicySimKeptOutputs : public PortPolicySimOutputs {
 protected:
  void SetUp() override {
    PortPolicySimOutputs::SetUp();
    Junit = (Dir / "j.xml").string();
    Report = (Dir / "r.html").string();
    New = (Dir / "new.xml").string();
    Slow = Write("slow.toml", ReadFile(Met) + "\n[pch.sideband]\nbusy_after_start = 0x7FFFFFFFFFFFFFFF\n");
    ASSERT_EQ(Run({"--quiet", "--junit", Junit, "--report", Report, Met}).Status, 0);
    OldJunit = ReadFile(Junit);
    OldReport = ReadFile(Report);
    ASSERT_GT(OldReport.size(), 8192u);
  }

  // Each case ends as it says, and leaves the folder as it was: the old
  // outputs whole, nothing new, no temporary file.
  void Check(const std::vector<KeepCase>& Cases) {
    for (const KeepCase& C : Cases) {
      SCOPED_TRACE(C.Name);
      Write("j.xml", OldJunit);
      Write("r.html", OldReport);
      const Outcome R = Run(C.Args, C.Options);
      EXPECT_EQ(R.Status, C.Status) << R.Err;
      EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
      EXPECT_EQ(ReadFile(Junit), OldJunit);
      EXPECT_EQ(ReadFile(Report), OldReport);
      EXPECT_EQ(Names(), (std::vector<std::string>{"j.xml", "r.html", "slow.toml"}));
    }
  }

  const std::string Met = Examples + "/default.toml";
  std::string Junit, Report, New, Slow, OldJunit, OldReport;
};

TEST_F(PortPolicySimKeptOutputs, FailedWritesLeaveTheOldOutputs) {
  Check({
      {"--report past the file-size limit",
       {"--report", Report, Met},
       {.FileSizeLimit = 4096},
       2,
       "--report: cannot write '" + Report + "': File too large"},
      // Each run's output (5 KB) fits, the JUnit file of three (20 KB) not.
      {"--junit past the file-size limit",
       {"--junit", Junit, Met, Met, Met},
       {.FileSizeLimit = 8192},
       2,
       "--junit: cannot write '" + Junit + "': File too large"},
  });
}

TEST_F(PortPolicySimKeptOutputs, SignalsLeaveTheOldOutputs) {
  using namespace std::chrono_literals;
  Check({
      {"SIGTERM during a run",
       {"--access-limit", "0", "--junit", Junit, "--report", Report, Slow},
       {.Signal = SIGTERM, .SignalAfter = 250ms},
       -SIGTERM,
       ""},
      {"SIGINT during a run of several",
       {"--access-limit", "0", "--junit", Junit, "--report", Report, Met, Slow},
       {.Signal = SIGINT, .SignalAfter = 250ms},
       -SIGINT,
       ""},
      {"SIGINT during a run of one",
       {"--access-limit", "0", "--report", Report, Slow},
       {.Signal = SIGINT, .SignalAfter = 250ms},
       -SIGINT,
       ""},
      {"SIGTERM before a new output",
       {"--access-limit", "0", "--junit", New, Slow},
       {.Signal = SIGTERM, .SignalAfter = 250ms},
       -SIGTERM,
       ""},
      {"SIGHUP during a run",
       {"--access-limit", "0", "--junit", Junit, Slow, Met},
       {.Signal = SIGHUP, .SignalAfter = 250ms},
       -SIGHUP,
       ""},
      {"standard output a closed pipe",
       {"--junit", Junit, "--report", Report, Met, Met},
       {.ClosedPipe = true},
       -SIGPIPE,
       ""},
      {"standard output a closed pipe, a new output", {"--junit", New, Met, Met}, {.ClosedPipe = true}, -SIGPIPE, ""},
  });
}

// An output path that is, or resolves to, a file the invocation reads or
// may read is refused before any run, status 2, and every file keeps its
// bytes: boards and dumps named by scenarios that fail (or whose board
// fails), the image in use (the default one too) and its maps, the other
// output. Each case names the file the message must name.
class PortPolicySimInputs : public PortPolicySimOutputs {
 protected:
  void SetUp() override {
    PortPolicySimOutputs::SetUp();
    Board = Write("board.toml", "[tokens]\nroot_port_1 = 1\n");
    BadBoard = Write("bad-board.toml", "[tokens]\nroot_port_1 = 300\n[setup]\ndump = \"board.bin\"\n");
    Dump = Write("setup.bin", std::string(2642, '\0'));
    BoardDump = Write("board.bin", std::string(2642, '\1'));
    Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  }

  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Named;  // in the message
    RunOptions Options;
  };
  // Each case is refused with status 2 and a message naming the file, and
  // leaves every file of the folder as it was.
  void Check(const std::vector<Case>& Cases) {
    const std::vector<std::string> Before = Names();
    // What each file holds (a folder holds nothing here).
    auto Held = [&](const std::string& N) { return fs::is_directory(Dir / N) ? std::string() : ReadFile(Dir / N); };
    std::vector<std::string> Contents;
    Contents.reserve(Before.size());
    for (const std::string& N : Before) Contents.push_back(Held(N));
    for (const Case& C : Cases) {
      SCOPED_TRACE(C.Name);
      const Outcome R = Run(C.Args, C.Options);
      EXPECT_EQ(R.Status, 2) << R.Err;
      EXPECT_NE(R.Err.find(C.Named), std::string::npos) << R.Err;
      if (!C.Named.starts_with("--")) {
        EXPECT_NE(R.Err.find("would write over"), std::string::npos) << R.Err;
      }
      EXPECT_EQ(Names(), Before);
      for (size_t i = 0; i < Before.size(); ++i) EXPECT_EQ(Held(Before[i]), Contents[i]) << Before[i];
    }
  }
  std::string In(const char* Name) const { return (Dir / Name).string(); }

  std::string Board, BadBoard, Dump, BoardDump, Plain;
};

// Boards and dumps named by scenarios that fail (or whose board fails, or
// that do not parse), missing ones, through links, from a scenario on
// standard input; the scenario files themselves.
TEST_F(PortPolicySimInputs, OutputsNeverLandOnBoardsOrDumps) {
  const std::string FailsAfterBoard = Write("fails.toml", "board = \"board.toml\"\n[tokens]\nroot_port_1 = 300\n");
  const std::string OnBadBoard = Write("on-bad-board.toml", "board = 'bad-board.toml'\n");
  const std::string DumpThenFails =
      Write("dump-fails.toml", "[setup]\ndump = \"\"\"setup.bin\"\"\"\n[tokens]\nroot_port_1 = 300\n");
  const std::string Unparsable = Write("unparsable.toml", "setup.dump = \"set\\u0075p.bin\"\n[[[\n");
  const std::string NamesMissing = Write("names-missing.toml", "board = \"missing.toml\"\n");
  fs::create_symlink("board.toml", Dir / "to-board");
  fs::create_symlink("missing.toml", Dir / "to-missing");
  Check({
      {"--junit over the board of a scenario that fails", {"--junit", Board, FailsAfterBoard}, Board},
      {"--junit over the board, several files", {"--junit", Board, Plain, FailsAfterBoard}, Board},
      {"--report over a board that fails", {"--report", BadBoard, OnBadBoard}, BadBoard},
      {"--report over the dump of a board that fails", {"--report", BoardDump, OnBadBoard}, BoardDump},
      {"--junit over the dump of a scenario that fails", {"--junit", Dump, DumpThenFails}, Dump},
      {"--report over a dump named by a file that does not parse", {"--report", Dump, Unparsable}, Dump},
      {"--junit over a board that does not exist", {"--junit", In("missing.toml"), NamesMissing}, "missing.toml"},
      {"--junit through a link to the board", {"--junit", In("to-board"), FailsAfterBoard}, Board},
      {"--junit through a dangling link to a missing board",
       {"--junit", In("to-missing"), NamesMissing},
       "missing.toml"},
      {"--report over the scenario file", {"--report", Plain, Plain}, "the scenario file '" + Plain},
      {"--junit over what a scenario on standard input names",
       {"--junit", Board, "/dev/stdin"},
       Board,
       {.StdinText = "board = \"" + Board + "\"\n[tokens]\nroot_port_1 = 300\n"}},
  });
  // The scenario on standard input still runs as it was given.
  const Outcome Piped = Run({"--junit", In("piped.xml"), "/dev/stdin"}, {.StdinText = ReadFile(Plain)});
  EXPECT_EQ(Piped.Status, 0) << Piped.Err;
  EXPECT_NE(ReadFile(In("piped.xml")).find("<testsuite name=\"/dev/stdin\""), std::string::npos);
}

// The image given and its maps, the default image (through a copy of the
// tool with an image of its own beside it) and its map, the other output.
TEST_F(PortPolicySimInputs, OutputsNeverLandOnTheImageOrTheOtherOutput) {
  const std::string Image = Write("drv.efi", "MZ not an image");
  const std::string LldMap = Write("drv.lldmap", "Address Size Align Out In Symbol\n");
  const std::string Map = Write("drv.map", " Address Publics by Value\n");
  fs::create_directories(Dir / "bin");
  fs::copy_file(PORTPOLICY_SIM_BINARY, Dir / "bin" / "portpolicy-sim");
  const std::string DefaultImage = Write("bin/PortPolicy.efi", "MZ the default image");
  fs::create_symlink("r.html", Dir / "j.xml");
  Check({
      {"--report over the image", {"--image", Image, "--report", Image, Plain}, "the driver image '" + Image},
      {"--report over the map beside the image", {"--image", Image, "--report", LldMap, Plain}, LldMap},
      {"--junit over the other map", {"--image=" + Image, "--junit", Map, Plain, Plain}, Map},
      {"--report over the default image",
       {"--image", "--report", DefaultImage, Plain},
       DefaultImage,
       {.Binary = In("bin/portpolicy-sim")}},
      {"--report over the default image's map",
       {"--image", "--report", In("bin/PortPolicy.map")},
       "PortPolicy.map",
       {.Binary = In("bin/portpolicy-sim")}},
      {"--junit over the page through a link",
       {"--junit", In("j.xml"), "--report", In("r.html"), Plain},
       "--junit and --report name the same file"},
  });
  EXPECT_EQ(ReadFile(DefaultImage), "MZ the default image");
  EXPECT_FALSE(fs::exists(Dir / "bin" / "PortPolicy.map"));
}

// An existing file is replaced only when it is an earlier output of the
// same kind or empty, or with --force; --force never lets an output land on
// an input. Each case names the file the output goes to, what it held and
// whether it is replaced.
TEST_F(PortPolicySimOutputs, ExistingFilesAreReplacedOnlyWhenEarlierOutputs) {
  const std::string Met = Examples + "/default.toml";
  const std::string Scenario = ReadFile(Met);
  const std::string Slots = Write("slots.toml", Scenario);
  ASSERT_EQ(Run({"--junit", (Dir / "earlier.xml").string(), "--report", (Dir / "earlier.html").string(), Met}).Status,
            0);
  const std::string EarlierJunit = ReadFile(Dir / "earlier.xml");
  const std::string EarlierPage = ReadFile(Dir / "earlier.html");
  struct Case {
    const char* Name;
    const char* Option;
    std::string Held;  // what the output file holds before
    std::vector<std::string> More;
    int Status;
    bool Replaced;
    std::string Err;
  };
  const Case Cases[] = {
      {"a scenario given where the report's name was forgotten",
       "--report",
       Scenario,
       {Slots},
       2,
       false,
       "--report '" + (Dir / "out").string() + "' exists and is no report page portpolicy-sim wrote"},
      {"notes as JUnit file", "--junit", "my notes\n", {Met}, 2, false, "exists and is no JUnit file"},
      {"a page as JUnit file", "--junit", EarlierPage, {Met}, 2, false, "is no JUnit file"},
      {"a JUnit file as page", "--report", EarlierJunit, {Met}, 2, false, "is no report page"},
      {"another tool's JUnit file",
       "--junit",
       "<?xml version=\"1.0\"?>\n<testsuites name=\"pytest\">",
       {Met},
       2,
       false,
       "is no JUnit file"},
      {"an earlier JUnit file", "--junit", EarlierJunit, {Met}, 0, true, ""},
      {"an earlier page", "--report", EarlierPage, {Met}, 0, true, ""},
      {"an earlier page, several runs", "--report", EarlierPage, {Met, Met}, 0, true, ""},
      {"an empty file", "--junit", "", {Met}, 0, true, ""},
      {"--force over notes", "--junit", "my notes\n", {"--force", Met}, 0, true, ""},
      {"--force over a scenario", "--report", Scenario, {"--force", Slots}, 0, true, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Write("out", C.Held);
    std::vector<std::string> Args = {C.Option, Out};
    Args.insert(Args.end(), C.More.begin(), C.More.end());
    const Outcome R = Run(Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    const std::string Now = ReadFile(Out);
    if (C.Replaced) {
      EXPECT_TRUE(std::string_view(C.Option) == "--junit" ? Now.starts_with("<?xml") : Now.starts_with("<!DOCTYPE"));
    } else {
      EXPECT_EQ(Now, C.Held);
    }
    EXPECT_EQ(ReadFile(Slots), Scenario);
  }
  // --force is no way over an input, nor over the other output.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"--force", "--report", Slots, Slots},
        std::vector<std::string>{"--force", "--junit", (Dir / "x").string(), "--report", (Dir / "x").string(), Met}}) {
    const Outcome R = Run(Args);
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_EQ(ReadFile(Slots), Scenario);
  }
  // Devices are written as they are.
  EXPECT_EQ(Run({"--junit", "/dev/null", Met}).Status, 0);
}

}  // namespace
