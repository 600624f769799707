// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's text output escapes what names and file names could
// forge or hide; the JSON carries them exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/SimToolFixture.h"

using namespace simtooltest;

namespace {

// A scenario named after its file, whose name is no UTF-8: the JSON output
// is still JSON (the bytes become U+FFFD) and the run ends normally.
TEST_F(PortPolicySimTool, FileNamesThatAreNoUtf8StillGiveJson) {
  const std::string File = Write("s\xff\xfe.toml", "[tokens]\nroot_port_1 = 1\n");
  const ToolRun R = Run({"--json", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  const auto J = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << R.Out.substr(0, 200);
  EXPECT_NE(J["scenario"].get<std::string>().find("s\xef\xbf\xbd\xef\xbf\xbd.toml"), std::string::npos);
}

// Names, descriptions and file names come from the scenario file and the
// command line: in the text output their control characters are escaped,
// so that they cannot start a line that looks like a trace line; the JSON
// carries the exact text.
TEST_F(PortPolicySimTool, NamesCannotForgeLines) {
  const std::string Name = "evil\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\x1b[2J\r\x7f\xc2\x85";
  const std::string File =
      Write("evil\x01.toml",
            "name = \"evil\\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\\u001b[2J\\r\\u007f"
            "\\u0085\"\ndescription = \"\"\"two\nlines\\ttab\"\"\"\n[tokens]\nroot_port_1 = 1\n");
  const std::string Escaped = "evil\\nmmio  W32 0xFD6E0660 0x44000201        pad 8:0:6 DW0\\x1b[2J\\r\\x7f\\u{0085}";
  const ToolRun Text = Run({"--quiet", File});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_EQ(
      Text.Out.rfind(
          "scenario: " + Escaped +
              "\n  two\\nlines\\ttab\ndriver: built-in driver (host build)\nwarning: token 440 = 1 names root port 1 at "
              "0:1C.0, and no controller of the scenario is directly below it: the driver treats nothing there\n\ndecisions:\n",
          0),
      0u)
      << Text.Out;
  const std::string Missing = (Dir / "gone\x1b[2J.toml").string();
  const ToolRun Several = Run({"--quiet", File, File, Missing});
  const std::string EscapedFile = (Dir / "evil\\x01.toml").string();
  EXPECT_NE(Several.Out.find("==> " + EscapedFile + " <==\nscenario: " + Escaped + "\n"), std::string::npos)
      << Several.Out;
  EXPECT_NE(Several.Out.find("\n  " + EscapedFile + " [" + Escaped + "]: no expectations\n"), std::string::npos);
  EXPECT_NE(Several.Err.find("portpolicy-sim: " + (Dir / "gone\\x1b[2J.toml").string() + ": cannot be read"),
            std::string::npos)
      << Several.Err;
  // An output named by the command line is named in its message escaped.
  const std::string Kept = Write("kept\x1b[2J\n.html", "not a page\n");
  const ToolRun Refused = Run({"--quiet", "--report", Kept, File});
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_NE(Refused.Err.find("--report '" + (Dir / "kept\\x1b[2J\\n.html").string() + "' exists and is no report"),
            std::string::npos)
      << Refused.Err;
  for (const std::string& Out : {Text.Out, Several.Out, Several.Err, Refused.Err})
    for (char C : Out) EXPECT_TRUE(C == '\n' || uint8_t(C) >= 0x20) << "control character " << int(C);
  const auto J = nlohmann::json::parse(Run({"--json", "--quiet", File}).Out);
  EXPECT_EQ(J["scenario"], Name);
}

// The characters beyond the controls that text output escapes: those that
// reorder a line, invisible format characters and noncharacters, each in a
// scenario name (one file each, run together): escaped in the run's own
// output and in the summary, exact in the JSON.
TEST_F(PortPolicySimTool, InvisibleAndReorderingCharactersAreEscaped) {
  const struct {
    const char* Name;
    const char* Toml;  // inside a TOML basic string
    std::string Exact;
    const char* Shown;
  } Cases[] = {
      {"right-to-left override", "\\u202E", "\xe2\x80\xae", "\\u{202e}"},  // NOLINT(misc-misleading-bidirectional)
      {"first strong isolate", "\\u2068", "\xe2\x81\xa8", "\\u{2068}"},    // NOLINT(misc-misleading-bidirectional)
      {"line separator", "\\u2028", "\xe2\x80\xa8", "\\u{2028}"},
      {"soft hyphen", "\\u00AD", "\xc2\xad", "\\u{00ad}"},
      {"zero width space", "\\u200B", "\xe2\x80\x8b", "\\u{200b}"},
      {"word joiner", "\\u2060", "\xe2\x81\xa0", "\\u{2060}"},
      {"byte order mark", "\\uFEFF", "\xef\xbb\xbf", "\\u{feff}"},
      {"interlinear annotation anchor", "\\uFFF9", "\xef\xbf\xb9", "\\u{fff9}"},
      {"tag letter", "\\U000E0041", "\xf3\xa0\x81\x81", "\\u{e0041}"},
      {"noncharacter U+FDD0", "\\uFDD0", "\xef\xb7\x90", "\\u{fdd0}"},
      {"noncharacter U+FFFE", "\\uFFFE", "\xef\xbf\xbe", "\\u{fffe}"},
      {"noncharacter U+1FFFF", "\\U0001FFFF", "\xf0\x9f\xbf\xbf", "\\u{1ffff}"},
  };
  std::vector<std::string> Args = {"--quiet"};
  for (size_t i = 0; i < std::size(Cases); ++i)
    Args.push_back(Write("case-" + std::to_string(i) + ".toml",
                         std::string("name = \"a") + Cases[i].Toml + "b\"\n[tokens]\nroot_port_1 = 1\n"));
  const ToolRun Text = Run(Args);
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  Args.insert(Args.begin(), "--json");
  const ToolRun Json = Run(Args);
  const nlohmann::json J = nlohmann::json::parse(Json.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Json.Out;
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const auto& C = Cases[i];
    const std::string Shown = std::string("a") + C.Shown + "b";
    EXPECT_NE(Text.Out.find("<==\nscenario: " + Shown + "\n"), std::string::npos) << C.Name;
    EXPECT_NE(Text.Out.find("\n  " + Args[i + 2] + " [" + Shown + "]: no expectations\n"), std::string::npos) << C.Name;
    EXPECT_EQ(Text.Out.find(C.Exact), std::string::npos) << C.Name << ": raw in the text output";
    EXPECT_EQ(J["runs"][i]["scenario"], "a" + C.Exact + "b") << C.Name;
  }
}

}  // namespace
