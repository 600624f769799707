// SPDX-License-Identifier: Apache-2.0
// The JUnit file read back by an XML reader: every text of a run comes back
// exactly as XmlText makes it, line ends included (a reader turns a raw
// carriage return in element text into a line feed).
#include "tools/JUnitXml.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/Escape.h"

namespace {

TEST(JUnitXml, TextsComeBackExactly) {
  const struct {
    const char* Name;
    std::string Text;
  } Cases[] = {
      {"carriage return", "a\rb"},
      {"CR LF", "line\r\nnext\r\n"},
      {"CR alone at the end", "\r"},
      {"tab and line feeds", "\tx\n\ny\n"},
      {"markup", "<a href=\"x\">&amp;'</a>]]>"},
      {"escape character", "ud2\x1b[2J"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    simtool::RunRecord R;
    R.HasScenario = true;
    R.Scenario = C.Text;
    R.File = "s.toml";
    R.Status = simtool::ExitNotMet;
    R.Out = C.Text;
    R.Err = C.Text;
    R.Faults = {C.Text};
    const std::string Xml = simtool::JUnitXml({R});
    pugi::xml_document Doc;
    ASSERT_TRUE(Doc.load_buffer(Xml.data(), Xml.size()));
    const pugi::xml_node Suite = Doc.child("testsuites").child("testsuite");
    const std::string Want = devpathtext::XmlText(C.Text);
    EXPECT_EQ(Want, Suite.child("system-out").text().get());
    EXPECT_EQ(Want, Suite.child("system-err").text().get());
    EXPECT_EQ(Want, Suite.child("properties").child("property").attribute("value").value());
    const pugi::xml_node Failure = Suite.child("testcase").child("failure");
    EXPECT_EQ(Want, Failure.attribute("message").value());
    EXPECT_EQ(Want + "\n", Failure.text().get());
  }
}

// The body of a failure or error holds what the message holds and what
// explains it, for CI systems that show only the body; every testcase has
// its share of the run's time.
TEST(JUnitXml, BodiesCarryTheDetailAndCasesTheirTime) {
  simtool::RunRecord Run;
  Run.HasScenario = true;
  Run.Scenario = "two";
  Run.File = "two.toml";
  Run.Status = simtool::ExitNotMet;
  Run.Seconds = 0.5;
  Run.Out =
      "trace:\n  call x\n\ndecisions:\n  nvme0 at 0:1C.0: a\n  nvme1 at 0:1D.0: b\n  nvme0 pad: c\n\nend state:\n";
  Run.Checks = {{"drive nvme0 commands", false, "drive nvme0: commands [], expected [SetFeatures]"},
                {"pad 8:0:6 level", false, "pad 8:0:6: level 0, expected 1"},
                {"drive nvme1 current", true, ""}};
  simtool::RunRecord Bad;
  Bad.File = "bad.toml";
  Bad.Status = simtool::ExitBadScenario;
  Bad.Error = "bad.toml:1:1: unknown key";
  Bad.Err = "portpolicy-sim: bad.toml:1:1: unknown key\n";
  const std::string Xml = simtool::JUnitXml({Run, Bad});
  pugi::xml_document Doc;
  ASSERT_TRUE(Doc.load_buffer(Xml.data(), Xml.size())) << Xml;
  const pugi::xml_node First = Doc.child("testsuites").child("testsuite");
  std::vector<std::pair<std::string, std::string>> Bodies;
  for (const pugi::xml_node Case : First.children("testcase")) {
    EXPECT_STREQ(Case.attribute("time").value(), "0.167") << Case.attribute("name").value();
    Bodies.emplace_back(Case.attribute("name").value(), Case.child("failure").text().get());
  }
  const std::vector<std::pair<std::string, std::string>> Want = {
      {"drive nvme0 commands",
       "drive nvme0: commands [], expected [SetFeatures]\ndecisions:\n  nvme0 at 0:1C.0: a\n  nvme0 pad: c\n"},
      {"pad 8:0:6 level",
       "pad 8:0:6: level 0, expected 1\ndecisions:\n  nvme0 at 0:1C.0: a\n  nvme1 at 0:1D.0: b\n  nvme0 pad: c\n"},
      {"drive nvme1 current", ""},
  };
  EXPECT_EQ(Bodies, Want);
  const pugi::xml_node Error = First.next_sibling("testsuite").child("testcase").child("error");
  EXPECT_EQ(std::string(Error.text().get()),
            std::string(Error.attribute("message").value()) + "\nportpolicy-sim: bad.toml:1:1: unknown key\n");
  EXPECT_NE(std::string(Error.text().get()).find("unknown key"), std::string::npos);
  EXPECT_STREQ(First.next_sibling("testsuite").child("testcase").attribute("time").value(), "0.000");
}

}  // namespace
