// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim -j N and --shard K/N against one sequential run of the same
// files: the examples and crafted ones that are met, not met, invalid,
// missing and stopped (the stopped run comes first and takes longest, so
// that later runs end before it and wait for their turn). Runs at once
// print what one at a time prints; the shards together give every testcase
// of the sequential JUnit file, each file in exactly one shard, and each
// shard ends with the status of its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/tools/ToolProcess.h"
#include "tools/SimRuns.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ReadFile;
using tooltest::ToolRun;

// A JUnit testcase as a CI system shows it: everything but its time.
struct Case {
  std::string Suite, Classname, Name, File;
  std::string Verdict;  // "", or "failure"/"error" with its type, message and body
  bool operator==(const Case&) const = default;
  bool operator<(const Case& O) const {
    return std::tie(Suite, Classname, Name, File, Verdict) < std::tie(O.Suite, O.Classname, O.Name, O.File, O.Verdict);
  }
};

// A suite's own part: its counts and properties (but "shard"), its
// captured output.
struct Suite {
  std::string Counts;
  std::vector<std::pair<std::string, std::string>> Properties;  // in order
  std::string Out, Err;
  bool operator==(const Suite&) const = default;
};

struct JUnit {
  std::vector<Case> Cases;
  std::map<std::string, Suite> Suites;  // by name
  std::vector<std::string> SuiteOrder;
  std::set<std::string> Shards;  // the values of the suites' "shard" properties
};

JUnit ReadJUnit(const fs::path& P) {
  JUnit J;
  pugi::xml_document Document;
  const pugi::xml_parse_result Parsed = Document.load_file(P.c_str());
  EXPECT_TRUE(Parsed) << P << ": " << Parsed.description();
  for (const pugi::xml_node S : Document.child("testsuites").children("testsuite")) {
    const std::string Name = S.attribute("name").value();
    Suite& Own = J.Suites[Name];
    J.SuiteOrder.push_back(Name);
    Own.Counts = std::string(S.attribute("tests").value()) + " " + S.attribute("failures").value() + " " +
                 S.attribute("errors").value() + " " + S.attribute("skipped").value();
    for (const pugi::xml_node Property : S.child("properties").children("property")) {
      const std::string Key = Property.attribute("name").value();
      if (Key == "shard")
        J.Shards.insert(Property.attribute("value").value());
      else
        Own.Properties.emplace_back(Key, Property.attribute("value").value());
    }
    Own.Out = S.child_value("system-out");
    Own.Err = S.child_value("system-err");
    for (const pugi::xml_node C : S.children("testcase")) {
      Case Each{Name, C.attribute("classname").value(), C.attribute("name").value(), C.attribute("file").value(), ""};
      for (const char* Kind : {"failure", "error"})
        if (const pugi::xml_node V = C.child(Kind))
          Each.Verdict = std::string(Kind) + " [" + V.attribute("type").value() + "] " +
                         V.attribute("message").value() + "\n" + V.child_value();
      J.Cases.push_back(Each);
    }
  }
  return J;
}

// The document without its times, which differ from run to run.
std::string WithoutTimes(const std::string& Xml) {
  return std::regex_replace(Xml, std::regex(" time=\"[0-9.]+\""), "");
}

