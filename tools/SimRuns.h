// SPDX-License-Identifier: Apache-2.0
// Several scenario files in one portpolicy-sim invocation: each file runs in
// a child process of its own, on a fresh simulated firmware and hardware, so
// that a run the simulator has to stop (it ends its process: an access no
// model answers, a faulting image) or a fault of the tool itself ends that
// run only. What the run printed and what it found come back to the parent,
// which prints the runs in order with a summary and writes the JUnit file
// and the report of all of them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"

namespace simtool {

// The exit statuses of portpolicy-sim, as its --help lists them.
inline constexpr int ExitMet = 0;          // the run completed; every expectation held
inline constexpr int ExitNotMet = 1;       // an expectation or a failed call did not hold
inline constexpr int ExitUsage = 2;        // bad command line, an output file that cannot be written
inline constexpr int ExitBadScenario = 3;  // a scenario file unreadable or invalid
inline constexpr int ExitBadImage = 4;     // --image: the image cannot be found or loaded
inline constexpr int ExitRunStopped = 5;   // the run was stopped: a fault, a bound, an access no model answers
inline constexpr int ExitInternal = 70;    // a fault of portpolicy-sim itself

// A warning of a run as it crosses to the parent and into the JUnit file:
// its kind ("missing-pad", "image-rule": sim::WarningKindName) and its text.
struct RunWarning {
  std::string Kind;
  std::string Message;
};

enum class Outcome { Met, NotMet, NoExpectations, Invalid, ImageError, Stopped, Internal };

// One scenario file's run as the summary, the JSON, the JUnit file and the
// report need it.
struct RunRecord {
  // Filled by the run.
  bool HasScenario = false;  // false: the file gave no scenario (invalid, no image)
  std::string Scenario;      // the scenario's name
  std::string Error;         // why there was no run: the scenario error, the image error
  // --check: every error of an invalid scenario file (Error is the first's
  // text), and how many more the reader left out.
  std::vector<sim::ScenarioError> AllErrors;
  size_t MoreErrors = 0;
  std::vector<sim::ExpectationCheck> Checks;
  std::vector<std::string> Faults;  // what else failed the run: entry status, pool faults, unreached fail_calls
  // What the run went on despite: the board's warnings (sim/scenario/Warnings.h)
  // and the loader rules a lenient image breaks.
  std::vector<RunWarning> Warnings;
  std::string Section;              // the run's section of the HTML report, when one is asked for
  bool HasSection = false;          // a section was made (Section may wait in a RunSpool meanwhile)
  std::vector<std::string> Inputs;  // the other files it read (board file, Setup dump), which no output may replace
  // Which driver ran: "built-in" (the driver built into the program) or
  // "image", with the image's path as given and the SHA-256 of its file
  // (empty when it could not be read again); empty before the driver is
  // known.
  std::string DriverKind;
  std::string DriverPath;
  std::string DriverSha256;

  // Filled by RunIsolated.
  std::string File;  // as given; empty for the built-in default
  int Status = 0;    // the run's exit status
  int Signal = 0;    // the signal that ended the run's process, 0 for none
  std::string Out;   // what it printed on standard output
  std::string Err;   // and on standard error
  double Seconds = 0;
};

// How a run's child process is bounded and where its output goes.
struct Isolation {
  // The child's own bounds (sim/RunBounds.h) stop it; should it not stop
  // (a wait its timer cannot end), the parent ends it (SIGKILL) once
  // 2 * Seconds + 10 s have passed; 0: never.
  unsigned Seconds = 0;
  // The child's address space (RLIMIT_AS), in bytes; 0: no limit. Not set
  // under AddressSanitizer, whose shadow memory takes terabytes of it.
  uint64_t MemoryBytes = 0;
  // The child writes to this process's standard output (Out stays empty)
  // instead of a captured copy.
  bool PassOutput = false;
  // What the child writes on standard error is copied to this process's as
  // it comes (and kept in Err), not only captured.
  bool RelayErrors = false;
};

// The default address-space limit of a run: 1 GiB. A run of the driver
// takes tens of MiB; the simulated pool holds at most 64 MiB.
inline constexpr uint64_t DefaultMemoryLimitBytes = uint64_t(1) << 30;

// Runs Body(&Record) in a child process whose standard output and error are
// captured (or passed on, as How says), Body's result being the run's exit
// status. A child that ends otherwise (the simulator stops the run, the tool
// faults) leaves a record with that status and the last line it wrote as
// Error. In the child: it ends when this process ends (PR_SET_PDEATHSIG);
// running out of memory (operator new failing, std::bad_alloc) ends it with
// ExitRunStopped and "run bound: out of memory ...". A termination signal
// that reaches this process ends the child first (tools/Termination.h).
RunRecord RunIsolated(const std::string& File, const std::function<int(RunRecord*)>& Body, const Isolation& How = {});

// Several runs at once, each started as RunIsolated starts one: a child
// process of its own with its own bounds (so N runs in flight may take N
// times the memory limit). The caller says how many are in flight; Next
// waits for whichever ends first. A termination signal that reaches this
// process ends every run in flight first (tools/Termination.h). Runs that
// are still in flight when the pool goes away are killed and waited for.
class RunPool {
 public:
  // The most runs in flight at once (the termination handler keeps their
  // process ids in a fixed table).
  static constexpr size_t MaxRunning = 256;

