// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --image reports the peak of the image's stack the same way
// in the "firmware rules" line, in JSON and on the report page; a run of
// the built-in driver measures none (null in JSON, no stack on the line).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "tests/image/ImageTestSupport.h"

namespace {

std::string Sim(const std::string& Arguments, int* Status) {
  return image_test::Capture(std::string(PORTPOLICY_SIM_BINARY) + " " + Arguments + " 2>/dev/null", Status);
}

std::string Example(const char* Name) { return std::string("'") + PORTPOLICY_EXAMPLES_DIR + "/" + Name + "'"; }

TEST(ImageStackTool, TheLineJsonAndPageGiveOnePeak) {
  const std::string Image = std::string("--image='") + image_test::ImagePath() + "' ";
  const std::filesystem::path Page =
      std::filesystem::temp_directory_path() / ("portpolicy-stack-" + std::to_string(getpid()) + ".html");
  for (const char* Name : {"default.toml", "present-at-start.toml"}) {
    SCOPED_TRACE(Name);
    int Status = -1;
    const std::string Text = Sim(Image + "--quiet --report '" + Page.string() + "' " + Example(Name), &Status);
    ASSERT_EQ(Status, 0) << Text;
    std::smatch M;
    static const std::regex Peak("; stack: ([0-9]+) bytes at peak of 131072\n");
    ASSERT_TRUE(std::regex_search(Text, M, Peak)) << Text;
    const std::string Bytes = M[1];

    const nlohmann::json J = nlohmann::json::parse(Sim(Image + "--quiet --json " + Example(Name), &Status));
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(J["firmware_rules"]["stack_peak_bytes"], std::stoull(Bytes));
    EXPECT_EQ(J["firmware_rules"]["stack_budget_bytes"], 131072);

    std::ifstream In(Page);
    std::stringstream Html;
    Html << In.rdbuf();
    EXPECT_NE(Html.str().find("the image&#39;s stack: " + Bytes + " bytes at peak of 131072"), std::string::npos)
        << Bytes;
  }
  std::filesystem::remove(Page);

  int Status = -1;
  const std::string BuiltIn = Sim("--quiet " + Example("default.toml"), &Status);
  EXPECT_EQ(BuiltIn.find("; stack: "), std::string::npos) << BuiltIn;
  const nlohmann::json J = nlohmann::json::parse(Sim("--quiet --json " + Example("default.toml"), &Status));
  EXPECT_TRUE(J["firmware_rules"]["stack_peak_bytes"].is_null());
}

}  // namespace