class SimJobs : public tooltest::ScratchFolder {
 protected:
  SimJobs() : ScratchFolder("portpolicy-sim-jobs-") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    const std::string Examples = PORTPOLICY_EXAMPLES_DIR;
    const std::string Default = ReadFile(Examples + "/default.toml");
    // Stopped: a sideband that never completes, polled until the access
    // bound the runs are given (far above what the other files make).
    const size_t Controllers = Default.find("[[controller]]");
    Files.push_back(Write("stopped.toml", Default.substr(0, Controllers) +
                                              "[pch.sideband]\nbusy_after_start = 0x7FFFFFFFFFFFFFFF\n\n" +
                                              Default.substr(Controllers)));
    for (const fs::directory_entry& E : fs::directory_iterator(Examples))
      if (E.path().extension() == ".toml") Examples_.push_back(E.path().string());
    std::sort(Examples_.begin(), Examples_.end());
    Files.insert(Files.end(), Examples_.begin(), Examples_.end());
    std::string Unmet = Default;
    Unmet.replace(Unmet.find("saved = 1"), 9, "saved = 0");
    Files.push_back(Write("unmet.toml", Unmet));
    Files.push_back(Write("invalid.toml", "[tokens]\nroot_port_1 = 300\n"));
    Files.push_back((Dir / "missing.toml").string());
    Files.push_back(Write("met.toml", Default));
  }

  // The tool with the stopped run's bound, Args, then Given.
  ToolRun Run(const std::vector<std::string>& Args, const std::vector<std::string>& Given) const {
    std::vector<std::string> All = {"--access-limit", "100000"};
    All.insert(All.end(), Args.begin(), Args.end());
    All.insert(All.end(), Given.begin(), Given.end());
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, All, Dir);
  }

  std::vector<std::string> Examples_;
  std::vector<std::string> Files;  // in the order given
};

// An output mode, one run at a time against four at once: the same bytes
// on standard output and error, the same status, the same report page and
// JUnit file but for the times. Each mode is a case of its own.
struct Mode {
  const char* Name;
  std::vector<std::string> Args;
};

class SimJobsModes : public SimJobs, public testing::WithParamInterface<Mode> {};

TEST_P(SimJobsModes, RunsAtOncePrintWhatRunsOneAtATimePrint) {
  std::map<std::string, ToolRun> Runs;
  std::map<std::string, std::string> Junit, Report;
  for (const std::string Jobs : {"1", "4"}) {
    std::vector<std::string> Args = GetParam().Args;
    const std::string J = (Dir / ("j" + Jobs + ".xml")).string(), R = (Dir / ("r" + Jobs + ".html")).string();
    Args.insert(Args.end(), {"-j", Jobs, "--junit", J, "--report", R});
    Runs[Jobs] = Run(Args, Files);
    Junit[Jobs] = ReadFile(J);
    Report[Jobs] = ReadFile(R);
  }
  EXPECT_EQ(Runs["1"].Status, simtool::ExitRunStopped);
  EXPECT_EQ(Runs["4"].Status, Runs["1"].Status);
  EXPECT_EQ(Runs["4"].Out, Runs["1"].Out);
  EXPECT_EQ(Runs["4"].Err, Runs["1"].Err);
  EXPECT_EQ(WithoutTimes(Junit["4"]), WithoutTimes(Junit["1"]));
  EXPECT_EQ(Report["4"], Report["1"]);
  // Every file's run is there, in the order given.
  EXPECT_EQ(ReadJUnit(Dir / "j4.xml").SuiteOrder.size(), Files.size());
}

INSTANTIATE_TEST_SUITE_P(, SimJobsModes,
                         testing::Values(Mode{"text", {}}, Mode{"quiet", {"--quiet"}}, Mode{"json", {"--json"}}),
                         [](const testing::TestParamInfo<Mode>& Info) { return std::string(Info.param.Name); });

// Each form of the option, without the JUnit file and the report: a run
// that ends before its turn keeps its output until then.
TEST_F(SimJobs, EveryFormOfTheOptionPrintsWhatOneAtATimePrints) {
  const ToolRun One = Run({"--quiet", "-j", "1"}, Files);
  for (const std::vector<std::string>& Form :
       std::vector<std::vector<std::string>>{{"-j3"}, {"--jobs", "3"}, {"--jobs=3"}, {"-j", "256"}}) {
    SCOPED_TRACE(Form.front());
    std::vector<std::string> Args = {"--quiet"};
    Args.insert(Args.end(), Form.begin(), Form.end());
    const ToolRun R = Run(Args, Files);
    EXPECT_EQ(R.Status, One.Status);
    EXPECT_EQ(R.Out, One.Out);
    EXPECT_EQ(R.Err, One.Err);
  }
}

