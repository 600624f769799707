// SPDX-License-Identifier: Apache-2.0
// A run in a process of its own: whatever way the child ends (a status, an
// exception, a signal), the parent gets a record with the right status and
// a result line that says why, once.
#include "tools/SimRuns.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using simtool::RunRecord;

// Each body stands in for a run and is executed by RunIsolated in the child. The status and the
// result line are then taken from the record the parent receives.
TEST(SimRuns, EveryWayARunEndsGivesItsStatusAndOneResultLine) {
  const struct {
    const char* Name;
    // A plain function pointer, so the bodies cannot capture anything. The one that only throws
    // spells out its int return type, which would otherwise be deduced as void and not convert.
    int (*Body)(RunRecord*);
    int Status;
    std::string Result;
  } Cases[] = {
      {"met, no expectations",
       [](RunRecord* R) {
         R->HasScenario = true;
         return 0;
       },
       simtool::ExitMet, "no expectations"},
      {"invalid scenario",
       [](RunRecord*) {
         // The result line drops the "portpolicy-sim: " prefix of the message and puts "invalid: "
         // in its place.
         std::fprintf(stderr, "portpolicy-sim: s.toml:1:1: pch: expected a table\n");
         return simtool::ExitBadScenario;
       },
       simtool::ExitBadScenario, "invalid: s.toml:1:1: pch: expected a table"},
      {"exception in the run", [](RunRecord*) -> int { throw std::runtime_error("the model lost its state"); },
       simtool::ExitInternal, "internal error: the model lost its state"},
      {"internal status written by the tool",
       [](RunRecord*) {
         // The message already says "internal error: ", and the result must not say it a second
         // time.
         std::fprintf(stderr, "portpolicy-sim: internal error: out of memory\n");
         return simtool::ExitInternal;
       },
       simtool::ExitInternal, "internal error: out of memory"},
      {"killed by a signal",
       [](RunRecord*) {
         // The signal's default action ends the child here, so the 0 below is never returned.
         // Raised in the parent, it would end the test program itself.
         std::raise(SIGTERM);
         return 0;
       },
       simtool::ExitInternal, "internal error: the run ended by signal 15 (Terminated)"},
      {"stopped without a message", [](RunRecord*) { return simtool::ExitRunStopped; }, simtool::ExitRunStopped,
       "stopped: the run ended without a message"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const RunRecord R = simtool::RunIsolated("s.toml", C.Body);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(simtool::ResultText(R), C.Result);
    EXPECT_EQ(R.File, "s.toml");
  }
}

// The body changes the record in the child's memory, so its fields have to be carried back to the
// parent along with both streams. The body does not flush its output itself.
TEST(SimRuns, TheChildsOutputComesBackToTheParent) {
  const RunRecord R = simtool::RunIsolated("s.toml", [](RunRecord* Record) {
    Record->HasScenario = true;
    Record->Scenario = "desk";
    std::printf("trace:\n");
    std::fprintf(stderr, "portpolicy-sim: a note\n");
    return simtool::ExitNotMet;
  });
  EXPECT_EQ(R.Status, simtool::ExitNotMet);
  EXPECT_EQ(R.Out, "trace:\n");
  // The captured text keeps the tool's prefix, and the note does not turn up in the result line of
  // a run that is just not met.
  EXPECT_EQ(R.Err, "portpolicy-sim: a note\n");
  EXPECT_EQ(R.Scenario, "desk");
  EXPECT_EQ(simtool::ResultText(R), "not met");
}

// Runs in flight together: each run's output, messages, record and status
// reach its own index, whichever ends first (the first sleeps longest).
TEST(SimRuns, RunsAtOnceKeepTheirOwnOutputAndStatus) {
  simtool::RunPool Pool;
  constexpr size_t Count = 4;
  // The sleeps are 80, 60, 40 and 20 ms for indexes 0 to 3, so the runs tend to end in the reverse
  // of the order they were started.
  for (size_t i = 0; i < Count; ++i)
    Pool.Start(i, "s" + std::to_string(i) + ".toml", [i](RunRecord* Record) {
      ::usleep(useconds_t((Count - i) * 20000));
      Record->HasScenario = true;
      Record->Scenario = "run " + std::to_string(i);
      std::printf("out %zu\n", i);
      std::fprintf(stderr, "err %zu\n", i);
      return i % 2 == 0 ? simtool::ExitMet : simtool::ExitNotMet;
    });
  EXPECT_EQ(Pool.Pending(), Count);
  std::vector<bool> Seen(Count, false);
  for (size_t n = 0; n < Count; ++n) {
    // Starts out of range, so if Next left it unset the assertion below would stop the test before
    // Seen is indexed.
    size_t i = Count;
    const RunRecord R = Pool.Next(&i);
    ASSERT_LT(i, Count);
    SCOPED_TRACE("run " + std::to_string(i));
    // Four calls that give four different indexes below 4 mean that each run came back exactly
    // once.
    EXPECT_FALSE(Seen[i]);
    Seen[i] = true;
    EXPECT_EQ(R.File, "s" + std::to_string(i) + ".toml");
    EXPECT_EQ(R.Scenario, "run " + std::to_string(i));
    EXPECT_EQ(R.Out, "out " + std::to_string(i) + "\n");
    EXPECT_EQ(R.Err, "err " + std::to_string(i) + "\n");
    EXPECT_EQ(R.Status, i % 2 == 0 ? simtool::ExitMet : simtool::ExitNotMet);
  }
  EXPECT_EQ(Pool.Pending(), 0u);
}

}  // namespace
