// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's inputs other than files named on the command line: a
// scenario read from the standard input ("-"), and --check, which reads and
// validates scenario files without running them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ReadFile;
using tooltest::ToolRun;

class PortPolicySimInput : public tooltest::ScratchFolder {
 protected:
  PortPolicySimInput() : ScratchFolder("portpolicy-sim-input-") {}

  // The tool run from the folder Cwd (empty: the test's folder) with these
  // arguments; its standard input a pipe carrying Stdin (none: /dev/null).
  ToolRun Run(const std::vector<std::string>& Args, const std::optional<std::string>& Stdin = {},
              const fs::path& Cwd = {}) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir,
                             {.StdinText = Stdin, .WorkingDir = Cwd.empty() ? Dir : Cwd});
  }
};

const fs::path Examples = PORTPOLICY_EXAMPLES_DIR;

// A scenario on the standard input runs as the same file does, and is named
// "<stdin>"; a board it names is found from the current folder.
TEST_F(PortPolicySimInput, StandardInput) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<std::string> Stdin;  // what the standard input carries
    fs::path Cwd;                      // empty: the test's folder
    int Status;
    std::string Out;  // part of stdout
    std::string Err;  // part of stderr; empty: stderr empty
  };
  const std::string Default = ReadFile(Examples / "default.toml");
  const std::string OnBoard = ReadFile(Examples / "desk-feature-on.toml");
  const Case Cases[] = {
      {"a scenario", {"--quiet", "-"}, Default, {}, 0, "scenario: default\n", ""},
      {"beside a file, named <stdin>",
       {"-", (Examples / "no-setup.toml").string()},
       Default,
       {},
       0,
       "==> <stdin> <==\n",
       ""},
      {"its board from the current folder", {"--quiet", "-"}, OnBoard, Examples, 0, "all met", ""},
      {"its board not in the current folder",
       {"-"},
       OnBoard,
       {},
       3,
       "",
       "<stdin>:7:9: board: boards/desk-series1.toml: cannot be read"},
      {"an error named by <stdin>, line and key",
       {"-"},
       "name = \"x\"\nbogus = 1\n",
       {},
       3,
       "",
       "portpolicy-sim: <stdin>:2:9: bogus: unknown key 'bogus'"},
      {"nothing on it", {"-"}, "", {}, 3, "", "portpolicy-sim: <stdin>: is empty"},
      {"more than a scenario file may hold",
       {"-"},
       std::string(1048577, '#'),
       {},
       3,
       "",
       "portpolicy-sim: <stdin>: is larger than 1048576 bytes"},
      {"given twice", {"-", "-"}, Default, {}, 2, "", "'-' (the standard input) is given twice"},
      {"--junit to -", {"--junit", "-", "-"}, Default, {}, 2, "", "--junit '-': give the path of a file"},
      {"--report= to -", {"--report=-", "-"}, Default, {}, 2, "", "--report '-': give the path of a file"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Run(C.Args, C.Stdin, C.Cwd);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Out.find(C.Out), std::string::npos) << R.Out;
    if (C.Err.empty()) {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    }
  }
}

// With an output file, the text read from the standard input is the one the
// run uses and the one scanned for what it names: its board may not be
// written over either.
TEST_F(PortPolicySimInput, StandardInputWithOutputFiles) {
  fs::copy(Examples / "boards", Dir / "boards", fs::copy_options::recursive);
  const std::string Feed = ReadFile(Examples / "desk-feature-on.toml");
  const ToolRun Junit = Run({"--junit", "runs.xml", "-"}, Feed);
  EXPECT_EQ(Junit.Status, 0) << Junit.Err;
  EXPECT_NE(ReadFile(Dir / "runs.xml").find("name=\"&lt;stdin>\""), std::string::npos) << ReadFile(Dir / "runs.xml");
  const std::string Board = ReadFile(Dir / "boards" / "desk-series1.toml");
  const ToolRun Over = Run({"--report", "boards/desk-series1.toml", "-"}, Feed);
  EXPECT_EQ(Over.Status, 2);
  EXPECT_NE(Over.Err.find("a board file or Setup dump a scenario names"), std::string::npos) << Over.Err;
  EXPECT_EQ(ReadFile(Dir / "boards" / "desk-series1.toml"), Board);
  // The file the shell redirected to the standard input is the scenario
  // file: not even --force writes an output over it.
  fs::copy_file(Examples / "desk-feature-on.toml", Dir / "run.toml");
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"--force", "--report", "run.toml", "-"},
                                               std::vector<std::string>{"--force", "--junit", "run.toml", "-"}}) {
    SCOPED_TRACE(Args[1]);
    const ToolRun Redirected = tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir,
                                                 {.StdinFile = (Dir / "run.toml").string(), .WorkingDir = Dir});
    EXPECT_EQ(Redirected.Status, 2);
    EXPECT_NE(Redirected.Err.find("would write over the scenario file the standard input reads"), std::string::npos)
        << Redirected.Err;
    EXPECT_EQ(ReadFile(Dir / "run.toml"), Feed);
  }
}

