// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --image reports the peak of the image's stack the same way
// in the "firmware rules" line, in JSON and on the report page; a run of
// the built-in driver measures none (null in JSON, no stack on the line).
// An image that runs out of its stack (RuleBreaker.efi recursing 200 KiB
// deep) stops the run with status 5, naming the overflow and where.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "tests/image/ImageTestSupport.h"

namespace {

// Arguments goes to the shell as written, so callers quote their own paths. Standard error is
// dropped, which leaves just the report line or the JSON in the returned text.
std::string Sim(const std::string& Arguments, int* Status) {
  return image_test::Capture(std::string(PORTPOLICY_SIM_BINARY) + " " + Arguments + " 2>/dev/null", Status);
}

// The single quotes keep a path with spaces as one shell argument.
std::string Example(const char* Name) { return std::string("'") + PORTPOLICY_EXAMPLES_DIR + "/" + Name + "'"; }

TEST(ImageStackTool, TheLineJsonAndPageGiveOnePeak) {
  const std::string Image = std::string("--image='") + image_test::ImagePath() + "' ";
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's page.
  const std::filesystem::path Page =
      std::filesystem::temp_directory_path() / ("portpolicy-stack-" + std::to_string(getpid()) + ".html");
  for (const char* Name : {"default.toml", "present-at-start.toml"}) {
    SCOPED_TRACE(Name);
    int Status = -1;
    const std::string Text = Sim(Image + "--quiet --report '" + Page.string() + "' " + Example(Name), &Status);
    ASSERT_EQ(Status, 0) << Text;
    std::smatch M;
    // 131072 is the 128 KiB stack in bytes. The newline at the end of the pattern requires the
    // stack figure to close its line.
    static const std::regex Peak("; stack: ([0-9]+) bytes at peak of 131072\n");
    ASSERT_TRUE(std::regex_search(Text, M, Peak)) << Text;
    const std::string Bytes = M[1];

    // This is a second run of the same scenario, so the equality below also requires the peak to
    // repeat exactly from run to run.
    const nlohmann::json J = nlohmann::json::parse(Sim(Image + "--quiet --json " + Example(Name), &Status));
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(J["firmware_rules"]["stack_peak_bytes"], std::stoull(Bytes));
    EXPECT_EQ(J["firmware_rules"]["stack_budget_bytes"], 131072);

    // The page was written by the --report run above, the one that gave Bytes; each example
    // replaces the page of the one before.
    std::ifstream In(Page);
    std::stringstream Html;
    Html << In.rdbuf();
    // The apostrophe is searched for in its HTML-escaped form, as the page holds the text escaped.
    EXPECT_NE(Html.str().find("the image&#39;s stack: " + Bytes + " bytes at peak of 131072"), std::string::npos)
        << Bytes;
  }
  std::filesystem::remove(Page);

  int Status = -1;
  const std::string BuiltIn = Sim("--quiet " + Example("default.toml"), &Status);
  EXPECT_EQ(BuiltIn.find("; stack: "), std::string::npos) << BuiltIn;
  const nlohmann::json J = nlohmann::json::parse(Sim("--quiet --json " + Example("default.toml"), &Status));
  // The key is expected to be present with a null value, not left out.
  EXPECT_TRUE(J["firmware_rules"]["stack_peak_bytes"].is_null());
}

TEST(ImageStackTool, AnImageThatRunsOutOfItsStackStopsTheRun) {
  const std::filesystem::path Scenario =
      std::filesystem::temp_directory_path() / ("portpolicy-overflow-" + std::to_string(getpid()) + ".toml");
  const std::filesystem::path Err = Scenario.string() + ".err";
  const std::string Run = std::string(PORTPOLICY_SIM_BINARY) + " --image='" + RULE_BREAKER_IMAGE + "' ";
  const std::string Stop =
      std::string("stack overflow: the image ran out of its 131072-byte stack at ") + RULE_BREAKER_IMAGE + "+0x";
  // Byte 0 of the scenario picks what the image does: 8 makes it recurse. The run with 0 uses the
  // same image and command, so status 5 can be put down to the recursion.
  for (const int Choice : {8, 0}) {
    SCOPED_TRACE(Choice == 8 ? "recursing 200 KiB deep" : "breaking nothing");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator opens it.
    std::ofstream(Scenario) << "name = \"overflow\"\n[setup]\nbytes = { \"0\" = " << Choice << " }\n";
    int Status = -1;
    const std::string Out = image_test::Capture(Run + "'" + Scenario.string() + "' 2>'" + Err.string() + "'", &Status);
    std::ifstream In(Err);
    const std::string Message((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Choice == 8) {
      EXPECT_EQ(Status, 5);
      // rfind with position 0 matches at the start and nowhere else, so this is a prefix test. The
      // hexadecimal offset after "+0x" is left open.
      EXPECT_EQ(Message.rfind("portpolicy-sim: " + Scenario.string() + ": " + Stop, 0), 0u) << Message;
      // A stopped run still has to print JSON that parses. Its error text starts directly with the
      // overflow, without the program and scenario names that standard error puts first.
      const nlohmann::json J =
          nlohmann::json::parse(image_test::Capture(Run + "--json '" + Scenario.string() + "' 2>/dev/null", &Status));
      EXPECT_EQ(Status, 5);
      EXPECT_EQ(J["result"], "stopped");
      EXPECT_EQ(J["error"].get<std::string>().rfind(Stop, 0), 0u) << J["error"];
    } else {
      EXPECT_EQ(Status, 0) << Message;
      // The control run must also report a peak, which shows that it ran on the measured stack.
      EXPECT_NE(Out.find(" bytes at peak of 131072\n"), std::string::npos) << Out;
    }
  }
  std::filesystem::remove(Scenario);
  std::filesystem::remove(Err);
}

}  // namespace