// The three shards of the list against the whole list: each file in
// exactly one shard, every testcase as the sequential run has it (name,
// classname, verdict and body), each suite's properties and output the
// same, each shard named in its suites and summary, its status that of its
// files.
TEST_F(SimJobs, ShardsTogetherGiveTheSequentialTestcases) {
  const fs::path Whole = Dir / "whole.xml";
  const ToolRun Sequential = Run({"--json", "--quiet", "-j", "1", "--junit", Whole.string()}, Files);
  const JUnit All = ReadJUnit(Whole);
  ASSERT_EQ(All.SuiteOrder.size(), Files.size());
  EXPECT_TRUE(All.Shards.empty());
  // The status of each file's run, as the sequential run's JSON gives it.
  const nlohmann::json Document = nlohmann::json::parse(Sequential.Out, nullptr, false);
  ASSERT_TRUE(Document.contains("runs")) << Sequential.Out;
  ASSERT_EQ(Document["runs"].size(), Files.size());
  std::vector<simtool::RunRecord> Statuses(Files.size());
  for (size_t i = 0; i < Files.size(); ++i) Statuses[i].Status = Document["runs"][i]["status"].get<int>();
  EXPECT_EQ(Sequential.Status, simtool::CombinedStatus(Statuses));

  std::vector<Case> Union;
  std::map<std::string, int> Seen;  // suite name: the shards that ran it
  for (size_t K = 1; K <= 3; ++K) {
    const std::string Shard = std::to_string(K) + "/3";
    SCOPED_TRACE("--shard " + Shard);
    const fs::path Xml = Dir / ("shard-" + std::to_string(K) + ".xml");
    const ToolRun R = Run({"--json", "--quiet", "-j", "2", "--shard", Shard, "--junit", Xml.string()}, Files);
    const JUnit Part = ReadJUnit(Xml);
    EXPECT_EQ(Part.Shards, std::set<std::string>{Shard});
    // The files at positions K, K+3, ... (from 1), in their order.
    std::vector<std::string> Expected;
    std::vector<simtool::RunRecord> Mine;
    for (size_t i = K - 1; i < Files.size(); i += 3) {
      Expected.push_back(All.SuiteOrder[i]);
      Mine.push_back(Statuses[i]);
    }
    EXPECT_EQ(Part.SuiteOrder, Expected);
    EXPECT_EQ(R.Status, simtool::CombinedStatus(Mine));
    const nlohmann::json Own = nlohmann::json::parse(R.Out, nullptr, false);
    EXPECT_EQ(Own.value("shard", nlohmann::json()),
              (nlohmann::json{{"part", K}, {"parts", 3}, {"files_given", Files.size()}}))
        << R.Out;
    EXPECT_EQ(Own["total"].value("files", 0u), Expected.size());
    for (const auto& [Name, Own] : Part.Suites) {
      ++Seen[Name];
      ASSERT_TRUE(All.Suites.count(Name)) << Name;
      EXPECT_EQ(Own, All.Suites.at(Name)) << Name;
    }
    Union.insert(Union.end(), Part.Cases.begin(), Part.Cases.end());
  }
  for (const std::string& Name : All.SuiteOrder) EXPECT_EQ(Seen[Name], 1) << Name;
  std::vector<Case> Cases = All.Cases;
  std::sort(Cases.begin(), Cases.end());
  std::sort(Union.begin(), Union.end());
  EXPECT_EQ(Union, Cases);
  // Not met, invalid and stopped runs are among them, with their bodies.
  for (const char* Verdict : {"failure [expectation] ", "error [invalid scenario] ", "error [stopped] "})
    EXPECT_TRUE(std::any_of(Cases.begin(), Cases.end(), [&](const Case& C) { return C.Verdict.starts_with(Verdict); }))
        << Verdict;
}

