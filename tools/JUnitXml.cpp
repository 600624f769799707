// SPDX-License-Identifier: Apache-2.0
#include "tools/JUnitXml.h"

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>
#include <utility>

#include "tools/Escape.h"

namespace simtool {

namespace {

using devpathtext::XmlText;

std::string Seconds(double S) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3f", S);
  return Text;
}

void Set(pugi::xml_node Node, const char* Name, const std::string& Value) {
  Node.append_attribute(Name).set_value(XmlText(Value).c_str());
}

// Text of an element; pugixml escapes the markup characters.
void Text(pugi::xml_node Node, const char* Name, const std::string& Value) {
  Node.append_child(Name).append_child(pugi::node_pcdata).set_value(XmlText(Value).c_str());
}

std::string ClassName(const std::string& File) {
  std::string Name = File.empty() ? std::string("default") : File;
  if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".toml") == 0) Name.resize(Name.size() - 5);
  // Readers take the part before the last dot as a package name.
  for (char& C : Name)
    if (C == '.') C = '_';
  return Name;
}

// The decision lines of a run's text output (the lines below "decisions:"
// up to the blank line that ends them), those of Controller alone unless
// it is empty.
std::string DecisionLines(const std::string& Out, const std::string& Controller) {
  static constexpr std::string_view Head = "decisions:\n";
  const size_t Start = Out.find(Head);
  if (Start == std::string::npos) return {};
  std::string Lines;
  for (size_t At = Start + Head.size(); At < Out.size();) {
    const size_t End = Out.find('\n', At);
    const std::string Line = Out.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (Line.empty()) break;
    if (Controller.empty() || Line.rfind("  " + Controller + " ", 0) == 0) Lines += Line + "\n";
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Lines;
}

// The controller an expectation is about ("drive nvme0 commands"), or empty.
std::string CheckController(const std::string& Name) {
  if (Name.rfind("drive ", 0) != 0) return {};
  const size_t End = Name.find(' ', 6);
  return Name.substr(6, End == std::string::npos ? std::string::npos : End - 6);
}

const char* ErrorType(Outcome O) {
  switch (O) {
    case Outcome::Invalid: return "invalid scenario";
    case Outcome::ImageError: return "image error";
    case Outcome::Stopped: return "stopped";
    default: return "internal error";
  }
}

struct Counts {
  size_t Tests = 0, Failures = 0, Errors = 0;
};

Counts Suite(pugi::xml_node Suites, const RunRecord& R, const std::string& Shard) {
  Counts C;
  pugi::xml_node Suite = Suites.append_child("testsuite");
  const std::string Class = ClassName(R.File);
  auto Case = [&](const std::string& Name) {
    pugi::xml_node Node = Suite.append_child("testcase");
    Set(Node, "classname", Class);
    Set(Node, "name", Name);
    if (!R.File.empty()) Set(Node, "file", R.File);
    // The run's time is shared by its cases, so that they add up to the
    // suite's time.
    Node.append_attribute("time");
    ++C.Tests;
    return Node;
  };
  const Outcome O = OutcomeOf(R);
  // Attributes first, so that they lead the element; their values are set
  // once the cases are counted.
  Set(Suite, "name", R.File.empty() ? std::string("default") : R.File);
  pugi::xml_attribute Tests = Suite.append_attribute("tests"), Failures = Suite.append_attribute("failures"),
                      Errors = Suite.append_attribute("errors");
  Suite.append_attribute("skipped").set_value("0");
  Set(Suite, "time", Seconds(R.Seconds));
  // What the run was: its scenario, the driver that ran (and which image).
  std::vector<std::pair<std::string, std::string>> Properties;
  if (R.HasScenario) Properties.emplace_back("scenario", R.Scenario);
  if (!R.DriverKind.empty()) Properties.emplace_back("driver", R.DriverKind);
  if (R.DriverKind == "image") {
    Properties.emplace_back("driver.path", R.DriverPath);
    if (!R.DriverSha256.empty()) Properties.emplace_back("driver.sha256", R.DriverSha256);
  }
  if (!Shard.empty()) Properties.emplace_back("shard", Shard);
  // One property per warning: what the run went on despite.
  for (const RunWarning& W : R.Warnings) Properties.emplace_back("warning", W.Message);
  if (!Properties.empty()) {
    pugi::xml_node List = Suite.append_child("properties");
    for (const auto& [Name, Value] : Properties) {
      pugi::xml_node Property = List.append_child("property");
      Set(Property, "name", Name);
      Set(Property, "value", Value);
    }
  }
  if (O != Outcome::Met && O != Outcome::NotMet && O != Outcome::NoExpectations) {
    pugi::xml_node Error = Case("run").append_child("error");
    Set(Error, "message", ResultText(R));
    Set(Error, "type", std::string(ErrorType(O)));
    // Some CI systems show only the body: the result, then the messages.
    Error.append_child(pugi::node_pcdata)
        .set_value(XmlText(devpathtext::EscapeBytes(ResultText(R)) + "\n" + R.Err).c_str());
    ++C.Errors;
  } else {
    for (const sim::ExpectationCheck& Check : R.Checks) {
      pugi::xml_node Node = Case(Check.Name);
      if (Check.Met) continue;
      pugi::xml_node Failure = Node.append_child("failure");
      Set(Failure, "message", Check.Difference);
      Set(Failure, "type", std::string("expectation"));
      // The body: what was expected against what the run gave, then the
      // decision lines that explain it.
      std::string Body = devpathtext::EscapeBytes(Check.Difference) + "\n";
      if (const std::string Lines = DecisionLines(R.Out, CheckController(Check.Name)); !Lines.empty())
        Body += "decisions:\n" + Lines;
      Failure.append_child(pugi::node_pcdata).set_value(XmlText(Body).c_str());
      ++C.Failures;
    }
    if (!R.Faults.empty() || R.Checks.empty()) {
      pugi::xml_node Node = Case("run");
      if (!R.Faults.empty()) {
        pugi::xml_node Failure = Node.append_child("failure");
        Set(Failure, "message", R.Faults.front());
        Set(Failure, "type", std::string("run"));
        std::string All;
        for (const std::string& F : R.Faults) All += F + "\n";
        if (const std::string Lines = DecisionLines(R.Out, ""); !Lines.empty()) All += "decisions:\n" + Lines;
        Failure.append_child(pugi::node_pcdata).set_value(XmlText(All).c_str());
        ++C.Failures;
      }
    }
  }
  const std::string Share = Seconds(C.Tests == 0 ? 0.0 : R.Seconds / double(C.Tests));
  for (pugi::xml_node Node : Suite.children("testcase")) Node.attribute("time").set_value(Share.c_str());
  Tests.set_value(std::to_string(C.Tests).c_str());
  Failures.set_value(std::to_string(C.Failures).c_str());
  Errors.set_value(std::to_string(C.Errors).c_str());
  Text(Suite, "system-out", R.Out);
  if (!R.Err.empty()) Text(Suite, "system-err", R.Err);
  return C;
}

// One line stands for the suites in the document the frame is cut from.
constexpr const char* Placeholder = "portpolicy-sim-suites";

std::string Saved(const pugi::xml_document& Document) {
  std::ostringstream Out;
  Document.save(Out, "  ", pugi::format_default, pugi::encoding_utf8);
  return Out.str();
}

}  // namespace

