// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim on the built-in default and the example scenarios: the
// trace, the JSON, the [expect] checks and [[fail_call]]s never reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"
#include "tests/tools/SimToolFixture.h"

using namespace simtooltest;

namespace {

// The JSON trace entry of this kind and name with these fields, or null.
const nlohmann::json* FindEntry(const nlohmann::json& Trace, const nlohmann::json& Fields) {
  for (const nlohmann::json& E : Trace) {
    bool All = true;
    for (auto It = Fields.begin(); It != Fields.end() && All; ++It) All = E.contains(It.key()) && E[It.key()] == *It;
    if (All) return &E;
  }
  return nullptr;
}

TEST_F(PortPolicySimTool, DefaultScenarioShowsTheWholeRoad) {
  const ToolRun R = Run({"--json"});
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
  EXPECT_EQ(J["end_state"]["drives"][0]["commands"][1]["opcode"], "SetFeatures");
  EXPECT_EQ(J["end_state"]["pads"][1]["dw0"], "0x44000201");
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
  EXPECT_GT(Rules["rules_checked"].get<int>(), 90);

  // The text output prints the same trace: each entry's line, in order,
  // between "trace:" and the blank line before the end state.
  const ToolRun Text = Run({});
  std::vector<std::string> Printed, Expected;
  std::istringstream In(Text.Out);
  bool InTrace = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line == "trace:")
      InTrace = true;
    else if (Line.empty())
      InTrace = false;
    else if (InTrace)
      Printed.push_back(Line);
  }
  for (const nlohmann::json& E : J["trace"]) Expected.push_back("  " + E["text"].get<std::string>());
  EXPECT_EQ(Printed, Expected);
}

TEST_F(PortPolicySimTool, EveryExampleMeetsItsExpectations) {
  size_t Count = 0;
  std::vector<std::string> All = {"--quiet"};
  for (const fs::directory_entry& E : fs::directory_iterator(PORTPOLICY_EXAMPLES_DIR)) {
    if (E.path().extension() != ".toml") continue;
    SCOPED_TRACE(E.path().filename().string());
    ++Count;
    All.push_back(E.path().string());
    sim::ScenarioError Error;
    auto S = sim::LoadScenarioFile(E.path().string(), &Error);
    ASSERT_TRUE(S) << Error.Text();
    EXPECT_FALSE(S->Expect.Empty()) << "an example should say what it expects";
    const ToolRun R = Run({"--quiet", E.path().string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("expectations: all met"), std::string::npos);
  }
  EXPECT_GE(Count, 5u);
  // All of them in one invocation, as a CI job runs them.
  const ToolRun R = Run(All);
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Total = "\ntotal: " + std::to_string(Count) + " files: " + std::to_string(Count) + " met\n";
  EXPECT_NE(R.Out.find(Total), std::string::npos) << R.Out.substr(R.Out.size() > 2000 ? R.Out.size() - 2000 : 0);
}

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
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const std::string TextPath = "\"PciRoot(0x0)/Pci(0x1D,0x1)/Pci(0x0,0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)\"";
  const size_t At = Text.find(TextPath);
  ASSERT_NE(At, std::string::npos) << "the example gives its path as text";
  Text.replace(At, TextPath.size(),
               "\"02010C00D041030A00000000 01010600011D 010106000000 010106000002 010106000000 7FFF0400\"");
  // Named by the process: test runs of other checkouts may run beside this one.
  const std::string HexExample = ::testing::TempDir() + "/behind-switch-hex-" + std::to_string(::getpid()) + ".toml";
  std::ofstream(HexExample) << Text;
  const ToolRun FromText = Run({"--json", Example});
  const ToolRun FromHex = Run({"--json", HexExample});
  fs::remove(HexExample);
  ASSERT_EQ(FromText.Status, 0) << FromText.Err;
  ASSERT_EQ(FromHex.Status, 0) << FromHex.Err;
  const auto A = nlohmann::json::parse(FromText.Out);
  const auto B = nlohmann::json::parse(FromHex.Out);
  EXPECT_EQ(A["trace"], B["trace"]);
  EXPECT_EQ(A["end_state"], B["end_state"]);
}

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
  EXPECT_EQ(J["end_state"]["pads"][1]["packed_id"], "0x08000006");
  EXPECT_EQ(J["end_state"]["pads"][1]["chipset"], 8);
  EXPECT_EQ(J["end_state"]["pads"][1]["group"], 0);
  EXPECT_EQ(J["end_state"]["pads"][1]["pad"], 6);
  size_t Nvme = 0, Sideband = 0, Registers = 0;
  for (const auto& E : J["trace"]) {
    Nvme += E["kind"] == "nvme";
    Sideband += E["kind"] == "sideband";
    Registers += E["kind"] == "register";
  }
  EXPECT_EQ(Nvme, 2u);
  EXPECT_EQ(Sideband, 2u);
  EXPECT_GT(Registers, 0u);
}