// --check reads each file as a run would and runs none: a file whose run
// fails is still valid, every invalid file is named with its error, and
// nothing is written.
TEST_F(PortPolicySimInput, Check) {
  std::string Unmet = ReadFile(Examples / "default.toml");
  Unmet.replace(Unmet.find("current = 1"), 11, "current = 0");
  const std::string Failing = Write("failing.toml", Unmet);
  const std::string Unknown = Write("unknown.toml", "name = \"u\"\n[tokens]\nroot_port_3 = 1\n");
  const std::string Typed = Write("typed.toml", "[pch]\ndevice_id = \"0xA082\"\n");
  const std::string Missing = (Dir / "missing.toml").string();
  const std::string Default = (Examples / "default.toml").string();
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<std::string> Stdin;  // what the standard input carries
    int Status;
    std::vector<std::string> Out;  // lines of stdout, in order
    std::vector<std::string> Err;  // parts of stderr
  };
  const Case Cases[] = {
      {"a valid file",
       {"--check", Default},
       {},
       0,
       {"  " + Default + " [default]: valid", "total: 1 file: 1 valid, 0 invalid"},
       {}},
      {"a file whose run fails is valid",
       {"--check", Failing},
       {},
       0,
       {"  " + Failing + " [default]: valid", "total: 1 file: 1 valid, 0 invalid"},
       {}},
      {"every invalid file named",
       {"--check", Unknown, Default, Typed, Missing},
       {},
       3,
       {"  " + Unknown + ": invalid: " + Unknown +
            ":3:15: tokens.root_port_3: unknown key 'root_port_3'; did you mean 'root_port_1'?",
        "  " + Default + " [default]: valid",
        "  " + Typed + ": invalid: " + Typed + ":2:13: pch.device_id: expected an integer, got the string \"0xA082\"",
        "  " + Missing + ": invalid: " + Missing + ": cannot be read: No such file or directory",
        "total: 4 files: 1 valid, 3 invalid"},
       {"portpolicy-sim: " + Unknown + ":3:15: tokens.root_port_3: unknown key",
        "portpolicy-sim: " + Typed + ":2:13:", "portpolicy-sim: " + Missing + ": cannot be read"}},
      {"the standard input",
       {"--check", "-"},
       "[tokens]\nroot_port_1 = 300\n",
       3,
       {"  <stdin>: invalid: <stdin>:2:15: tokens.root_port_1: value 300 out of range 0..255",
        "total: 1 file: 0 valid, 1 invalid"},
       {"portpolicy-sim: <stdin>:2:15: tokens.root_port_1:"}},
      {"no file", {"--check"}, {}, 2, {}, {"--check needs the scenario files to check"}},
      {"with --junit", {"--check", "--junit", "j.xml", Default}, {}, 2, {}, {"--check writes no --junit"}},
      {"with --report", {"--check", "--report=r.html", Default}, {}, 2, {}, {"--check writes no --report"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Run(C.Args, C.Stdin);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    std::string Lines;
    for (const std::string& L : C.Out) Lines += L + "\n";
    EXPECT_EQ(R.Out, Lines);
    if (C.Err.empty()) {
      EXPECT_EQ(R.Err, "");
    }
    for (const std::string& E : C.Err) EXPECT_NE(R.Err.find(E), std::string::npos) << R.Err;
    // Nothing was written: the folder holds the test's files and the
    // captured streams.
    for (const fs::directory_entry& E : fs::directory_iterator(Dir))
      EXPECT_TRUE(E.path().extension() == ".toml" || E.path().filename() == "stdout.txt" ||
                  E.path().filename() == "stderr.txt")
          << E.path();
  }
}

TEST_F(PortPolicySimInput, CheckAsJson) {
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_3 = 1\n");
  const std::string Default = (Examples / "default.toml").string();
  const ToolRun R = Run({"--check", "--json", Default, Bad});
  EXPECT_EQ(R.Status, 3);
  const nlohmann::json J = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_TRUE(J.is_object()) << R.Out;
  EXPECT_EQ(J["schema_version"], 1);
  ASSERT_EQ(J["check"].size(), 2U);
  EXPECT_EQ(J["check"][0]["file"], Default);
  EXPECT_EQ(J["check"][0]["valid"], true);
  EXPECT_EQ(J["check"][0]["scenario"], "default");
  EXPECT_FALSE(J["check"][0].contains("error"));
  EXPECT_EQ(J["check"][1]["valid"], false);
  EXPECT_EQ(J["check"][1]["status"], 3);
  EXPECT_EQ(J["check"][1]["error"], Bad +
                                        ":2:15: tokens.root_port_3: unknown key 'root_port_3'; did you mean "
                                        "'root_port_1'?");
  EXPECT_EQ(J["total"], nlohmann::json({{"files", 2}, {"valid", 1}, {"invalid", 1}, {"status", 3}}));
}

// --check gives every error of a file: the first on the file's line, the
// others below it, each on stderr, and in --json's errors array; past 100
// errors, the count of the rest. A normal run names the first alone.
TEST_F(PortPolicySimInput, CheckShowsEveryError) {
  const std::string Two = Write("two.toml", "[tokens]\nroot_port_3 = 1\n[[controller]]\nbus = \"x\"\n");
  std::string Text;
  for (int I = 0; I < 150; ++I) Text += "[[controller]]\nbus = -1\n";
  const std::string Many = Write("many.toml", Text);
  const std::string First = Two + ":2:15: tokens.root_port_3: unknown key 'root_port_3'; did you mean 'root_port_1'?";
  const std::string Second = Two + ":4:7: controller[0].bus: expected an integer, got the string \"x\"";
  auto Range = [&](int I) {
    return Many + ":" + std::to_string(2 * I + 2) + ":7: controller[" + std::to_string(I) +
           "].bus: value -1 out of range 0..255";
  };

  const ToolRun R = Run({"--check", Two, Many});
  EXPECT_EQ(R.Status, 3);
  std::string Out =
      "  " + Two + ": invalid: " + First + "\n    " + Second + "\n  " + Many + ": invalid: " + Range(0) + "\n";
  for (int I = 1; I < 100; ++I) Out += "    " + Range(I) + "\n";
  Out += "    ... and 50 more\ntotal: 2 files: 0 valid, 2 invalid\n";
  EXPECT_EQ(R.Out, Out);
  std::string Err = "portpolicy-sim: " + First + "\nportpolicy-sim: " + Second + "\n";
  for (int I = 0; I < 100; ++I) Err += "portpolicy-sim: " + Range(I) + "\n";
  Err += "portpolicy-sim: " + Many + ": ... and 50 more\n";
  EXPECT_EQ(R.Err, Err);

  const ToolRun J = Run({"--check", "--json", Two, Many});
  const nlohmann::json Doc = nlohmann::json::parse(J.Out, nullptr, false);
  ASSERT_TRUE(Doc.is_object()) << J.Out;
  const nlohmann::json& A = Doc["check"][0];
  EXPECT_EQ(A["error"], First);
  ASSERT_EQ(A["errors"].size(), 2U);
  EXPECT_EQ(A["errors"][1], nlohmann::json({{"file", Two},
                                            {"line", 4},
                                            {"column", 7},
                                            {"key", "controller[0].bus"},
                                            {"message", "expected an integer, got the string \"x\""},
                                            {"text", Second}}));
  EXPECT_FALSE(A.contains("more_errors"));
  const nlohmann::json& B = Doc["check"][1];
  EXPECT_EQ(B["errors"].size(), 100U);
  EXPECT_EQ(B["errors"][99]["text"], Range(99));
  EXPECT_EQ(B["more_errors"], 50);

  // A run stops at its first error.
  const ToolRun Single = Run({Two});
  EXPECT_EQ(Single.Status, 3);
  EXPECT_NE(Single.Err.find(First), std::string::npos) << Single.Err;
  EXPECT_EQ(Single.Err.find("controller[0].bus"), std::string::npos) << Single.Err;
}

}  // namespace
