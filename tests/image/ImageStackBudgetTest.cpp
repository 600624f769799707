// SPDX-License-Identifier: Apache-2.0
// The shipped image's stack, as every example runs it: the measured peak
// stays within 8 KiB, a sixteenth of what firmware gives a boot-service
// driver, and only an image run measures one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/image/ImageRun.h"
#include "sim/scenario/ScenarioToml.h"
#include "tests/image/ImageTestSupport.h"

namespace {

constexpr uint64_t PeakLimitBytes = uint64_t{8} * 1024;

std::vector<std::filesystem::path> Examples() {
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(PORTPOLICY_EXAMPLES_DIR))
    if (E.path().extension() == ".toml") Files.push_back(E.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST(ImageStackBudget, EveryExamplePeaksWithin8KiB) {
  const std::vector<std::filesystem::path> Files = Examples();
  ASSERT_FALSE(Files.empty()) << "no examples in " << PORTPOLICY_EXAMPLES_DIR;
  for (const std::filesystem::path& File : Files) {
    const std::string Name = File.filename().string();
    SCOPED_TRACE(Name);
    sim::ScenarioError Error;
    const auto S = sim::LoadScenarioFile(File.string(), &Error);
    ASSERT_TRUE(S.has_value()) << Error.Message;
    sim::ImageSession Session(image_test::ImagePath());
    const sim::ScenarioResult R = sim::RunScenario(*S, Session.Entry());
    ASSERT_TRUE(R.Rules.StackPeakBytes.has_value()) << Name << ": the image run measured no stack";
    EXPECT_LE(*R.Rules.StackPeakBytes, PeakLimitBytes)
        << Name << ": the image's stack peaked at " << *R.Rules.StackPeakBytes << " bytes, above " << PeakLimitBytes;
    // The entry point and its calls used some of it: a measurement, not a
    // stack never switched to.
    EXPECT_GT(*R.Rules.StackPeakBytes, 256u) << Name;
  }
}

TEST(ImageStackBudget, TheBuiltInDriverMeasuresNoStack) {
  const sim::ScenarioResult R = sim::RunScenario(sim::DefaultScenario(), &PortPolicyEntry);
  EXPECT_FALSE(R.Rules.StackPeakBytes.has_value());
  EXPECT_EQ(sim::FirmwareRulesLine(R.Rules).find("stack:"), std::string::npos);
}

}  // namespace
