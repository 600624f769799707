// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --junit FILE: the runs of one invocation as JUnit XML, in
// the shape Jenkins and GitLab read:
//
//   <testsuites name="portpolicy-sim" tests= failures= errors= time=>
//     <testsuite name="FILE" tests= failures= errors= skipped="0" time=>
//       <properties>
//         <property name="scenario" value="NAME"/>
//         <property name="driver" value="built-in"/>       ("image", with
//         <property name="driver.path" value="PATH"/>       these two)
//         <property name="driver.sha256" value="HEX"/>
//         <property name="shard" value="K/N"/>             (with --shard)
//         <property name="warning" value="TEXT"/>          (one per warning)
//       </properties>
//       <testcase classname="FILE without .toml" name="drive nvme0 commands" file="FILE" time=>
//         <failure message="drive nvme0: commands [...], expected [...]" type="expectation">
//           the message again, then the controller's decision lines
//         </failure>
//       </testcase>
//       <system-out>the run's text output</system-out>
//       <system-err>its messages</system-err>
//     </testsuite>
//   </testsuites>
//
// One testsuite per scenario file, in the order run. One testcase per check
// of its [expect] table (sim::EvaluateExpectations), failing when it is not
// met; one more named "run" when the run failed otherwise (the entry point's
// status, a pool fault, a [[fail_call]] never reached), or as the only one
// when the scenario states no expectations. A file that gave no run (invalid,
// image error, stopped, internal error) has the single testcase "run" with
// an <error> whose body is the result and the run's messages. Each testcase
// has an equal share of its run's time. All text is valid XML 1.0
// (devpathtext::XmlText).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/SimRuns.h"

namespace simtool {

// Shard: the part of the file list these runs are (--shard K/N: "K/N"), a
// property "shard" of every testsuite; empty for the whole list. A shard
// without files gives one empty testsuite, "shard K/N", that names it.
std::string JUnitXml(const std::vector<RunRecord>& Runs, const std::string& Shard = {});

// Whether Start, the first bytes of a file, is the start of a document
// JUnitXml wrote (the declaration, then <testsuites name="portpolicy-sim"),
// so that an earlier JUnit file may be replaced and nothing else.
bool IsJUnitXml(std::string_view Start);

// The same document in pieces, so that it can be written one run at a time
// and no run's output need be held while the others are: Head (the XML
// declaration and the <testsuites> start tag with the totals of Runs, which
// need no run's output), then JUnitSuite of each run in order, then Tail.
// Their concatenation is JUnitXml(Runs).
struct JUnitFrame {
  std::string Head, Tail;
};
JUnitFrame JUnitFrameOf(const std::vector<RunRecord>& Runs, const std::string& Shard = {});
std::string JUnitSuite(const RunRecord& R, const std::string& Shard = {});

}  // namespace simtool