  RunPool() = default;
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;
  ~RunPool();

  // Starts Body(&Record) as run Index, in a child process as RunIsolated
  // says. A run that cannot be started (no file for its output, fork
  // failing, MaxRunning in flight) ends at once with ExitInternal and why.
  void Start(size_t Index, const std::string& File, const std::function<int(RunRecord*)>& Body,
             const Isolation& How = {});
  // Jobs, or fewer when the descriptors this process may open cannot hold
  // that many runs in flight (each takes 6 while it starts, 5 after): the
  // limit (RLIMIT_NOFILE) is first raised as far as it may be, towards its
  // hard limit. At least 1.
  static size_t Fit(size_t Jobs);
  // The runs started and not yet handed back by Next.
  size_t Pending() const;
  // Waits for a run to end and returns its record, its Index in *Index;
  // Pending() must be above 0.
  RunRecord Next(size_t* Index);

 private:
  struct Child;
  void Finish(Child* C);
  std::vector<Child*> Running_;
  std::vector<std::pair<size_t, RunRecord>> Ended_;  // ended, not yet handed back
};

// The number of runs in flight at once by default: the processors this
// process may run on (its CPU affinity), at least 1, at most
// RunPool::MaxRunning.
size_t DefaultJobs();

// Inside Body: hands the record so far to the parent, so that a run stopped
// later still names its scenario. Does nothing outside RunIsolated.
void RecordSoFar(const RunRecord& Record);

Outcome OutcomeOf(const RunRecord& R);
// "met", "not met (1 of 3 expectations)", "no expectations",
// "invalid: FILE:3:14: key: unknown key", "image error: ...", "stopped: ...",
// "internal error: ..."; raw text (escape it for the terminal).
std::string ResultText(const RunRecord& R);
// The word of each outcome, as the JSON and the report's classes name it:
// "met", "not met", "no expectations", "invalid", "image error", "stopped",
// "internal error".
const char* OutcomeName(Outcome O);

// Text a run wrote on its standard error, for the parent's: each line
// escaped for people (the run escapes what it writes; this holds for
// whatever else reached the stream), the line feeds between them kept.
std::string EscapedLines(const std::string& Text);

// The exit status of several runs: the most serious of theirs, in the order
// 70, 5, 4, 3, 1, 0.
int CombinedStatus(const std::vector<RunRecord>& Runs);

// The closing lines of a text output of several runs: one per run ("  FILE
// [SCENARIO]: RESULT", escaped for the terminal), then the total.
std::vector<std::string> SummaryLines(const std::vector<RunRecord>& Runs);

// What the runs of one invocation printed (Out, Err) and rendered (Section),
// kept in an unlinked temporary file (tmpfile(3)) from the end of each run
// until the JUnit file and the report are written, one run at a time: the
// tool then holds the output of one run, however many files run. Without a
// temporary file they stay in memory.
class RunSpool {
 public:
  RunSpool() = default;
  RunSpool(const RunSpool&) = delete;
  RunSpool& operator=(const RunSpool&) = delete;
  ~RunSpool();
  // Moves R's Out, Err and Section into the spool as run Index (counted
  // from 0, in order), leaving them empty; they stay when they cannot be
  // written.
  void Keep(size_t Index, RunRecord* R);
  // Puts what Keep took of run Index back into *R; false (errno set) when
  // the spool cannot be read.
  bool Restore(size_t Index, RunRecord* R) const;

 private:
  struct Piece {
    off_t Offset = 0;
    size_t Out = 0, Err = 0, Section = 0;
    bool Kept = false;
  };
  std::FILE* File_ = nullptr;
  bool Broken_ = false;  // no temporary file, or one that could not be written
  off_t End_ = 0;
  std::vector<Piece> Pieces_;
};

}  // namespace simtool