// A shard names itself below the total, even one of a single file (which
// prints as several do); more shards than files: the shards past the list
// run nothing, pass, and say so on every output.
TEST_F(SimJobs, AShardWithoutFilesPassesAndSaysSo) {
  const std::vector<std::string> Two = {Files[1], Files[2]};
  const ToolRun First = Run({"--quiet", "--shard", "1/3"}, Two);
  EXPECT_EQ(First.Status, 0) << First.Err;
  EXPECT_TRUE(First.Out.starts_with("==> " + Two[0] + " <==\n")) << First.Out;
  EXPECT_TRUE(First.Out.ends_with("\ntotal: 1 file: 1 met\nshard 1/3: 1 of 2 files\n")) << First.Out;
  const fs::path Xml = Dir / "empty.xml";
  const ToolRun Text = Run({"--shard", "3/3", "--junit", Xml.string()}, Two);
  EXPECT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_EQ(Text.Out, "summary:\ntotal: 0 files: 0 met\nshard 3/3: 0 of 2 files, nothing to run\n");
  EXPECT_EQ(Text.Err, "");
  const JUnit J = ReadJUnit(Xml);
  EXPECT_TRUE(J.Cases.empty());
  EXPECT_EQ(J.Shards, std::set<std::string>{"3/3"});
  EXPECT_EQ(J.SuiteOrder, std::vector<std::string>{"shard 3/3"});
  pugi::xml_document Document;
  ASSERT_TRUE(Document.load_file(Xml.c_str()));
  EXPECT_STREQ(Document.child("testsuites").attribute("tests").value(), "0");

  // --check shares out the files the same way.
  const ToolRun Check = Run({"--check", "--shard", "3/3"}, Two);
  EXPECT_EQ(Check.Status, 0) << Check.Err;
  EXPECT_EQ(Check.Out, "total: 0 files: 0 valid, 0 invalid\nshard 3/3: 0 of 2 files, nothing to check\n");
  const ToolRun CheckOne = Run({"--check", "--shard", "2/3"}, Two);
  EXPECT_EQ(CheckOne.Status, 0) << CheckOne.Err;
  EXPECT_TRUE(CheckOne.Out.starts_with("  " + Two[1] + " [")) << CheckOne.Out;
  EXPECT_TRUE(CheckOne.Out.ends_with("\nshard 2/3: 1 of 2 files\n")) << CheckOne.Out;

  const ToolRun Json = Run({"--json", "--shard", "3/3"}, Two);
  EXPECT_EQ(Json.Status, 0);
  for (const char* Member : {"\"runs\": [\n  ]", "\"files_given\": 2", "\"part\": 3", "\"parts\": 3", "\"files\": 0"})
    EXPECT_NE(Json.Out.find(Member), std::string::npos) << Member << "\n" << Json.Out;
}

// A bad -j or --shard ends the invocation before any run: status 2, one
// line on standard error, nothing on standard output.
TEST_F(SimJobs, BadJobsAndShardsAreUsageErrors) {
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } Cases[] = {
      {{"--shard", "0/3"}, "--shard takes K/N, whole numbers with 1 <= K <= N"},
      {{"--shard", "4/3"}, "--shard takes K/N"},
      {{"--shard", "1/0"}, "--shard takes K/N"},
      {{"--shard", "x/y"}, "--shard takes K/N"},
      {{"--shard", "1/3/3"}, "--shard takes K/N"},
      {{"--shard", "-1/3"}, "--shard takes K/N"},
      {{"--shard", " 1/3"}, "--shard takes K/N"},
      {{"--shard=2"}, "--shard takes K/N"},
      {{"--shard"}, "--shard needs K/N"},
      {{"-j", "0"}, "-j takes a whole number from 1 to 256, not '0'"},
      {{"-j", "257"}, "-j takes a whole number from 1 to 256, not '257'"},
      {{"--jobs=x"}, "--jobs takes a whole number from 1 to 256, not 'x'"},
      {{"-j"}, "-j needs the number of runs at once"},
  };
  for (const auto& C : Cases) {
    std::string Name;
    for (const std::string& A : C.Args) Name += A + " ";
    SCOPED_TRACE(Name);
    // The option last, so that one that needs a value finds none.
    std::vector<std::string> Args = {Files[1]};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const ToolRun R = tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_TRUE(R.Err.starts_with("portpolicy-sim: " + C.Err)) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  // A shard of no list at all is a mistake in the command, not a pass.
  EXPECT_EQ(tooltest::RunTool(PORTPOLICY_SIM_BINARY, {"--shard", "1/2"}, Dir).Status, 2);
}

}  // namespace
