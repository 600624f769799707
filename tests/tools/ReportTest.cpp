// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --report: the HTML file is self-contained, and headless
// Chromium renders it: a screenshot comes out, and the DOM it builds holds
// the diagram's five lanes and its labelled arrows. Skipped when chromium is
// not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/HeadlessChromium.h"

namespace fs = std::filesystem;

namespace {

using headless::FindChromium;
using headless::Quote;
using headless::ReadFile;
using headless::Shell;

class Report : public tooltest::ScratchFolder {
 protected:
  Report() : ScratchFolder("portpolicy-report-test-") {}

  // portpolicy-sim with Args; its exit status.
  int Sim(const std::string& Args) {
    return Shell(std::string(PORTPOLICY_SIM_BINARY) + " " + Args + " >" + Quote((Dir / "out").string()) + " 2>" +
                 Quote((Dir / "err").string()));
  }

  // Headless Chromium on Page (tests/tools/HeadlessChromium.h), its
  // messages in Dir/chromium.err.
  int Chromium(const std::string& Chrome, const fs::path& Page, const std::string& Mode, const fs::path& Output) {
    if (!Browser) Browser.emplace(Chrome, Dir);
    return Browser->Run(Page, Mode, Output);
  }

  std::optional<headless::Chromium> Browser;
};

TEST_F(Report, IsOneFileThatFetchesNothing) {
  const fs::path Page = Dir / "report.html";
  ASSERT_EQ(Sim("--quiet --report " + Quote(Page.string())), 0) << ReadFile(Dir / "err");
  const std::string Html = ReadFile(Page);
  ASSERT_EQ(Html.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* Fetching :
       {"<script", "<link", "<img", "<iframe", "src=", "href=", "http:", "https:", "@import", "@font-face"})
    EXPECT_EQ(Html.find(Fetching), std::string::npos) << Fetching;
  // The only url() references are the diagram's own arrow heads.
  for (size_t At = Html.find("url("); At != std::string::npos; At = Html.find("url(", At + 1))
    EXPECT_EQ(Html.substr(At + 4, 1), "#") << Html.substr(At, 40);
  for (const char* Part :
       {"<h3>Board</h3>", "<h3>Decisions</h3>", "<h3>Sequence of the arrival</h3>", "<h3>Register accesses</h3>",
        "<h3>End state</h3>", "<h3>Firmware rules</h3>", "<h3>Expectations</h3>"})
    EXPECT_NE(Html.find(Part), std::string::npos) << Part;
}

// A Setup variable from a dump is shown by its file and the bytes the
// policy reads, not byte by byte.
TEST_F(Report, NamesTheSetupDump) {
  const fs::path Page = Dir / "report.html";
  const std::string Example = std::string(PORTPOLICY_EXAMPLES_DIR) + "/setup-dump.toml";
  ASSERT_EQ(Sim("--quiet --report " + Quote(Page.string()) + " " + Quote(Example)), 0) << ReadFile(Dir / "err");
  EXPECT_NE(ReadFile(Page).find("2642 bytes from " + std::string(PORTPOLICY_EXAMPLES_DIR) +
                                "/dumps/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9, attributes 0x00000007: [57] = 0, "
                                "[2439] = 1, and 4 other bytes not 0"),
            std::string::npos);
}

// The page's firmware rules are the run's "firmware rules" line: the same
// rules checked, a row per service with the same highest TPL, the same pool
// bytes.
TEST_F(Report, ShowsTheFirmwareRulesTheTextLineTells) {
  for (const char* Example : {"default.toml", "drives-batched.toml", "no-setup.toml"}) {
    SCOPED_TRACE(Example);
    const fs::path Page = Dir / "report.html";
    ASSERT_EQ(Sim("--quiet --report " + Quote(Page.string()) + " " +
                  Quote(std::string(PORTPOLICY_EXAMPLES_DIR) + "/" + Example)),
              0)
        << ReadFile(Dir / "err");
    const std::string Out = ReadFile(Dir / "out"), Html = ReadFile(Page);
    // "firmware rules: N checked, none broken; highest TPL: A X, B Y; pool:
    // P bytes at peak, L left"
    const size_t Start = Out.find("firmware rules: ");
    ASSERT_NE(std::string::npos, Start) << Out;
    const std::string Line = Out.substr(Start, Out.find('\n', Start) - Start);
    const size_t Checked = Line.find(" checked"), Tpls = Line.find("highest TPL: "), Pool = Line.find("; pool: ");
    ASSERT_NE(std::string::npos, Checked);
    ASSERT_NE(std::string::npos, Tpls);
    ASSERT_NE(std::string::npos, Pool);
    const std::string Count = Line.substr(16, Checked - 16);
    EXPECT_NE(std::string::npos, Html.find("<p class=\"firmware-rules\">" + Count + " rules checked")) << Line;
    const std::string Bytes = Line.substr(Pool + 8);  // "P bytes at peak, L left"; no stack without --image
    EXPECT_NE(std::string::npos, Html.find("; pool: " + Bytes + " at the end</p>")) << Line;
    size_t Rows = 0;
    std::string Pairs = Line.substr(Tpls + 13, Pool - Tpls - 13) + ", ";
    for (size_t At = 0, Comma; (Comma = Pairs.find(", ", At)) != std::string::npos; At = Comma + 2) {
      const std::string Pair = Pairs.substr(At, Comma - At);
      const size_t Space = Pair.find(' ');
      EXPECT_NE(std::string::npos,
                Html.find("<tr><td>" + Pair.substr(0, Space) + "</td><td>" + Pair.substr(Space + 1) + "</td><td>"))
          << Pair;
      ++Rows;
    }
    const size_t Table = Html.find("<table class=\"firmware-rules\">");
    ASSERT_NE(std::string::npos, Table);
    const std::string Body = Html.substr(Table, Html.find("</table>", Table) - Table);
    size_t PageRows = 0;
    for (size_t At = Body.find("<tr><td>"); At != std::string::npos; At = Body.find("<tr><td>", At + 1)) ++PageRows;
    EXPECT_EQ(Rows, PageRows);
  }
}

TEST_F(Report, NeedsAFileItCanWrite) {
  EXPECT_EQ(Sim("--report"), 2);
  EXPECT_NE(ReadFile(Dir / "err").find("--report needs the path"), std::string::npos);
  EXPECT_EQ(Sim("--report="), 2);
  EXPECT_EQ(Sim("--quiet --report " + Quote(Dir.string())), 2);
  EXPECT_NE(ReadFile(Dir / "err").find("cannot write '" + Dir.string() + "'"), std::string::npos)
      << ReadFile(Dir / "err");
  EXPECT_EQ(Sim("--quiet --report " + Quote((Dir / "no-such-folder" / "r.html").string())), 2);
}

TEST_F(Report, HeadlessChromiumDrawsTheLanesAndArrows) {
  const std::string Chrome = FindChromium();
  if (Chrome.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
  const fs::path Page = Dir / "report.html";
  ASSERT_EQ(Sim("--quiet --report=" + Quote(Page.string()) + " " + Quote(PORTPOLICY_EXAMPLES_DIR "/default.toml")), 0)
      << ReadFile(Dir / "err");

  const fs::path Shot = Dir / "report.png";
  ASSERT_EQ(Chromium(Chrome, Page, "--window-size=1280,1600 --screenshot=" + Quote(Shot.string()), Dir / "shot.out"), 0)
      << ReadFile(Dir / "chromium.err");
  const std::string Png = ReadFile(Shot);
  ASSERT_GT(Png.size(), 24u) << "no screenshot";
  EXPECT_EQ(Png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: width and height, big-endian, at bytes 16 and 20.
  auto U32 = [&](size_t At) {
    return uint32_t(uint8_t(Png[At])) << 24 | uint32_t(uint8_t(Png[At + 1])) << 16 |
           uint32_t(uint8_t(Png[At + 2])) << 8 | uint8_t(Png[At + 3]);
  };
  EXPECT_EQ(U32(16), 1280u);
  EXPECT_EQ(U32(20), 1600u);

  const fs::path DomFile = Dir / "dom.html";
  ASSERT_EQ(Chromium(Chrome, Page, "--dump-dom", DomFile), 0) << ReadFile(Dir / "chromium.err");
  const std::string Dom = ReadFile(DomFile);
  ASSERT_NE(Dom.find("<svg class=\"sequence\""), std::string::npos) << Dom.substr(0, 2000);
  // The firmware rules, as the browser built them: the highest TPL of each
  // service and its bound.
  EXPECT_NE(Dom.find("<table class=\"firmware-rules\">"), std::string::npos);
  EXPECT_NE(Dom.find("<tr><td>GetVariable</td><td>TPL_CALLBACK</td><td>variable services, at most TPL_CALLBACK "
                     "(UEFI)</td></tr>"),
            std::string::npos);
  for (const char* Lane : {"firmware", "driver", "nvme", "p2sb", "gpio"})
    EXPECT_NE(Dom.find(std::string("<g class=\"lane\" data-lane=\"") + Lane + "\""), std::string::npos) << Lane;
  // Each arrow: its kind, its two lanes and its label, as the browser built them.
  struct Expected {
    const char* Kind;
    const char* From;
    const char* To;
    const char* Label;
  };
  for (const Expected& E : {
           Expected{"nvme", "driver", "nvme", "Get Features 0xD8"},
           Expected{"nvme", "driver", "nvme", "Set Features 0xD8 = 0x00000001, save"},
           Expected{"completion", "nvme", "driver", "dw0 0x00000001"},
           Expected{"sideband", "driver", "p2sb", "gpio-lock-write 0x6E:0x0094 ← 0x00000000"},
           Expected{"lock-write", "p2sb", "gpio", "0x6E group 0 TX lock DW 0 ← 0x00000040"},
           Expected{"pad-write", "driver", "gpio", "pad 8:0:6 DW0 ← 0x44000201"},
           Expected{"call", "driver", "firmware", "GetVariable(\"Setup\")"},
       }) {
    // An arrow element with these lanes whose text is the label.
    const std::string Start = std::string("<g class=\"step\" data-kind=\"") + E.Kind + "\" data-from=\"" + E.From +
                              "\" data-to=\"" + E.To + "\"";
    bool Found = false;
    for (size_t At = Dom.find(Start); At != std::string::npos && !Found; At = Dom.find(Start, At + 1)) {
      const std::string Element = Dom.substr(At, Dom.find("</g>", At) - At);
      Found = Element.find("<line") != std::string::npos &&
              Element.find(std::string(">") + E.Label + "</text>") != std::string::npos;
    }
    EXPECT_TRUE(Found) << E.Kind << " " << E.Label;
  }
  // Every arrow of the file is an element of the page.
  auto Count = [](const std::string& Text) {
    size_t N = 0;
    for (size_t At = Text.find("<g class=\"step"); At != std::string::npos; At = Text.find("<g class=\"step", At + 1))
      ++N;
    return N;
  };
  EXPECT_GT(Count(Dom), 20u);
  EXPECT_EQ(Count(Dom), Count(ReadFile(Page)));
}

// Names and descriptions that would reorder or hide the page's text: each
// character text output escapes is escaped visibly on the page as well, and
// headless Chromium lays out the verdict after a name with a right-to-left
// override in the order it is written ("NOT met", not "tem TON"). The check
// of the layout is a script in a copy of the page: the page itself has none.
TEST_F(Report, HostileNamesLeaveTheVerdictAsItReads) {
  const struct {
    const char* Name;
    const char* Toml;  // the scenario's name, as a TOML basic string
    const char* Shown;
  } Cases[] = {
      {"right-to-left override", "x\\u202E", "x\\u{202e}"},
      {"isolate left open", "x\\u2067", "x\\u{2067}"},
      {"next line", "x\\u0085", "x\\u{0085}"},
      {"DEL", "x\\u007F", "x\\x7f"},
      {"noncharacters", "x\\uFFFE\\uFFFF", "x\\u{fffe}\\u{ffff}"},
      {"escape sequence and line feed", "x\\u001B[2J\\n", "x\\x1b[2J\\n"},
      {"zero width space", "x\\u200B", "x\\u{200b}"},
  };
  // One page of all of them: a section each, in order.
  std::string Files;
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const fs::path Scenario = Dir / ("hostile-" + std::to_string(i) + ".toml");
    std::ofstream(Scenario) << "name = \"" << Cases[i].Toml
                            << "\"\n[tokens]\nroot_port_1 = 1\n[expect]\nsideband_messages = 99\n";
    Files += " " + Quote(Scenario.string());
  }
  const fs::path Page = Dir / "report.html";
  ASSERT_EQ(Sim("--quiet --report " + Quote(Page.string()) + Files), 1) << ReadFile(Dir / "err");
  const std::string Html = ReadFile(Page);
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const std::string Shown = Cases[i].Shown;
    EXPECT_NE(Html.find("<section class=\"run\" id=\"run-" + std::to_string(i + 1) + "\" data-scenario=\"" + Shown +
                        "\">\n<h2>" + Shown + "<span class=\"verdict unmet\">NOT met</span></h2>"),
              std::string::npos)
        << Cases[i].Name;
    EXPECT_NE(Html.find("<td>" + Shown + "</td>"), std::string::npos) << Cases[i].Name << ": overview row";
  }
  const std::string Rlo = "\xe2\x80\xae";  // NOLINT(misc-misleading-bidirectional): U+202E
  const std::string Rli = "\xe2\x81\xa7";  // NOLINT(misc-misleading-bidirectional): U+2067
  for (const std::string& Raw : {Rlo, Rli, std::string("\xc2\x85"), std::string("\x7f"), std::string("\xef\xbf\xbe"),
                                 std::string("\xef\xbf\xbf"), std::string("\x1b"), std::string("\xe2\x80\x8b")})
    EXPECT_EQ(Html.find(Raw), std::string::npos) << testing::PrintToString(Raw);

  const std::string Chrome = FindChromium();
  if (Chrome.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
  // For each heading: whether each letter of its verdict lies to the right
  // of the one before it.
  const fs::path Probe = Dir / "probe.html";
  std::ofstream(Probe) << Html
                       << "<script>\n"
                          "const r = document.createRange(), seen = [];\n"
                          "for (const v of document.querySelectorAll('h2 .verdict')) {\n"
                          "  const t = v.firstChild;\n"
                          "  let x = -1, inOrder = true;\n"
                          "  for (let i = 0; i < t.length; ++i) {\n"
                          "    r.setStart(t, i); r.setEnd(t, i + 1);\n"
                          "    const left = r.getBoundingClientRect().left;\n"
                          "    if (!(left > x)) inOrder = false;\n"
                          "    x = left;\n"
                          "  }\n"
                          "  seen.push(inOrder ? 'as-written' : 'reordered');\n"
                          "}\n"
                          "document.body.setAttribute('data-verdicts', seen.join(' '));\n"
                          "</script>\n";
  ASSERT_EQ(Chromium(Chrome, Probe, "--dump-dom", Dir / "dom.html"), 0) << ReadFile(Dir / "chromium.err");
  const std::string Dom = ReadFile(Dir / "dom.html");
  const size_t At = Dom.find("data-verdicts=\"");
  ASSERT_NE(At, std::string::npos) << Dom.substr(0, 2000);
  std::string Verdicts = Dom.substr(At + 15, Dom.find('"', At + 15) - At - 15);
  for (const auto& C : Cases) {
    const size_t Space = std::min(Verdicts.find(' '), Verdicts.size());
    EXPECT_EQ(Verdicts.substr(0, Space), "as-written") << C.Name;
    Verdicts.erase(0, Space + 1);
  }
}

// Several scenario files give one page: an overview table whose rows link
// to each run's section (an invalid file has a row but no section), and in
// each section its own diagram, which the browser builds with all five
// lanes and every arrow; a screenshot of the page comes out.
TEST_F(Report, SeveralRunsOnOnePage) {
  const fs::path Page = Dir / "report.html";
  const fs::path Bad = Dir / "bad.toml";
  std::ofstream(Bad) << "[tokens]\nroot_port_1 = 300\n";
  const std::string First = PORTPOLICY_EXAMPLES_DIR "/default.toml",
                    Second = PORTPOLICY_EXAMPLES_DIR "/behind-switch.toml";
  ASSERT_EQ(Sim("--quiet --report " + Quote(Page.string()) + " " + Quote(First) + " " + Quote(Bad.string()) + " " +
                Quote(Second)),
            3)
      << ReadFile(Dir / "err");
  const std::string Html = ReadFile(Page);
  for (const char* Fetching : {"<script", "<link", "<img", "<iframe", "src=", "http:", "https:", "@import"})
    EXPECT_EQ(Html.find(Fetching), std::string::npos) << Fetching;
  // Links go only to the page's own sections: the first and third runs.
  std::vector<std::string> Links;
  for (size_t At = Html.find("href=\""); At != std::string::npos; At = Html.find("href=\"", At + 1))
    Links.push_back(Html.substr(At + 6, Html.find('"', At + 6) - At - 6));
  EXPECT_EQ(Links, (std::vector<std::string>{"#run-1", "#run-3"}));
  EXPECT_NE(Html.find("<td>invalid: " + Bad.string() + ":2:15: tokens.root_port_1: value 300 out of range 0..255</td>"),
            std::string::npos);
  // Each diagram has arrow heads of its own.
  EXPECT_NE(Html.find("<marker id=\"arrow0\""), std::string::npos);
  EXPECT_NE(Html.find("<marker id=\"arrow2\""), std::string::npos);

  const std::string Chrome = FindChromium();
  if (Chrome.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
  const fs::path Shot = Dir / "report.png";
  ASSERT_EQ(Chromium(Chrome, Page, "--window-size=1280,1600 --screenshot=" + Quote(Shot.string()), Dir / "shot.out"), 0)
      << ReadFile(Dir / "chromium.err");
  EXPECT_EQ(ReadFile(Shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
  const fs::path DomFile = Dir / "dom.html";
  ASSERT_EQ(Chromium(Chrome, Page, "--dump-dom", DomFile), 0) << ReadFile(Dir / "chromium.err");
  const std::string Dom = ReadFile(DomFile);
  ASSERT_NE(Dom.find("<table class=\"overview\">"), std::string::npos) << Dom.substr(0, 2000);
  // The sections as the browser built them, and in each the lanes and arrows.
  const size_t One = Dom.find("<section class=\"run\" id=\"run-1\" data-scenario=\"default\">");
  const size_t Three = Dom.find("<section class=\"run\" id=\"run-3\" data-scenario=\"");
  ASSERT_NE(One, std::string::npos);
  ASSERT_NE(Three, std::string::npos);
  EXPECT_EQ(Dom.find("id=\"run-2\""), std::string::npos);
  for (const std::string& Section : {Dom.substr(One, Three - One), Dom.substr(Three)}) {
    for (const char* Lane : {"firmware", "driver", "nvme", "p2sb", "gpio"})
      EXPECT_NE(Section.find(std::string("<g class=\"lane\" data-lane=\"") + Lane + "\""), std::string::npos) << Lane;
    for (const char* Arrow : {"<g class=\"step\" data-kind=\"nvme\" data-from=\"driver\" data-to=\"nvme\"",
                              "<g class=\"step\" data-kind=\"pad-write\" data-from=\"driver\" data-to=\"gpio\""})
      EXPECT_NE(Section.find(Arrow), std::string::npos) << Arrow;
  }
}

}  // namespace
