// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --image on copies of the shipped image that each break one
// loader rule: strict rules (the default) refuse the copy with status 4,
// naming the rule, in text and JSON; lenient rules run what can run here,
// with a warning naming the rule on stderr, in the run's text, in JSON and
// in JUnit XML, and keep refusing what cannot, saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/image/ImageTestSupport.h"
#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

using image_test::Get;
using image_test::Layout;
using image_test::Put;

using tooltest::ToolRun;

class ImageRulesTool : public tooltest::ScratchFolder {
 protected:
  ImageRulesTool() : ScratchFolder("portpolicy-image-rules-") {}

  // The shipped image with Change applied, written as Name.efi.
  std::string Altered(const std::string& Name,
                      const std::function<void(std::vector<uint8_t>&, const Layout&)>& Change) {
    std::vector<uint8_t> F = image_test::ReadFile(image_test::ImagePath());
    const Layout L(F);
    Change(F, L);
    const fs::path P = Dir / (Name + ".efi");
    std::ofstream(P, std::ios::binary).write(reinterpret_cast<const char*>(F.data()), std::streamsize(F.size()));
    return P.string();
  }

  ToolRun Run(const std::vector<std::string>& Arguments) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Arguments, Dir);
  }
};

// Without its warning lines and the driver line (which names each image by
// its path and digest), the output of a lenient run.
std::string WithoutWarnings(const std::string& Text) {
  std::istringstream In(Text);
  std::string Out, Line;
  while (std::getline(In, Line))
    if (Line.rfind("warning: ", 0) != 0 && Line.rfind("driver: ", 0) != 0) Out += Line + "\n";
  return Out;
}

struct RuleCase {
  const char* Name;  // also the altered file's name
  std::function<void(std::vector<uint8_t>&, const Layout&)> Change;
  const char* Rule;     // as "(loader rule: ...)" names it
  bool RunsLenient;     // false: refused under lenient rules too
  const char* Refusal;  // what the lenient refusal says of why
};

const RuleCase Cases[] = {
    {"nx-cleared",
     [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Opt + 70, Get<uint16_t>(F, L.Opt + 70) & ~0x0100u); },
     "NX-compatible", true, ""},
    {"text-writable",
     [](auto& F, const Layout& L) {
       const size_t S = L.Section(F, ".text");
       Put<uint32_t>(F, S + 36, Get<uint32_t>(F, S + 36) | 0x80000000u);
     },
     "no section both writable and executable", true, ""},
    {"alignment-512", [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 32, 512); },
     "section alignment at least 4 KiB", true, ""},
    {"application", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Opt + 68, 10); },
     "subsystem EFI boot service driver", true, ""},
    {"machine-i386", [](auto& F, const Layout& L) { Put<uint16_t>(F, L.Pe + 4, 0x14C); }, "machine x64", false,
     "this loader runs x86-64 code only"},
    {"entry-in-data",
     [](auto& F, const Layout& L) { Put<uint32_t>(F, L.Opt + 16, Get<uint32_t>(F, L.Section(F, ".data") + 12)); },
     "entry point in an executable section", false, "would fault"},
    {"relocation-32-bit",
     [](auto& F, const Layout& L) {
       const size_t Raw = Get<uint32_t>(F, L.Section(F, ".reloc") + 20);
       Put<uint16_t>(F, Raw + 8, uint16_t((Get<uint16_t>(F, Raw + 8) & 0x0FFF) | 0x3000));
     },
     "relocations inside the image, of type DIR64", false, "DIR64 relocations only"},
};