JUnitFrame JUnitFrameOf(const std::vector<RunRecord>& Runs, const std::string& Shard) {
  pugi::xml_document Document;
  pugi::xml_node Declaration = Document.append_child(pugi::node_declaration);
  Declaration.append_attribute("version").set_value("1.0");
  Declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node Suites = Document.append_child("testsuites");
  Suites.append_attribute("name").set_value("portpolicy-sim");
  pugi::xml_attribute Tests = Suites.append_attribute("tests"), Failures = Suites.append_attribute("failures"),
                      Errors = Suites.append_attribute("errors"), Time = Suites.append_attribute("time");
  Counts All;
  double Total = 0;
  // The counts come from each run's checks and outcome, never from its
  // output: the suites are built on a scratch document and dropped.
  for (const RunRecord& R : Runs) {
    pugi::xml_document Scratch;
    const Counts C = Suite(Scratch.append_child("testsuites"), R, Shard);
    All.Tests += C.Tests;
    All.Failures += C.Failures;
    All.Errors += C.Errors;
    Total += R.Seconds;
  }
  Tests.set_value(std::to_string(All.Tests).c_str());
  Failures.set_value(std::to_string(All.Failures).c_str());
  Errors.set_value(std::to_string(All.Errors).c_str());
  Time.set_value(Seconds(Total).c_str());
  // A shard that holds no file still says which it is.
  if (Runs.empty() && !Shard.empty()) {
    pugi::xml_node Empty = Suites.append_child("testsuite");
    Set(Empty, "name", "shard " + Shard);
    for (const char* Count : {"tests", "failures", "errors", "skipped"}) Empty.append_attribute(Count).set_value("0");
    Set(Empty, "time", Seconds(0));
    pugi::xml_node Property = Empty.append_child("properties").append_child("property");
    Set(Property, "name", std::string("shard"));
    Set(Property, "value", Shard);
  }
  Suites.append_child(Placeholder);
  const std::string Text = Saved(Document);
  const std::string Line = std::string("  <") + Placeholder + " />\n";
  const size_t At = Text.find(Line);
  return {Text.substr(0, At), Text.substr(At + Line.size())};
}

std::string JUnitSuite(const RunRecord& R, const std::string& Shard) {
  pugi::xml_document Document;
  pugi::xml_node Suites = Document.append_child("testsuites");
  Suite(Suites, R, Shard);
  std::ostringstream Out;
  Suites.first_child().print(Out, "  ", pugi::format_default, pugi::encoding_utf8, 1);
  // pugixml writes a carriage return in element text as it is, and every
  // XML reader turns it into a line feed (line-end normalisation); as a
  // character reference it is kept. Attribute values carry theirs as
  // references already, so a raw one is always element text.
  std::string Text;
  for (const char C : Out.str()) {
    if (C == '\r')
      Text += "&#13;";
    else
      Text += C;
  }
  return Text;
}

bool IsJUnitXml(std::string_view Start) {
  constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (!Start.starts_with(Declaration)) return false;
  Start.remove_prefix(Declaration.size());
  while (!Start.empty() && (Start.front() == '\n' || Start.front() == '\r' || Start.front() == ' '))
    Start.remove_prefix(1);
  return Start.starts_with("<testsuites name=\"portpolicy-sim\"");
}

std::string JUnitXml(const std::vector<RunRecord>& Runs, const std::string& Shard) {
  const JUnitFrame Frame = JUnitFrameOf(Runs, Shard);
  std::string Out = Frame.Head;
  for (const RunRecord& R : Runs) Out += JUnitSuite(R, Shard);
  return Out + Frame.Tail;
}

}  // namespace simtool
