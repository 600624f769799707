// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim with several scenario files: each run on its own, the
// summary, the status, one JSON document, and memory bounded by one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/SimToolFixture.h"

using namespace simtooltest;

namespace {

// The text between "==> FILE <==" headers of a run of several files, by
// header, and the summary lines after "summary:".
struct SeveralOutput {
  std::vector<std::pair<std::string, std::string>> Runs;  // file, its output
  std::vector<std::string> Summary;
};

SeveralOutput SplitSeveral(const std::string& Out) {
  SeveralOutput S;
  std::istringstream In(Out);
  bool InSummary = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("==> ", 0) == 0 && Line.size() > 8 && Line.compare(Line.size() - 4, 4, " <==") == 0) {
      S.Runs.emplace_back(Line.substr(4, Line.size() - 8), "");
    } else if (Line == "summary:") {
      InSummary = true;
    } else if (InSummary) {
      S.Summary.push_back(Line);
    } else if (!S.Runs.empty()) {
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
  const std::string Default = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  std::string Text = ReadFile(Default);
  const std::string From = "commands = [\"GetFeatures\", \"SetFeatures\"]";
  Text.replace(Text.find(From), From.size(), "commands = [\"GetFeatures\"]");
  Text.replace(Text.find("name = \"default\""), 16, "name = \"wrong commands\"");
  const std::string Wrong = Write("wrong.toml", Text);
  const std::string Bad = Write("bad.toml", "[tokens]\nroot_port_1 = 300\n");
  const std::string Plain = Write("plain.toml", "name = \"no checks\"\n[tokens]\nroot_port_1 = 1\n");
  const std::string Folder = (Dir / "folder.toml").string();
  fs::create_directories(Folder);

  const ToolRun R = Run({"--quiet", Default, Wrong, Bad, Folder, Plain, Default});
  EXPECT_EQ(R.Status, 3) << R.Err;
  const SeveralOutput S = SplitSeveral(R.Out);
  const std::vector<std::string> Files = {Default, Wrong, Bad, Folder, Plain, Default};
  ASSERT_EQ(S.Runs.size(), Files.size()) << R.Out;
  for (size_t i = 0; i < Files.size(); ++i) {
    SCOPED_TRACE(Files[i]);
    EXPECT_EQ(S.Runs[i].first, Files[i]);
    const ToolRun Alone = Run({"--quiet", Files[i]});
    if (Alone.Out.empty())
      EXPECT_EQ(S.Runs[i].second.rfind("invalid: " + Files[i] + ":", 0), 0u) << S.Runs[i].second;
    else
      EXPECT_EQ(S.Runs[i].second, Alone.Out);
    // Its messages, as when it runs alone.
    EXPECT_NE(R.Err.find(Alone.Err), std::string::npos) << Alone.Err;
  }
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
  const std::string Invalid = Write("invalid.toml", "[pch]\ndevice_id = \"x\"\n");
  const struct {
    std::vector<std::string> Files;
    int Status;
  } Cases[] = {
      {{Met, Plain}, 0}, {{Met, Unmet}, 1}, {{Unmet, Met}, 1}, {{Unmet, Invalid, Met}, 3}, {{Invalid, Unmet}, 3},
  };
  for (const auto& C : Cases) {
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
  auto Alone = nlohmann::json::parse(Run({"--json", Met}).Out);
  Alone.erase("schema_version");
  nlohmann::json First = J["runs"][0];
  EXPECT_EQ(First["file"], Met);
  EXPECT_EQ(First["status"], 0);
  EXPECT_EQ(First["result"], "met");
  EXPECT_EQ(First["summary"], "met");
  for (const char* Added : {"file", "status", "result", "summary"}) First.erase(Added);
  EXPECT_EQ(First, Alone);
  EXPECT_EQ(J["runs"][1],
            (nlohmann::json{{"file", Bad},
                            {"status", 3},
                            {"result", "invalid"},
                            {"summary", "invalid: " + Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255"},
                            {"error", Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255"}}));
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

// A thousand files in one invocation: each is run, and the JUnit file has
// a suite for each.
TEST_F(PortPolicySimTool, AThousandFiles) {
  const std::string Plain = Write("plain.toml", "[tokens]\nroot_port_1 = 1\n");
  std::vector<std::string> Args = {"--quiet", "--junit", (Dir / "j.xml").string()};
  for (int i = 0; i < 1000; ++i) Args.push_back(Plain);
  const ToolRun R = Run(Args);
  EXPECT_EQ(R.Status, 0) << R.Err.substr(0, 500);
  EXPECT_NE(R.Out.find("\ntotal: 1000 files: 0 met, 1000 no expectations\n"), std::string::npos);
  const std::string Xml = ReadFile(Dir / "j.xml");
  size_t Suites = 0;
  for (size_t At = Xml.find("<testsuite "); At != std::string::npos; At = Xml.find("<testsuite ", At + 1)) ++Suites;
  EXPECT_EQ(Suites, 1000u);
}

// Several files with --junit and --report: what each run printed and its
// report section wait in a spool file until the outputs are written a run
// at a time, so the tool's memory is that of one run however many files run
// (16 runs of 256 controllers once took 45 MB, about 2.5 MB more a file).
// Memory only: how much it takes is for bench/.
TEST_F(PortPolicySimTool, SeveralRunsWithJUnitAndReportStayInBoundedMemory) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  std::string Text = "name = \"many\"\n[tokens]\nroot_port_1 = 1\n";
  for (int K = 0; K < 256; ++K) Text += "[[controller]]\nname = \"n" + std::to_string(K) + "\"\nports = [[0x1C, 0]]\n";
  const std::string File = Write("many.toml", Text);
  const std::string Junit = (Dir / "runs.xml").string(), Report = (Dir / "runs.html").string();
  std::vector<std::string> Args = {"--junit", Junit, "--report", Report};
  constexpr size_t Runs = 16;
  for (size_t i = 0; i < Runs; ++i) Args.push_back(File);
  const ToolRun R = Run(Args, size_t(48) * 1024);
  ASSERT_EQ(R.Status, 0) << R.Err.substr(0, 300);
  const std::string Xml = ReadFile(Junit), Html = ReadFile(Report);
  size_t Suites = 0, Sections = 0;
  for (size_t At = Xml.find("<testsuite "); At != std::string::npos; At = Xml.find("<testsuite ", At + 1)) ++Suites;
  for (size_t i = 1; i <= Runs; ++i) Sections += Html.find("id=\"run-" + std::to_string(i) + "\"") != std::string::npos;
  EXPECT_EQ(Suites, Runs);
  EXPECT_EQ(Sections, Runs);
  EXPECT_NE(Xml.find("nvme  GetFeatures n255 "), std::string::npos) << "the last run's output in <system-out>";
  EXPECT_EQ(Html.substr(Html.size() - 16), "</body>\n</html>\n");
}

}  // namespace