// A Setup variable from a dump: the JSON names the file it came from.
TEST_F(PortPolicySimTool, JsonNamesTheSetupDump) {
  const ToolRun Plain = Run({"--json", "--quiet"});
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_TRUE(nlohmann::json::parse(Plain.Out)["setup_dump"].is_null());
  const ToolRun R = Run({"--json", "--quiet", std::string(PORTPOLICY_EXAMPLES_DIR) + "/setup-dump.toml"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(nlohmann::json::parse(R.Out)["setup_dump"],
            std::string(PORTPOLICY_EXAMPLES_DIR) + "/dumps/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
}

TEST_F(PortPolicySimTool, UnmetExpectationsFailWithWhatDiffers) {
  std::string Text = ReadFile(fs::path(PORTPOLICY_EXAMPLES_DIR) / "default.toml");
  const std::string From = "commands = [\"GetFeatures\", \"SetFeatures\"]";
  Text.replace(Text.find(From), From.size(), "commands = [\"GetFeatures\"]");
  const std::string File = Write("wrong.toml", Text);
  const ToolRun R = Run({File});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find(File + ": expectation not met: drive nvme0: commands [GetFeatures, SetFeatures], "
                              "expected [GetFeatures]"),
            std::string::npos)
      << R.Err;
}

// A [[fail_call]] that the run never reaches injected nothing: the run
// fails and says which one, and how often the service was called.
TEST_F(PortPolicySimTool, FailedCallsThatAreNeverReachedFailTheRun) {
  std::string Text = ReadFile(fs::path(PORTPOLICY_EXAMPLES_DIR) / "default.toml");
  const std::string Reached = Write("reached.toml", Text + "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 1\n");
  const std::string Unreached = Write("unreached.toml", Text +
                                                            "\n[[fail_call]]\nservice = \"LocateHandle\"\ncall = 1\n"
                                                            "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 2\n");
  const ToolRun Hit = Run({"--quiet", Reached});
  // GetVariable failing: no feature command, no pad; the expectations say otherwise.
  EXPECT_EQ(Hit.Status, 1);
  EXPECT_EQ(Hit.Err.find("never reached"), std::string::npos) << Hit.Err;
  const ToolRun Missed = Run({"--json", Unreached});
  EXPECT_EQ(Missed.Status, 1);
  EXPECT_NE(Missed.Err.find(Unreached + ": fail_call[1]: GetVariable call 2 was never reached (GetVariable was "
                                        "called 1 time)"),
            std::string::npos)
      << Missed.Err;
  EXPECT_EQ(Missed.Err.find("fail_call[0]"), std::string::npos) << Missed.Err;
  const auto J = nlohmann::json::parse(Missed.Out);
  ASSERT_EQ(J["unreached_failures"].size(), 1u);

  // Among several files the summary says why a run whose expectations all
  // held failed, and the JUnit file has a failing test case "run" for it.
  const std::string Unreached1 =
      Write("unreached1.toml", Text + "\n[[fail_call]]\nservice = \"GetVariable\"\ncall = 2\n");
  const std::string Xml = (Dir / "j.xml").string();
  const ToolRun Several = Run({"--quiet", "--junit", Xml, Unreached1, Reached});
  EXPECT_EQ(Several.Status, 1);
  EXPECT_NE(Several.Out.find("\n  " + Unreached1 +
                             " [default]: not met: fail_call[0]: GetVariable call 2 was never reached (GetVariable was "
                             "called 1 time)\n"),
            std::string::npos)
      << Several.Out;
  const std::string Junit = ReadFile(Xml);
  EXPECT_NE(Junit.find("name=\"run\" file=\"" + Unreached1 + "\" time=\""), std::string::npos) << Junit;
  EXPECT_NE(Junit.find("\">\n      <failure message=\"fail_call[0]: GetVariable call 2 "
                       "was never reached (GetVariable was called 1 time)\" type=\"run\">"),
            std::string::npos)
      << Junit;
}

}  // namespace