TEST_F(ImageRulesTool, StrictRefusesEachBrokenRuleAndLenientRunsWhatCanRun) {
  const ToolRun Shipped = Run({"--quiet", "--image", image_test::ImagePath()});
  ASSERT_EQ(0, Shipped.Status) << Shipped.Err;
  for (const RuleCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Image = Altered(C.Name, C.Change);
    const std::string Named = "(loader rule: " + std::string(C.Rule);

    for (const std::vector<std::string>& Strict :
         {std::vector<std::string>{}, {"--image-rules", "strict"}, {"--image-rules=strict"}}) {
      SCOPED_TRACE(Strict.empty() ? "" : Strict.back());
      std::vector<std::string> Arguments = Strict;
      Arguments.insert(Arguments.end(), {"--quiet", "--image", Image});
      const ToolRun R = Run(Arguments);
      EXPECT_EQ(4, R.Status);
      EXPECT_NE(std::string::npos, R.Err.find("portpolicy-sim: " + Image + ": ")) << R.Err;
      EXPECT_NE(std::string::npos, R.Err.find(Named + ")")) << R.Err;
      EXPECT_EQ(std::string::npos, R.Err.find("warning:")) << R.Err;
    }
    const ToolRun Json = Run({"--json", "--image", Image});
    EXPECT_EQ(4, Json.Status);
    const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
    ASSERT_TRUE(J.is_object()) << Json.Out;
    EXPECT_EQ("image error", J["result"]);
    EXPECT_NE(std::string::npos, J["error"].get<std::string>().find(Named)) << J["error"];

    const ToolRun Lenient = Run({"--quiet", "--image-rules", "lenient", "--image", Image});
    const ToolRun LenientJson = Run({"--json", "--image-rules", "lenient", "--image", Image});
    const nlohmann::json LJ = nlohmann::json::parse(LenientJson.Out, nullptr, false);
    ASSERT_TRUE(LJ.is_object()) << LenientJson.Out;
    if (!C.RunsLenient) {
      EXPECT_EQ(4, Lenient.Status);
      EXPECT_NE(std::string::npos, Lenient.Err.find(Named + "; refused under lenient image rules too: "))
          << Lenient.Err;
      EXPECT_NE(std::string::npos, Lenient.Err.find(C.Refusal)) << Lenient.Err;
      EXPECT_EQ(4, LenientJson.Status);
      EXPECT_EQ("image error", LJ["result"]);
      continue;
    }
    const std::string Warning = Image + ": ";
    const std::string Tail = Named + "), loaded under lenient image rules";
    EXPECT_EQ(0, Lenient.Status) << Lenient.Err;
    // On stderr and in the run's text, once each; otherwise the shipped
    // image's output.
    EXPECT_NE(std::string::npos, Lenient.Err.find("portpolicy-sim: default: warning: " + Warning)) << Lenient.Err;
    EXPECT_NE(std::string::npos, Lenient.Err.find(Tail)) << Lenient.Err;
    const size_t At = Lenient.Out.find("\nwarning: " + Warning);
    ASSERT_NE(std::string::npos, At) << Lenient.Out;
    EXPECT_NE(std::string::npos, Lenient.Out.find(Tail, At)) << Lenient.Out;
    EXPECT_EQ(WithoutWarnings(Shipped.Out), WithoutWarnings(Lenient.Out));
    EXPECT_EQ(0, LenientJson.Status);
    ASSERT_EQ(1u, LJ["warnings"].size()) << LJ["warnings"];
    EXPECT_EQ("image-rule", LJ["warnings"][0]["kind"]);
    EXPECT_NE(std::string::npos, LJ["warnings"][0]["message"].get<std::string>().find(Tail)) << LJ["warnings"];
  }
}

// The shipped image breaks no rule: no warning under lenient rules, an
// empty warnings member.
TEST_F(ImageRulesTool, TheShippedImageGivesNoWarning) {
  const ToolRun R = Run({"--json", "--image-rules", "lenient", "--image", image_test::ImagePath()});
  EXPECT_EQ(0, R.Status) << R.Err;
  EXPECT_EQ(nlohmann::json::array(), nlohmann::json::parse(R.Out)["warnings"]);
  EXPECT_EQ(std::string::npos, R.Err.find("warning")) << R.Err;
}

// Each warning of a run is a property of its testsuite in the JUnit file,
// and the run passes.
TEST_F(ImageRulesTool, WarningsArePropertiesOfTheJUnitSuite) {
  const std::string Image = Altered("two-rules", [](auto& F, const Layout& L) {
    Put<uint16_t>(F, L.Opt + 70, Get<uint16_t>(F, L.Opt + 70) & ~0x0100u);
    Put<uint16_t>(F, L.Opt + 68, 10);
  });
  const std::string Junit = (Dir / "runs.xml").string();
  const ToolRun R = Run({"--quiet", "--image-rules", "lenient", "--junit", Junit, "--image", Image});
  EXPECT_EQ(0, R.Status) << R.Err;
  const std::string Xml = tooltest::ReadFile(Junit);
  EXPECT_NE(std::string::npos, Xml.find("<property name=\"warning\" value=\"" + Image +
                                        ": subsystem 10 is not an EFI boot service driver (11) (loader rule: "
                                        "subsystem EFI boot service driver), loaded under lenient image rules\""))
      << Xml;
  EXPECT_NE(std::string::npos, Xml.find("(loader rule: NX-compatible), loaded under lenient image rules\"")) << Xml;
  EXPECT_EQ(std::string::npos, Xml.find("<failure")) << Xml;
  EXPECT_EQ(std::string::npos, Xml.find("<error")) << Xml;
}

// --image-rules takes one of two words and needs --image.
TEST_F(ImageRulesTool, BadUseOfTheOptionIsRefused) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Said;
  } Cases[] = {
      {{"--image", "--image-rules", "loose"}, "--image-rules takes strict or lenient, not 'loose'"},
      {{"--image", "--image-rules"}, "--image-rules needs strict or lenient"},
      {{"--image-rules", "lenient"}, "--image-rules applies to the image of --image, which is not given"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Said);
    const ToolRun R = Run(C.Arguments);
    EXPECT_EQ(2, R.Status);
    EXPECT_NE(std::string::npos, R.Err.find(C.Said)) << R.Err;
  }
}

}  // namespace
