// SPDX-License-Identifier: Apache-2.0
// The JUnit file read back by an XML reader: every text of a run comes back
// exactly as XmlText makes it, line ends included (a reader turns a raw
// carriage return in element text into a line feed).
#include "tools/JUnitXml.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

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

}  // namespace
