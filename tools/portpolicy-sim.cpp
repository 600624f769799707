// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim: runs the driver in the simulated firmware against a
// scenario (a TOML file, or the built-in default scenario) and prints what it
// did: firmware calls, NVMe commands, sideband messages and register
// accesses in order, then the end state. A scenario's [expect] table is
// checked; any difference makes the exit status 1 (the statuses are listed
// in Usage). Several files run each in a process of its own (tools/SimRuns.h),
// up to -j at once, printed in the order given with a summary; --junit writes
// them as JUnit XML, and --shard runs one part of the file list.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/Entry.h"
#include "sim/InputFile.h"
#include "sim/RunBounds.h"
#include "sim/RunStop.h"
#include "sim/hardware/RegisterNames.h"
#include "sim/image/ImageRun.h"
#include "sim/scenario/Explain.h"
#include "sim/scenario/Report.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioKeys.h"
#include "sim/scenario/ScenarioToml.h"
#include "sim/scenario/Warnings.h"
#include "tools/Escape.h"
#include "tools/FileDigest.h"
#include "tools/JUnitXml.h"
#include "tools/OutputFile.h"
#include "tools/SimInputs.h"
#include "tools/SimRuns.h"
#include "tools/Termination.h"

namespace {

using namespace simtool;

void Usage(FILE* To) {
  std::fprintf(To,
               "usage: portpolicy-sim [--json] [--quiet] [--report FILE.html] [--junit FILE.xml] [--force]\n"
               "                      [--image [PATH]] [--image-rules strict|lenient] [--time-limit SECONDS]\n"
               "                      [--access-limit COUNT] [--call-limit COUNT] [--memory-limit MIB] [-j N]\n"
               "                      [--shard K/N] [--strict] [SCENARIO.toml | -]...\n"
               "       portpolicy-sim --check [--json] (SCENARIO.toml | -)...\n"
               "       portpolicy-sim --list-keys | --help | --version\n"
               "\n"
               "Runs the driver in the simulated firmware on the platform a scenario file\n"
               "describes and prints every firmware call, NVMe command, sideband message and\n"
               "register access in order, then the end state (feature values, pad levels,\n"
               "lock bits). Without a file it runs the built-in default scenario: a series-1\n"
               "PCH with one NVMe drive below the root port token 440 names, whose feature\n"
               "differs from Setup, and a TX-locked pad.\n"
               "\n"
               "Several files run each on a fresh firmware and hardware, in a process of\n"
               "its own (so that a run that is stopped or a file that is invalid ends only\n"
               "itself), up to -j at once; their output comes in the order given. Each\n"
               "run's output follows a header \"==> FILE <==\"; then \"summary:\", one line\n"
               "per file,\n"
               "\"  FILE [SCENARIO]: RESULT\", where RESULT is \"met\", \"not met (N of M\n"
               "expectations)\", \"not met: FAULT\", \"no expectations\", \"invalid: ERROR\",\n"
               "\"image error: ERROR\", \"stopped: WHY\" or \"internal error: WHY\", and the\n"
               "total: \"total: N files: N met, N not met, ...\".\n"
               "\n"
               "A file given as \"-\" is read from the standard input (once; at most 1 MiB,\n"
               "read whole before any run), shown as \"<stdin>\"; a board file it names is\n"
               "taken from the current folder.\n"
               "\n"
               "  --json    print the trace, end state and check results as JSON; with several\n"
               "            files one document {\"schema_version\": 1, \"runs\": [...],\n"
               "            \"total\": {...}} (docs/portpolicy-sim.md); a file that gives no\n"
               "            run prints its status, result and error as an object too\n"
               "  --quiet   leave out the trace and its key: print the scenario's name (its\n"
               "            description, its board file), the driver, the warnings, the\n"
               "            decision lines, the end state, the firmware rules line, the check\n"
               "            results and the verdict under --strict\n"
               "  --strict  any warning fails the run (status 1), its verdict \"verdict: not\n"
               "            met: N warnings under --strict\" and its summary line \"not met: N\n"
               "            warnings under --strict\"\n"
               "  --report FILE.html\n"
               "            also write the run as one self-contained HTML page: the board, the\n"
               "            decision lines, a sequence diagram of the arrival, the end state, the\n"
               "            expectations and the named register accesses; several files give one\n"
               "            page, a section per run below an overview table\n"
               "  --junit FILE.xml\n"
               "            also write the runs as JUnit XML, as CI systems read it: a\n"
               "            testsuite per file, a testcase per expectation (one named \"run\"\n"
               "            for a file without any, or for a run that failed otherwise), an\n"
               "            <error> for a file that gave no run\n"
               "  --force   replace an existing --report or --junit file that is no page or\n"
               "            JUnit file of portpolicy-sim (never a file the runs read)\n"
               "  --image [PATH]\n"
               "            run the driver image at PATH (PortPolicy.efi, or the firmware file\n"
               "            PortPolicy.ffs, checked and its PE32 section run) instead of the\n"
               "            driver built into this program, for each file; output and exit\n"
               "            status are the same, but that the image runs on a 128 KiB stack of\n"
               "            its own, whose peak the \"firmware rules\" line adds. Without PATH\n"
               "            (nothing follows, or an option or a .toml file does): the image\n"
               "            beside this program (build folder), else the installed one in\n"
               "            ../share/portpolicy/ from this program's folder\n"
               "  --image-rules strict|lenient\n"
               "            how --image treats an image that breaks a rule a firmware loader with\n"
               "            memory protection holds it to (subsystem boot service driver, machine\n"
               "            x64, 4 KiB section alignment, no section both writable and executable,\n"
               "            NX-compatible, entry point in code, DIR64 relocations inside the\n"
               "            image): strict (the default) refuses it, status 4, naming the rule;\n"
               "            lenient loads and runs it with a \"warning:\" line naming each rule\n"
               "            it breaks, except a machine other than x64, an entry point outside\n"
               "            the code or relocations that cannot be applied (still status 4)\n"
               "  --time-limit SECONDS\n"
               "            stop a run that takes longer, built-in driver or image (default 30;\n"
               "            0: no bound)\n"
               "  --access-limit COUNT\n"
               "            stop a run that makes more register accesses (default 5000000: 10\n"
               "            to 20 s of an image, under a second of the built-in driver; 0: no\n"
               "            bound)\n"
               "  --call-limit COUNT\n"
               "            stop a run that makes more firmware calls (default 1000000; 0: no\n"
               "            bound)\n"
               "  --memory-limit MIB\n"
               "            stop a run that needs more address space, \"out of memory\"\n"
               "            (default 1024, at least 16; 0: no bound)\n"
               "  --check   read and validate the scenario files (and their board files and\n"
               "            Setup dumps) without running them: a line per file, \"  FILE\n"
               "            [SCENARIO]: valid\" or \"  FILE: invalid: ERROR\", then \"total: N\n"
               "            files: N valid, N invalid\"; every error of a file on stderr as\n"
               "            FILE:LINE:COLUMN: KEY: MESSAGE, in file order, the first on the\n"
               "            file's line and the others below it, at most 100 and then \"... and\n"
               "            N more\"; with --json one document {\"schema_version\": 1,\n"
               "            \"check\": [...], \"total\": {...}}, each file's \"errors\" listed.\n"
               "            Status 0 when every file is valid, 3 when one is not; the\n"
               "            board's warnings below the file's line (\"    warning: ...\") and\n"
               "            on stderr, and with --strict a file with a warning is invalid;\n"
               "            --junit and --report are refused\n"
               "  -j N, --jobs N\n"
               "            run up to N files at once (default: the processors this process\n"
               "            may use; 1 to 256); output, summary, JSON, JUnit file and report\n"
               "            are those of -j 1, in the order given; each run has its own\n"
               "            bounds, so N runs may take N times the memory limit\n"
               "  --shard K/N\n"
               "            run only the K-th of N parts of the file list (1 <= K <= N): the\n"
               "            files at positions K, K+N, K+2N, ... counted from 1 in the order\n"
               "            given, so that the N parts run every file once; the summary, JSON\n"
               "            and JUnit file name the shard, and one without files passes with\n"
               "            0 tests\n"
               "  --list-keys\n"
               "            print every key a scenario file takes, with its type, range,\n"
               "            default and meaning (Markdown, as in docs/scenario-keys.md)\n"
               "  -h, --help\n"
               "            print this text\n"
               "  --version print the version\n"
               "\n"
               "A run's text starts with the scenario's name (its description, its board\n"
               "file), the driver that ran, \"driver: built-in driver (host build)\" or\n"
               "\"driver: image PATH, SHA-256 HEX\" (the image file's digest), a\n"
               "line per warning, \"warning: ...\", and a one-line key to the trace, \"key:\n"
               "call = firmware call ...; nvme = ...\"; then the trace, the decision lines,\n"
               "the end state, the firmware rules line and the check results.\n"
               "Warnings are what a board engineer must know that does not fail a run\n"
               "(docs/portpolicy-sim.md lists them): a pad token naming no pad of the PCH\n"
               "(missing-pad), a root-port token naming no root port of it\n"
               "(missing-root-port), a root port a token names with no controller\n"
               "directly below it (port-without-controller), a Setup variable shorter\n"
               "than the 2440 bytes the policy reads (short-setup) or longer than the\n"
               "driver's 2642-byte buffer (long-setup), a loader rule a lenient image\n"
               "breaks (image-rule). Each is also a line on stderr naming the scenario\n"
               "file, a {\"kind\", \"message\"} object of the JSON's \"warnings\" and a\n"
               "\"warning\" property in the JUnit file.\n"
               "Trace lines, one per entry, in order:\n"
               "  call  NAME(ARGUMENTS -> RESULT) = STATUS\n"
               "        a firmware service or protocol call of the driver: what it passed,\n"
               "        what the call handed back (a handle, a size) and its EFI_STATUS\n"
               "  nvme  COMMAND DRIVE opcode OP cdw10 X cdw11 Y -> dw0 V dw3 S (sct T sc C) = STATUS\n"
               "        an NVMe admin command as the drive took it, its completion (dw0, dw3\n"
               "        with status code type and status code, or \"no completion\") and what\n"
               "        PassThru returned to the driver\n"
               "  sbi   ROLE port P offset O opcode OP data D response R to REGISTER\n"
               "        a sideband message the P2SB completed (response 0: it was acted on),\n"
               "        and the register it addressed\n"
               "  mmio  R16|R32|W16|W32 ADDRESS VALUE [xN]   REGISTER\n"
               "        a register access: read or write, 16 or 32 bits, the physical\n"
               "        address, the value; xN: N identical reads in a row (a poll); then\n"
               "        what the register is (\"P2SB sideband status\", \"pad 8:0:5 DW0\")\n"
               "  --    NOTE\n"
               "        what the simulator did: an installation, a notification, the start\n"
               "Decision lines, per controller the driver took, in order: the port above\n"
               "it (bus:device.function) against the root ports of tokens 440 and 441 and\n"
               "the fixed port 0:06.0 (\"this controller's port\" or \"another port\", then\n"
               "\"one of the driver's ports\" or \"left alone\"); the Setup variable with\n"
               "FeatureSetting (byte 2439) and PadLevelSetting (byte 57); feature 0xD8 as\n"
               "read and the Set Features sent;\n"
               "pad tokens 442 and 443 and the pad and level they select; the pad's\n"
               "ownership, locks and DW0. \"\u2192 run ends\" marks where the driver stopped;\n"
               "\"(but the driver ...)\" marks a driver that did otherwise than the board\n"
               "calls for. Pads are written chipset:group:pad (8:0:5 is 0x08000005).\n"
               "Text from outside (scenario names, descriptions, file names, image\n"
               "symbols) is shown escaped in text output, messages, the summary and the\n"
               "report, so that nothing can forge a line or reorder one: \\n \\r \\t,\n"
               "\\xHH for other controls, DEL and bytes that are not UTF-8, \\u{HHHH} for\n"
               "C1 controls, bidirectional marks, embeddings, overrides and isolates,\n"
               "line and paragraph separators, invisible format characters and\n"
               "noncharacters (devpath-text --help lists them); the JSON carries the\n"
               "exact text, the JUnit XML too but for what XML 1.0 cannot hold.\n"
               "\n"
               "The scenario's [expect] table is checked after the run, and every\n"
               "[[fail_call]] must have been reached. A scenario may take its platform\n"
               "([pch], [tokens], [setup], [[pad]]) from a board file, board = \"PATH\"\n"
               "(relative to the scenario's folder), and override what it needs. A\n"
               "scenario or board file holds at most 1 MiB, a scenario at most 1024\n"
               "[[controller]] tables (the limits keep a run within 256 MiB of memory).\n"
               "\n"
               "Output files are written whole or not at all: into a temporary file beside\n"
               "the target, renamed over it once complete, so that a write that fails or a\n"
               "signal leaves the target as it was. Before the first run an output is\n"
               "refused that is, or resolves to (links followed), a file the runs read or\n"
               "may read: a scenario file, a board file or Setup dump a scenario names\n"
               "(whether or not it loads), the driver image in use or its map file, the\n"
               "other output. An existing file is replaced only when it is an earlier\n"
               "page or JUnit file of portpolicy-sim, or empty, or with --force. Devices\n"
               "and FIFOs (/dev/null, /dev/stdout) are written in place.\n"
               "\n"
               "Exit status:\n"
               "  0   the run completed and every expectation was met (--check: every file\n"
               "      is valid)\n"
               "  1   an expectation was not met, a [[fail_call]] was never reached, the\n"
               "      entry point returned an error, the pool saw a fault or a leak, or\n"
               "      (--strict) the run had a warning\n"
               "  2   bad usage, or an output file refused before the first run (one that\n"
               "      is or resolves to a file the runs read or may read, an existing file\n"
               "      that is no earlier output of its kind without --force, a path that\n"
               "      cannot be written), or the --report or --junit file cannot be\n"
               "      written after the runs (it is left as it was), or the standard\n"
               "      output is closed or cannot be written\n"
               "  3   the scenario file or its board file cannot be read or is invalid\n"
               "      (--check: one of the files)\n"
               "  4   the driver image cannot be found or loaded (--image)\n"
               "  5   the run was stopped: the image faulted (the signal, its offset and\n"
               "      nearest symbol are named) or ran out of its stack (\"stack overflow\"),\n"
               "      the run passed a bound (time, accesses, calls, memory: the bound and\n"
               "      where the driver was are named), or the driver or image made an\n"
               "      access no hardware model answers or a call the firmware cannot answer\n"
               "  70  an internal error of portpolicy-sim\n"
               "Several files end with the most serious status of their runs, in the\n"
               "order 70, 5, 4, 3, 1, 0; a bad command line ends everything before the\n"
               "first run.\n"
               "Messages go to stderr and name the file, line and key or the image offset.\n");
}

// A message on standard error: "portpolicy-sim: " and Text, escaped as a
// whole (it names files, options, controllers and keys from outside the
// program, which must not forge a line or reach the terminal raw).
void Message(const std::string& Text) {
  std::fprintf(stderr, "portpolicy-sim: %s\n", devpathtext::EscapeBytes(Text).c_str());
}

// The same with Text formatted as printf does.
__attribute__((format(printf, 1, 2))) void Say(const char* Format, ...) {
  std::va_list Arguments;
  va_start(Arguments, Format);
  std::va_list Again;
  va_copy(Again, Arguments);
  const int Size = std::vsnprintf(nullptr, 0, Format, Arguments);
  va_end(Arguments);
  std::string Text(Size > 0 ? size_t(Size) : 0, '\0');
  if (Size > 0) std::vsnprintf(Text.data(), Text.size() + 1, Format, Again);
  va_end(Again);
  Message(Text);
}

// A warning of the board or of the image, kept in the run's record and
// said on stderr under the name of the scenario file (Where).
void NoteWarning(const std::string& Where, const sim::Warning& W, RunRecord* Record) {
  Record->Warnings.push_back({sim::WarningKindName(W.Kind), sim::WarningText(W)});
  Message(Where + ": warning: " + Record->Warnings.back().Message);
}

// Why --strict fails a run, or a file under --check, that has Count warnings.
std::string StrictFailure(size_t Count) {
  return std::to_string(Count) + (Count == 1 ? " warning" : " warnings") + " under --strict";
}

// Scenario names may come from file names, which need not be UTF-8; JSON
// text must be, so such bytes are written as U+FFFD.
std::string JsonText(const nlohmann::json& J) {
  return J.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JsonText of J as it stands inside a document, each of its lines after the
// first indented by Indent.
std::string IndentedJson(const nlohmann::json& J, const char* Indent) {
  std::string Text = JsonText(J);
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    Out += C;
    if (C == '\n') Out += Indent;
  }
  return Out;
}

// Where --image without a path looks for the driver image, in order: beside
// this program (a build folder's bin/), then where an install puts it
// relative to the program's folder (bin/../share/portpolicy/).
std::vector<std::filesystem::path> DefaultImageCandidates() {
  std::error_code Error;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return {};
  const std::filesystem::path Dir = Self.parent_path();
  return {Dir / "PortPolicy.efi", (Dir / PORTPOLICY_IMAGE_FROM_BINDIR / "PortPolicy.efi").lexically_normal()};
}

// The first default image that exists; empty (and the places looked at in
// *Looked) when there is none.
std::string FindDefaultImage(std::string* Looked) {
  for (const std::filesystem::path& P : DefaultImageCandidates()) {
    std::error_code Error;
    if (std::filesystem::is_regular_file(P, Error)) return P.string();
    *Looked += (Looked->empty() ? "" : ", ") + P.string();
  }
  return {};
}

bool EndsWith(const std::string& S, const std::string& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// A pad's DW0 field by field.
nlohmann::json Dw0Json(uint32_t Dw0) {
  const sim::Dw0Fields F = sim::DecodeDw0(Dw0);
  return {{"pad_mode", F.PadMode},
          {"rx_buffer_disabled", F.RxDisabled},
          {"tx_buffer_disabled", F.TxDisabled},
          {"rx_state", F.RxState},
          {"tx_state", F.TxState},
          {"reset", sim::PadResetName(F.Reset)}};
}

// What the run used of the firmware's budgets, as the "firmware rules"
// line tells it.
nlohmann::json FirmwareRulesJson(const sim::FirmwareRulesUse& Use) {
  nlohmann::json Highest = nlohmann::json::object();
  for (const auto& [Service, Tpl] : Use.HighestTpl) Highest[Service] = sim::TplName(Tpl);
  return {{"rules_checked", Use.RulesChecked},
          {"highest_tpl", Highest},
          {"pool_peak_bytes", Use.PoolPeakBytes},
          {"pool_left_bytes", Use.PoolLeftBytes},
          // Measured in image runs only: null when the built-in driver ran.
          {"stack_peak_bytes", Use.StackPeakBytes ? nlohmann::json(*Use.StackPeakBytes) : nlohmann::json()},
          {"stack_budget_bytes", sim::StackBudgetBytes}};
}

nlohmann::json EndStateJson(const sim::ScenarioResult& R) {
  nlohmann::json J;
  J["drives"] = nlohmann::json::array();
  for (const sim::DriveResult& D : R.Drives) {
    nlohmann::json Commands = nlohmann::json::array();
    for (const sim::NvmeCommandRecord& C : D.Commands)
      Commands.push_back({{"opcode", sim::NvmeOpcodeName(C.Opcode)},
                          {"cdw10", sim::Hex(C.Cdw10, 8)},
                          {"cdw11", sim::Hex(C.Cdw11, 8)},
                          {"completed", C.Completed},
                          {"dw0", sim::Hex(C.Dw0, 8)},
                          {"dw3", sim::Hex(C.Dw3, 8)},
                          {"status", sim::StatusName(C.Status)}});
    J["drives"].push_back({{"controller", D.Controller},
                           {"current", sim::Hex(D.Current, 8)},
                           {"saved", sim::Hex(D.Saved, 8)},
                           {"commands", Commands}});
  }
  J["pads"] = nlohmann::json::array();
  for (const sim::PadResult& P : R.Pads)
    J["pads"].push_back({{"id", sim::PadName(P.Pad)},
                         {"packed_id", sim::Hex(P.Pad, 8)},
                         {"chipset", (P.Pad >> 24) & 0xF},
                         {"group", (P.Pad >> 16) & 0x1F},
                         {"pad", P.Pad & 0x1FF},
                         {"level", P.State.Dw0 & 1},
                         {"dw0", sim::Hex(P.State.Dw0, 8)},
                         {"dw0_fields", Dw0Json(P.State.Dw0)},
                         {"tx_lock", P.State.TxLock},
                         {"config_lock", P.State.ConfigLock}});
  J["sideband_messages"] = R.Messages.size();
  return J;
}

// A whole decimal number up to Max, for the value of Option.
bool ReadCount(const char* Option, const char* Text, uint64_t Max, uint64_t* Value) {
  const char* End = Text + std::strlen(Text);
  const auto [Stop, Error] = std::from_chars(Text, End, *Value);
  if (Text == End || Error != std::errc() || Stop != End || *Value > Max) {
    Say("%s takes a whole number from 0 to %llu, not '%s'", Option, (unsigned long long)Max, Text);
    return false;
  }
  return true;
}

// Writes what Produce makes to the output of Option as Plan resolved it,
// whole or not at all (tools/OutputFile.h); false, with a message naming Option and the
// path, when that fails.
bool WriteOutputFile(const char* Option, const toolio::OutputPlan& Plan, const toolio::OutputProducer& Produce) {
  std::string Why;
  if (toolio::WriteOutput(Plan, Produce, &Why)) return true;
  Say("%s: cannot write '%s': %s", Option, Plan.Given.c_str(), Why.c_str());
  return false;
}

// The input file among Inputs that the output of Option would replace, or
// nullptr; with a message naming Option.
const std::string* WritesOverInput(const char* Option, const toolio::OutputPlan& Plan,
                                   const std::vector<std::string>& Inputs);

// The name a scenario read from the standard input ("-") goes by.
constexpr const char* StandardInputName = "<stdin>";

struct Options {
  bool Json = false;
  bool Quiet = false;
  bool Check = false;   // validate the files, run none
  bool Strict = false;  // any warning fails the run
  bool UseImage = false;
  std::string ImagePath;  // empty with UseImage: the default image
  sim::ImageRules ImageRules = sim::ImageRules::Strict;
  bool ImageRulesGiven = false;
  sim::RunLimits Limits = sim::DefaultRunLimits;
  uint64_t MemoryMiB = DefaultMemoryLimitBytes >> 20;  // 0: no limit
  std::string ReportPath;
  std::string JunitPath;
  bool Force = false;  // replace an existing file that is no earlier output of its kind
  // Where they land, resolved before the first run.
  std::optional<toolio::OutputPlan> ReportPlan;
  std::optional<toolio::OutputPlan> JunitPlan;
  std::vector<std::string> Files;  // none: the built-in default scenario
  // The index in Files of "-", the standard input, whose text is read
  // before anything else; none when not given.
  std::optional<size_t> StandardInput;
  size_t Jobs = 1;  // runs at once (-j)
  // --shard K/N: the files of the list (as given) at the positions i, counted
  // from 0, with i mod N = K - 1; Files holds those alone.
  struct ShardPart {
    size_t Part = 0, Parts = 0;  // K and N; 0: the whole list
    size_t Listed = 0;           // the files given
  } Shard;
  // A scenario file that is no regular file (a pipe, <(...)) can be read
  // once only: the parent reads it before the runs, to know what it names,
  // and hands the text (or why it could not be read) to its run.
  struct Text {
    bool Read = false;
    std::optional<std::string> Bytes;
    std::string Why;
  };
  std::vector<Text> Texts;  // by the index of Files
};

// The run's bounds as the report shows them: "bounds: 30 s, 5000000
// register accesses, 1000000 firmware calls, 1024 MiB of memory".
std::string LimitsText(const Options& O) {
  auto Bound = [](uint64_t Value, const char* Unit, const char* None) {
    return Value == 0 ? std::string(None) : std::to_string(Value) + Unit;
  };
  return "bounds: " + Bound(O.Limits.Seconds, " s", "no time bound") + ", " +
         Bound(O.Limits.Accesses, " register accesses", "no access bound") + ", " +
         Bound(O.Limits.Calls, " firmware calls", "no call bound") + ", " +
         Bound(O.MemoryMiB, " MiB of memory", "no memory bound");
}

// "2/3" for --shard 2/3; empty without --shard.
std::string ShardName(const Options& O) {
  return O.Shard.Parts == 0 ? std::string() : std::to_string(O.Shard.Part) + "/" + std::to_string(O.Shard.Parts);
}

// How each run's process is bounded.
Isolation IsolationOf(const Options& O) {
  Isolation How;
  How.Seconds = O.Limits.Seconds;
  How.MemoryBytes = O.MemoryMiB << 20;
  return How;
}

// A line of text output: what a scenario file brought (names, the
// description) may hold control characters, which must not start lines of
// their own or reach the terminal.
void PrintLine(const char* Indent, const std::string& Text) {
  std::printf("%s%s\n", Indent, devpathtext::EscapeBytes(Text).c_str());
}

// Which driver ran, as the text output's "driver:" line and the report
// say it: "built-in driver (host build)", or "image PATH, SHA-256 HEX".
std::string DriverText(const RunRecord& R) {
  if (R.DriverKind != "image") return "built-in driver (host build)";
  return "image " + R.DriverPath + ", SHA-256 " + (R.DriverSha256.empty() ? std::string("unknown") : R.DriverSha256);
}

// The same as JSON: {"kind": "built-in"}, or {"kind": "image", "path",
// "sha256"} (null when the file could not be read again).
nlohmann::json DriverJson(const RunRecord& R) {
  if (R.DriverKind != "image") return {{"kind", "built-in"}};
  return {{"kind", "image"},
          {"path", R.DriverPath},
          {"sha256", R.DriverSha256.empty() ? nlohmann::json() : nlohmann::json(R.DriverSha256)}};
}

// The scenario file File, number Index of the command line: from the text
// read before the runs (the standard input, a pipe), else from the file.
// With All, every error of the file goes there too.
std::optional<sim::Scenario> LoadGiven(const Options& O, const std::string& File, size_t Index,
                                       sim::ScenarioError* Error, sim::ScenarioErrors* All = nullptr) {
  const Options::Text* Read = Index < O.Texts.size() && O.Texts[Index].Read ? &O.Texts[Index] : nullptr;
  if (Read == nullptr) return sim::LoadScenarioFile(File, Error, All);
  if (Read->Bytes) return sim::LoadScenarioText(*Read->Bytes, File, Error, All);
  *Error = sim::ScenarioError{File, 0, 0, "", Read->Why};
  if (All != nullptr) *All = sim::ScenarioErrors{{*Error}, 0};
  return std::nullopt;
}

// "... and 50 more": the errors of a file past the MaxScenarioErrors shown.
std::string MoreErrorsText(size_t More) { return "... and " + std::to_string(More) + " more"; }

// An error of --check's JSON: its place (line and column 0: none), key,
// message and the text the stderr line gives.
nlohmann::json ErrorJson(const sim::ScenarioError& E) {
  return {{"file", E.File}, {"line", E.Line},       {"column", E.Column},
          {"key", E.Key},   {"message", E.Message}, {"text", E.Text()}};
}

// --check: each file read as a run reads it (in a process of its own, under
// the run's bounds), nothing run and nothing written but standard output and
// error: a line per file and the total, or with --json one document. Every
// file is read, whatever the ones before it gave; each invalid one names
// every error it has (sim::ScenarioErrors: at most MaxScenarioErrors, then
// "... and N more") on standard error (FILE:LINE:COLUMN: KEY: MESSAGE).
int CheckFiles(const Options& O) {
  std::vector<RunRecord> Checks;
  Checks.reserve(O.Files.size());
  size_t Valid = 0;
  for (size_t i = 0; i < O.Files.size(); ++i) {
    Checks.push_back(RunIsolated(
        O.Files[i],
        [&](RunRecord* Record) {
          const sim::RunBounds Bounds(O.Limits);
          sim::ScenarioError Error;
          sim::ScenarioErrors All;
          const std::optional<sim::Scenario> Loaded = LoadGiven(O, O.Files[i], i, &Error, &All);
          if (!Loaded) {
            for (const sim::ScenarioError& E : All.List) Message(E.Text());
            if (All.More != 0) Message(O.Files[i] + ": " + MoreErrorsText(All.More));
            Record->Error = Error.Text();
            Record->AllErrors = std::move(All.List);
            Record->MoreErrors = All.More;
            return ExitBadScenario;
          }
          Record->HasScenario = true;
          Record->Scenario = Loaded->Name;
          // The board's warnings, as a run gives them; under --strict a
          // file with any is not valid.
          for (const sim::Warning& W : sim::BoardWarnings(*Loaded)) NoteWarning(O.Files[i], W, Record);
          if (O.Strict && !Record->Warnings.empty()) {
            Record->Error = StrictFailure(Record->Warnings.size());
            Message(O.Files[i] + ": invalid: " + Record->Error);
            return ExitBadScenario;
          }
          return ExitMet;
        },
        IsolationOf(O)));
    const RunRecord& R = Checks.back();
    Valid += R.Status == ExitMet;
    const std::string Err = EscapedLines(R.Err);
    std::fwrite(Err.data(), 1, Err.size(), stderr);
    std::fflush(stderr);
  }
  const int Status = CombinedStatus(Checks);
  if (O.Json) {
    nlohmann::json Out = {{"schema_version", 1}};
    Out["check"] = nlohmann::json::array();
    for (const RunRecord& R : Checks) {
      nlohmann::json File = {{"file", R.File}, {"valid", R.Status == ExitMet}, {"status", R.Status}};
      if (R.HasScenario) File["scenario"] = R.Scenario;
      if (R.Status != ExitMet) File["error"] = R.Error;
      // Every error: those of the scenario reader, or the one that made the
      // file invalid otherwise (--strict, a run stopped), with no place.
      File["errors"] = nlohmann::json::array();
      for (const sim::ScenarioError& E : R.AllErrors) File["errors"].push_back(ErrorJson(E));
      if (R.AllErrors.empty() && R.Status != ExitMet) File["errors"].push_back(ErrorJson({R.File, 0, 0, "", R.Error}));
      if (R.MoreErrors != 0) File["more_errors"] = R.MoreErrors;
      File["warnings"] = nlohmann::json::array();
      for (const RunWarning& W : R.Warnings) File["warnings"].push_back({{"kind", W.Kind}, {"message", W.Message}});
      Out["check"].push_back(File);
    }
    Out["total"] = {{"files", Checks.size()}, {"valid", Valid}, {"invalid", Checks.size() - Valid}, {"status", Status}};
    if (O.Shard.Parts != 0)
      Out["shard"] = {{"part", O.Shard.Part}, {"parts", O.Shard.Parts}, {"files_given", O.Shard.Listed}};
    std::printf("%s\n", JsonText(Out).c_str());
    return Status;
  }
  for (const RunRecord& R : Checks) {
    std::string Line = "  " + devpathtext::EscapeBytes(R.File);
    if (R.HasScenario) Line += " [" + devpathtext::EscapeBytes(R.Scenario) + "]";
    Line += R.Status == ExitMet ? std::string(": valid") : ": " + devpathtext::EscapeBytes(ResultText(R));
    std::printf("%s\n", Line.c_str());
    // The first error is on the file's line; the others below it.
    for (size_t E = 1; E < R.AllErrors.size(); ++E) PrintLine("    ", R.AllErrors[E].Text());
    if (R.MoreErrors != 0) PrintLine("    ", MoreErrorsText(R.MoreErrors));
    for (const RunWarning& W : R.Warnings) PrintLine("    warning: ", W.Message);
  }
  std::printf("total: %zu %s: %zu valid, %zu invalid\n", Checks.size(), Checks.size() == 1 ? "file" : "files", Valid,
              Checks.size() - Valid);
  if (O.Shard.Parts != 0)
    std::printf("shard %zu/%zu: %zu of %zu files%s\n", O.Shard.Part, O.Shard.Parts, Checks.size(), O.Shard.Listed,
                Checks.empty() ? ", nothing to check" : "");
  return Status;
}

// One run: File (empty: the built-in default) loaded and run, its output
// printed, its results in *Record. With a report asked for, Together says
// where it goes: false, the page of this one run is written to
// O.ReportPath; true, the run's section (number Index of the page) goes to
// Record->Section for a page of several runs.
int RunOne(const Options& O, const std::string& File, size_t Index, bool Together, RunRecord* Record) {
  // Everything up to the run's end is bounded: reading the files, loading
  // the image, the run itself (the output after it is as large as the run).
  std::optional<sim::RunBounds> Bounds(O.Limits);
  sim::Scenario S;
  if (File.empty()) {
    S = sim::DefaultScenario();
  } else {
    sim::ScenarioError Error;
    std::optional<sim::Scenario> Loaded = LoadGiven(O, File, Index, &Error);
    if (!Loaded) {
      Message(Error.Text());
      Record->Error = Error.Text();
      return ExitBadScenario;
    }
    S = std::move(*Loaded);
  }
  Record->HasScenario = true;
  Record->Scenario = S.Name;
  for (const std::string* Input : {&S.BoardFile, &S.Setup.Dump})
    if (!Input->empty()) Record->Inputs.push_back(*Input);
  RecordSoFar(*Record);
  const std::string Where = File.empty() ? "default" : File;
  std::vector<sim::Warning> Warnings = sim::BoardWarnings(S);

  // With --image the loaded PE image runs, its register accesses trapped and
  // served by the same hardware models.
  std::unique_ptr<sim::ImageSession> Image;
  std::string ImagePath = O.ImagePath;
  if (O.UseImage && ImagePath.empty()) {
    std::string Looked;
    ImagePath = FindDefaultImage(&Looked);
    if (ImagePath.empty()) {
      Record->Error = Looked.empty() ? "--image: this program's own path cannot be read (/proc/self/exe), so no "
                                       "default image; give its path"
                                     : "--image: no driver image found (looked for " + Looked + "); give its path";
      Message(Record->Error);
      return ExitBadImage;
    }
  }
  if (O.UseImage) {
    try {
      Image = std::make_unique<sim::ImageSession>(ImagePath, O.ImageRules);
    } catch (const sim::ImageError& E) {
      Message(E.what());
      Record->Error = E.what();
      return ExitBadImage;
    }
    // Under lenient rules, each loader rule the image breaks is a warning.
    for (const std::string& Rule : Image->Image().RuleWarnings())
      Warnings.push_back({sim::WarningKind::ImageRule, 0, 0, {}, Rule});
  }
  // Each warning on stderr before the run, naming the scenario file, and
  // in the run's output below.
  for (const sim::Warning& W : Warnings) NoteWarning(Where, W, Record);
  if (Image) {
    Record->DriverKind = "image";
    Record->DriverPath = ImagePath;
    std::string Why;
    Record->DriverSha256 = FileSha256(ImagePath, &Why).value_or(std::string());
    if (Record->DriverSha256.empty()) Say("%s: its SHA-256: %s", ImagePath.c_str(), Why.c_str());
  } else {
    Record->DriverKind = "built-in";
  }
  RecordSoFar(*Record);
  const sim::ScenarioResult R = sim::RunScenario(S, Image ? Image->Entry() : &PortPolicyEntry);
  // The run is over: its bounds and the trap end with it.
  Image.reset();
  Bounds.reset();
  const std::vector<std::string> Differences = sim::CheckExpectations(S, R);
  const std::vector<std::string> Summary = sim::SummariseEndState(R);
  const std::vector<sim::Decision> Decisions = sim::ExplainRun(S, R);
  Record->Checks = sim::EvaluateExpectations(S, R);
  if (R.EntryStatus != EFI_SUCCESS)
    Record->Faults.push_back("the entry point returned " + sim::StatusName(R.EntryStatus));
  Record->Faults.insert(Record->Faults.end(), R.PoolProblems.begin(), R.PoolProblems.end());
  Record->Faults.insert(Record->Faults.end(), R.UnreachedFailures.begin(), R.UnreachedFailures.end());
  // Under --strict any warning fails the run, and says so.
  std::string StrictFault;
  if (O.Strict && !Warnings.empty()) {
    StrictFault = StrictFailure(Warnings.size());
    Record->Faults.push_back(StrictFault);
  }

  if (O.Json) {
    nlohmann::json Out;
    Out["schema_version"] = 1;
    Out["scenario"] = S.Name;
    Out["board"] = S.BoardFile.empty() ? nlohmann::json() : nlohmann::json(S.BoardFile);
    Out["setup_dump"] = S.Setup.Dump.empty() ? nlohmann::json() : nlohmann::json(S.Setup.Dump);
    Out["driver"] = DriverJson(*Record);
    Out["entry_status"] = sim::StatusName(R.EntryStatus);
    Out["decisions"] = nlohmann::json::array();
    for (const sim::Decision& D : Decisions) Out["decisions"].push_back(sim::DecisionJson(D));
    Out["end_state"] = EndStateJson(R);
    Out["expectations_checked"] = !S.Expect.Empty();
    Out["differences"] = Differences;
    Out["faults"] = R.PoolProblems;
    Out["firmware_rules"] = FirmwareRulesJson(R.Rules);
    Out["strict_failure"] = StrictFault.empty() ? nlohmann::json() : nlohmann::json(StrictFault);
    // The trace, by far the largest member (a tree of it took three times
    // the text), is written entry by entry after the others, in its place
    // among the members as the library orders them (by name): after
    // "setup_dump", before "unreached_failures", the last.
    std::string Members = JsonText(Out);
    Members.resize(Members.size() - 2);  // the object left open: without "\n}"
    std::fputs(Members.c_str(), stdout);
    if (!O.Quiet) {
      std::fputs(",\n  \"trace\": [", stdout);
      const char* Separator = "\n    ";
      for (const sim::TraceEntry& E : R.Trace.Entries()) {
        std::fputs(Separator, stdout);
        std::fputs(IndentedJson(sim::TraceEntryJson(E), "    ").c_str(), stdout);
        Separator = ",\n    ";
      }
      std::fputs(R.Trace.Entries().empty() ? "]" : "\n  ]", stdout);
    }
    nlohmann::json Listed = nlohmann::json::array();
    for (const sim::Warning& W : Warnings) Listed.push_back(sim::WarningJson(W));
    std::printf(",\n  \"unreached_failures\": %s,\n  \"warnings\": %s\n}\n",
                IndentedJson(R.UnreachedFailures, "  ").c_str(), IndentedJson(Listed, "  ").c_str());
  } else {
    PrintLine("scenario: ", S.Name);
    if (!S.Description.empty()) PrintLine("  ", S.Description);
    if (!S.BoardFile.empty()) PrintLine("  board file: ", S.BoardFile);
    PrintLine("driver: ", DriverText(*Record));
    for (const RunWarning& W : Record->Warnings) PrintLine("warning: ", W.Message);
    if (!O.Quiet) {
      std::printf("%s\n", sim::TraceKey().c_str());
      std::printf("\ntrace:\n");
      for (const sim::TraceEntry& E : R.Trace.Entries()) PrintLine("  ", sim::Trace::Render(E));
    }
    std::printf("\ndecisions:\n");
    for (const sim::Decision& D : Decisions) PrintLine("  ", D.Text);
    std::printf("\nend state:\n");
    for (const std::string& Line : Summary) PrintLine("  ", Line);
    std::printf("\n");
    PrintLine("", sim::FirmwareRulesLine(R.Rules));
    if (!S.Expect.Empty())
      std::printf("\nexpectations: %s\n", Differences.empty() ? "all met" : "NOT met (see stderr)");
    if (!StrictFault.empty()) PrintLine("\nverdict: not met: ", StrictFault);
  }

  bool Ok = true;
  if (!O.ReportPath.empty()) {
    sim::ReportRun Run;
    Run.File = File;
    Run.Driver = DriverText(*Record);
    Run.Limits = LimitsText(O);
    Run.Board = &S;
    Run.Result = &R;
    Run.Decisions = Decisions;
    Run.Differences = Differences;
    Run.Faults = R.PoolProblems;
    if (R.EntryStatus != EFI_SUCCESS)
      Run.Faults.push_back("the entry point returned " + sim::StatusName(R.EntryStatus));
    if (!StrictFault.empty()) Run.Faults.push_back(StrictFault);
    for (const RunWarning& W : Record->Warnings) Run.Warnings.push_back(W.Message);
    if (Together) {
      Record->Section = sim::RenderReportSection(Run, Index);
    } else if (WritesOverInput("--report", *O.ReportPlan, Record->Inputs) != nullptr ||
               !WriteOutputFile("--report", *O.ReportPlan, [&](const toolio::OutputSink& Put) {
                 return Put(sim::RenderHtmlReport({Run}, PORTPOLICY_VERSION));
               })) {
      return ExitUsage;
    }
  }
  if (R.EntryStatus != EFI_SUCCESS) {
    Say("the entry point returned %s", sim::StatusName(R.EntryStatus).c_str());
    Ok = false;
  }
  for (const std::string& P : R.PoolProblems) {
    Message(P);
    Ok = false;
  }
  for (const std::string& U : R.UnreachedFailures) {
    Message(Where + ": " + U);
    Ok = false;
  }
  for (const std::string& D : Differences) {
    Message(Where + ": expectation not met: " + D);
    Ok = false;
  }
  if (!StrictFault.empty()) {
    Message(Where + ": not met: " + StrictFault);
    Ok = false;
  }
  return Ok ? ExitMet : ExitNotMet;
}

// Writes Text to standard output with Indent after each line end.
void PutIndented(std::string_view Text, const char* Indent) {
  for (size_t End = Text.find('\n'); !Text.empty(); End = Text.find('\n')) {
    const size_t Line = End == std::string_view::npos ? Text.size() : End + 1;
    std::fwrite(Text.data(), 1, Line, stdout);
    if (End != std::string_view::npos) std::fputs(Indent, stdout);
    Text.remove_prefix(Line);
  }
}

// A run's object inside the document of several runs, written to standard
// output as the library would write it there (members ordered by name, each
// line after the first indented for its place in "runs"): the members of
// the document the run printed, Printed, but "schema_version", and those of
// Extra. Printed is checked, not built as a tree, which took three times its
// size: a member starts at a line of two spaces and a quote (deeper lines
// are indented further, and JSON text holds no raw line end). False, with
// nothing written, when Printed is no whole JSON object.
bool PrintRunObject(const std::string& Printed, const nlohmann::json& Extra) {
  constexpr std::string_view Open = "{\n", Close = "\n}\n";
  if (Printed.size() < Open.size() + Close.size() || !std::string_view(Printed).starts_with(Open) ||
      !std::string_view(Printed).ends_with(Close) || !nlohmann::json::accept(Printed))
    return false;
  std::vector<std::string> Own;  // Extra's members, as the library writes them
  Own.reserve(Extra.size());     // their texts stay where they are
  std::vector<std::pair<std::string, std::string_view>> Members;
  for (auto It = Extra.begin(); It != Extra.end(); ++It) {
    Own.push_back("  " + JsonText(It.key()) + ": " + IndentedJson(It.value(), "  "));
    Members.emplace_back(It.key(), Own.back());
  }
  std::string_view Body(Printed);
  Body = Body.substr(Open.size(), Body.size() - Open.size() - Close.size());
  while (!Body.empty()) {
    // This member runs to the next line that starts another.
    size_t Next = Body.find("\n  \"");
    std::string_view Member = Body.substr(0, Next);
    Body = Next == std::string_view::npos ? std::string_view() : Body.substr(Next + 1);
    if (Member.ends_with(',')) Member.remove_suffix(1);
    const size_t KeyEnd = Member.find('"', 3);
    if (!Member.starts_with("  \"") || KeyEnd == std::string_view::npos) return false;
    std::string Key(Member.substr(3, KeyEnd - 3));
    if (Key != "schema_version" && !Extra.contains(Key)) Members.emplace_back(std::move(Key), Member);
  }
  std::stable_sort(Members.begin(), Members.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::fputs("{\n    ", stdout);
  for (size_t i = 0; i < Members.size(); ++i) {
    if (i > 0) std::fputs(",\n    ", stdout);
    PutIndented(Members[i].second, "    ");
  }
  std::fputs("\n    }", stdout);
  return true;
}

// The verdict class of a run's row in the report's overview.
const char* Verdict(Outcome O) {
  switch (O) {
    case Outcome::Met: return "met";
    case Outcome::NotMet: return "unmet";
    case Outcome::NoExpectations: return "none";
    default: return "error";
  }
}

// The runs of several files (or of one with --junit), each in a process of
// its own: their output in order, each under a header naming its file when
// there are several, then a summary line per file and the total; the JUnit
// file and the report of all of them, written once the runs are over.
int RunSeveral(const Options& O) {
  const bool Several = O.Files.size() > 1 || O.Shard.Parts != 0;
  const std::vector<std::string> Files =
      O.Files.empty() && O.Shard.Parts == 0 ? std::vector<std::string>{std::string()} : O.Files;

  // The JSON of several runs is printed as they end, the runs' objects one
  // by one inside the document, so that memory stays that of one run.
  if (Several && O.Json) std::printf("{\n  \"schema_version\": 1,\n  \"runs\": [");
  std::vector<RunRecord> Runs(Files.size());
  RunSpool Spool;
  // What run i printed, in its place among the others.
  auto Emit = [&](size_t i, const RunRecord& R) {
    if (O.Json) {
      if (!Several) {
        std::fwrite(R.Out.data(), 1, R.Out.size(), stdout);
      } else {
        nlohmann::json Extra = {
            {"file", R.File}, {"status", R.Status}, {"result", OutcomeName(OutcomeOf(R))}, {"summary", ResultText(R)}};
        if (!R.Error.empty()) Extra["error"] = R.Error;
        std::printf("%s\n    ", i == 0 ? "" : ",");
        if (!PrintRunObject(R.Out, Extra)) {
          // No document: the run ended before it printed one.
          if (R.HasScenario) Extra["scenario"] = R.Scenario;
          std::fputs(IndentedJson(Extra, "    ").c_str(), stdout);
        }
      }
    } else {
      if (Several) std::printf("%s==> %s <==\n", i == 0 ? "" : "\n", devpathtext::EscapeBytes(R.File).c_str());
      std::fwrite(R.Out.data(), 1, R.Out.size(), stdout);
      if (Several && R.Out.empty()) PrintLine("", ResultText(R));
    }
    const std::string Err = EscapedLines(R.Err);
    std::fwrite(Err.data(), 1, Err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
  };
  // Only the JUnit file needs what a run printed once it is out, and only
  // the report its section; they wait in the spool, not in memory.
  auto Drop = [&](RunRecord* R) {
    if (!O.JunitPlan) {
      std::string().swap(R->Out);
      std::string().swap(R->Err);
    }
    if (!O.ReportPlan) std::string().swap(R->Section);
  };
  // Up to O.Jobs runs at once; each is printed in file order, as soon as
  // the runs before it are. One that ends before its turn waits in the
  // spool, whole.
  RunPool Pool;
  const size_t Jobs = RunPool::Fit(O.Jobs);
  std::vector<bool> Waiting(Files.size(), false);
  size_t Started = 0, Printed = 0;
  while (Printed < Files.size()) {
    for (; Started < Files.size() && Pool.Pending() < Jobs; ++Started)
      Pool.Start(
          Started, Files[Started], [&, i = Started](RunRecord* Record) { return RunOne(O, Files[i], i, true, Record); },
          IsolationOf(O));
    size_t i = 0;
    RunRecord Ended = Pool.Next(&i);
    Runs[i] = std::move(Ended);
    if (i != Printed) {
      Spool.Keep(i, &Runs[i]);
      Waiting[i] = true;
      continue;
    }
    Emit(i, Runs[i]);
    Drop(&Runs[i]);
    Spool.Keep(i, &Runs[i]);
    for (++Printed; Printed < Files.size() && Waiting[Printed]; ++Printed) {
      RunRecord Whole = Runs[Printed];
      if (!Spool.Restore(Printed, &Whole)) {
        Say("cannot read the output of '%s' back from its temporary file: %s",
            Files[Printed].empty() ? "default" : Files[Printed].c_str(), std::strerror(errno));
        Runs[Printed].Status = ExitInternal;
      }
      Emit(Printed, Whole);
      Drop(&Runs[Printed]);
    }
  }

  const int Status = Several ? CombinedStatus(Runs) : Runs.front().Status;
  if (Several) {
    if (O.Json) {
      // The outcomes' words as member names: "not met" counts in "not_met".
      auto Key = [](Outcome Each) {
        std::string Name = OutcomeName(Each);
        for (char& C : Name)
          if (C == ' ') C = '_';
        return Name;
      };
      nlohmann::json Total = {{"files", Runs.size()}, {"status", Status}};
      for (Outcome Each : {Outcome::Met, Outcome::NotMet, Outcome::NoExpectations, Outcome::Invalid,
                           Outcome::ImageError, Outcome::Stopped, Outcome::Internal})
        Total[Key(Each)] = 0;
      for (const RunRecord& R : Runs) Total[Key(OutcomeOf(R))] = Total[Key(OutcomeOf(R))].get<int>() + 1;
      std::printf("\n  ],\n");
      if (O.Shard.Parts != 0) {
        const nlohmann::json Shard = {
            {"part", O.Shard.Part}, {"parts", O.Shard.Parts}, {"files_given", O.Shard.Listed}};
        std::printf("  \"shard\": %s,\n", IndentedJson(Shard, "  ").c_str());
      }
      std::printf("  \"total\": %s\n}\n", IndentedJson(Total, "  ").c_str());
    } else {
      std::printf("%ssummary:\n", Runs.empty() ? "" : "\n");
      for (const std::string& Line : SummaryLines(Runs)) std::printf("%s\n", Line.c_str());
      if (O.Shard.Parts != 0)
        std::printf("shard %zu/%zu: %zu of %zu files%s\n", O.Shard.Part, O.Shard.Parts, Runs.size(), O.Shard.Listed,
                    Runs.empty() ? ", nothing to run" : "");
    }
    std::fflush(stdout);
  }

  std::vector<std::string> Inputs;
  for (const RunRecord& R : Runs) Inputs.insert(Inputs.end(), R.Inputs.begin(), R.Inputs.end());
  bool Written = true;
  // Both files are written a run at a time, each run's part taken back
  // from the spool.
  auto Restored = [&](size_t i, RunRecord* R) {
    *R = Runs[i];
    return Spool.Restore(i, R);
  };
  if (O.JunitPlan) {
    Written = WritesOverInput("--junit", *O.JunitPlan, Inputs) == nullptr &&
              WriteOutputFile("--junit", *O.JunitPlan, [&](const toolio::OutputSink& Put) {
                const JUnitFrame Frame = JUnitFrameOf(Runs, ShardName(O));
                if (!Put(Frame.Head)) return false;
                for (size_t i = 0; i < Runs.size(); ++i) {
                  RunRecord R;
                  if (!Restored(i, &R) || !Put(JUnitSuite(R, ShardName(O)))) return false;
                }
                return Put(Frame.Tail);
              });
  }
  if (O.ReportPlan) {
    std::vector<sim::ReportOverviewRow> Overview;
    size_t Sections = 0;
    for (size_t i = 0; i < Runs.size(); ++i) {
      const RunRecord& R = Runs[i];
      Sections += R.HasSection;
      if (Several)
        Overview.push_back({R.File, R.HasScenario ? R.Scenario : std::string(), ResultText(R), Verdict(OutcomeOf(R)),
                            R.HasSection ? sim::ReportSectionId(i) : std::string()});
    }
    Written = WritesOverInput("--report", *O.ReportPlan, Inputs) == nullptr &&
              WriteOutputFile("--report", *O.ReportPlan,
                              [&](const toolio::OutputSink& Put) {
                                if (!Put(sim::RenderReportPageHead(Overview, Sections, PORTPOLICY_VERSION)))
                                  return false;
                                for (size_t i = 0; i < Runs.size(); ++i) {
                                  RunRecord R;
                                  if (!Restored(i, &R) || !Put(R.Section)) return false;
                                }
                                return Put(sim::ReportPageTail());
                              }) &&
              Written;
  }
  return Written ? Status : ExitUsage;
}

const std::string* WritesOverInput(const char* Option, const toolio::OutputPlan& Plan,
                                   const std::vector<std::string>& Inputs) {
  for (const std::string& Input : Inputs)
    if (toolio::SameFile(Plan, Input)) {
      Say("%s '%s' would write over '%s', a file the runs read", Option, Plan.Given.c_str(), Input.c_str());
      return &Input;
    }
  return nullptr;
}

// The options that bound a run, each a whole number (0: no bound).
struct LimitOption {
  const char* Name;
  uint64_t Min;  // the least bound but 0
  uint64_t Max;
  void (*Set)(Options*, uint64_t);
};
constexpr LimitOption LimitOptions[] = {
    {"--time-limit", 1, 86400, [](Options* O, uint64_t V) { O->Limits.Seconds = unsigned(V); }},
    {"--access-limit", 1, UINT64_MAX, [](Options* O, uint64_t V) { O->Limits.Accesses = V; }},
    {"--call-limit", 1, UINT64_MAX, [](Options* O, uint64_t V) { O->Limits.Calls = V; }},
    // In MiB, from 16 (less would leave the stack no room to grow: the run
    // would end by SIGSEGV, not by a message) up to 1 TiB.
    {"--memory-limit", 16, uint64_t(1) << 20, [](Options* O, uint64_t V) { O->MemoryMiB = V; }},
};

// The limit option Argument is ("--time-limit" or "--time-limit=N"), or null.
const LimitOption* LimitOptionOf(const char* Argument) {
  for (const LimitOption& L : LimitOptions) {
    const size_t Length = std::strlen(L.Name);
    if (std::strncmp(Argument, L.Name, Length) == 0 && (Argument[Length] == '\0' || Argument[Length] == '=')) return &L;
  }
  return nullptr;
}

// "K/N" with 1 <= K <= N, both whole decimal numbers (N at most a million).
bool ReadShard(std::string_view Text, size_t* Part, size_t* Parts) {
  const size_t Slash = Text.find('/');
  if (Slash == std::string_view::npos) return false;
  auto Number = [](std::string_view Digits, size_t* Value) {
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), *Value);
    return !Digits.empty() && Error == std::errc() && End == Digits.data() + Digits.size();
  };
  return Number(Text.substr(0, Slash), Part) && Number(Text.substr(Slash + 1), Parts) && *Part >= 1 &&
         *Part <= *Parts && *Parts <= 1000000;
}

// The command line into *O; a status to end with when it is not a run.
std::optional<int> ReadOptions(int argc, char** argv, Options* O) {
  O->Jobs = DefaultJobs();
  for (int i = 1; i < argc; ++i) {
    const char* A = argv[i];
    if (std::strcmp(A, "--help") == 0 || std::strcmp(A, "-h") == 0) {
      Usage(stdout);
      return ExitMet;
    }
    if (std::strcmp(A, "--list-keys") == 0) {
      std::fputs(sim::ScenarioKeysMarkdown().c_str(), stdout);
      return ExitMet;
    }
    if (std::strcmp(A, "--version") == 0) {
      std::printf("portpolicy-sim (PortPolicy) %s\n", PORTPOLICY_VERSION);
      return ExitMet;
    }
    if (std::strcmp(A, "--json") == 0) {
      O->Json = true;
    } else if (std::strcmp(A, "--quiet") == 0) {
      O->Quiet = true;
    } else if (std::strcmp(A, "--check") == 0) {
      O->Check = true;
    } else if (std::strcmp(A, "--strict") == 0) {
      O->Strict = true;
    } else if (std::strcmp(A, "-") == 0) {
      if (O->StandardInput) {
        Say("'-' (the standard input) is given twice: it can be read once");
        return ExitUsage;
      }
      O->StandardInput = O->Files.size();
      O->Files.push_back(StandardInputName);
    } else if (std::strcmp(A, "--force") == 0) {
      O->Force = true;
    } else if (const LimitOption* Limit = LimitOptionOf(A)) {
      const char* Value = std::strchr(A, '=');
      if (Value != nullptr) {
        ++Value;
      } else if (i + 1 < argc) {
        Value = argv[++i];
      } else {
        Say("%s needs a number", Limit->Name);
        return ExitUsage;
      }
      uint64_t Count = 0;
      if (!ReadCount(Limit->Name, Value, Limit->Max, &Count)) return ExitUsage;
      if (Count != 0 && Count < Limit->Min) {
        Say("%s takes 0 (no bound) or a whole number from %llu to %llu, not '%s'", Limit->Name,
            (unsigned long long)Limit->Min, (unsigned long long)Limit->Max, Value);
        return ExitUsage;
      }
      Limit->Set(O, Count);
    } else if (std::strncmp(A, "-j", 2) == 0 || std::strcmp(A, "--jobs") == 0 || std::strncmp(A, "--jobs=", 7) == 0) {
      // -j N, -jN, --jobs N, --jobs=N
      const bool Long = A[1] == '-';
      const char* Value = Long ? (A[6] == '=' ? A + 7 : nullptr) : (A[2] != '\0' ? A + 2 : nullptr);
      if (Value == nullptr && i + 1 < argc) Value = argv[++i];
      if (Value == nullptr) {
        Say("%s needs the number of runs at once", Long ? "--jobs" : "-j");
        return ExitUsage;
      }
      size_t Count = 0;
      const char* End = Value + std::strlen(Value);
      const auto [Stop, Error] = std::from_chars(Value, End, Count);
      if (Value == End || Error != std::errc() || Stop != End || Count < 1 || Count > RunPool::MaxRunning) {
        Say("%s takes a whole number from 1 to %zu, not '%s'", Long ? "--jobs" : "-j", RunPool::MaxRunning, Value);
        return ExitUsage;
      }
      O->Jobs = Count;
    } else if (std::strcmp(A, "--shard") == 0 || std::strncmp(A, "--shard=", 8) == 0) {
      const char* Value = A[7] == '=' ? A + 8 : (i + 1 < argc ? argv[++i] : nullptr);
      if (Value == nullptr) {
        Say("--shard needs K/N: the K-th of N parts of the file list");
        return ExitUsage;
      }
      if (!ReadShard(Value, &O->Shard.Part, &O->Shard.Parts)) {
        Say("--shard takes K/N, whole numbers with 1 <= K <= N (the K-th of N parts of the file list), not '%s'",
            Value);
        return ExitUsage;
      }
    } else if (std::strcmp(A, "--report") == 0 || std::strncmp(A, "--report=", 9) == 0 ||
               std::strcmp(A, "--junit") == 0 || std::strncmp(A, "--junit=", 8) == 0) {
      const bool Junit = A[2] == 'j';
      const size_t Length = Junit ? 7 : 8;
      const char* Path = A[Length] == '=' ? A + Length + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (Path == nullptr || *Path == '\0') {
        Say("%s needs the path of the %s file to write", Junit ? "--junit" : "--report", Junit ? "JUnit XML" : "HTML");
        return ExitUsage;
      }
      // The standard output carries the runs' text: an output file is
      // never mixed into it by a name that usually means it.
      if (std::strcmp(Path, "-") == 0) {
        Say("%s '-': give the path of a file; the standard output carries the runs' text",
            Junit ? "--junit" : "--report");
        return ExitUsage;
      }
      (Junit ? O->JunitPath : O->ReportPath) = Path;
    } else if (std::strcmp(A, "--image-rules") == 0 || std::strncmp(A, "--image-rules=", 14) == 0) {
      const char* Value = A[13] == '=' ? A + 14 : (i + 1 < argc ? argv[++i] : nullptr);
      if (Value == nullptr) {
        Say("--image-rules needs strict or lenient");
        return ExitUsage;
      }
      if (std::strcmp(Value, "strict") == 0) {
        O->ImageRules = sim::ImageRules::Strict;
      } else if (std::strcmp(Value, "lenient") == 0) {
        O->ImageRules = sim::ImageRules::Lenient;
      } else {
        Say("--image-rules takes strict or lenient, not '%s'", Value);
        return ExitUsage;
      }
      O->ImageRulesGiven = true;
    } else if (std::strncmp(A, "--image=", 8) == 0) {
      if (A[8] == '\0') {
        Say("--image= needs the path of a driver image");
        return ExitUsage;
      }
      O->UseImage = true;
      O->ImagePath = A + 8;
    } else if (std::strcmp(A, "--image") == 0) {
      // The next argument is the image unless it is an option or a scenario
      // file; then the default image runs.
      O->UseImage = true;
      if (i + 1 < argc && argv[i + 1][0] != '-' && !EndsWith(argv[i + 1], ".toml")) {
        if (argv[i + 1][0] == '\0') {
          Say("--image: the image path is empty");
          return ExitUsage;
        }
        O->ImagePath = argv[++i];
      }
    } else if (A[0] == '-' && A[1] != '\0') {
      Say("unknown option '%s'", A);
      std::fputs("Try 'portpolicy-sim --help'.\n", stderr);
      return ExitUsage;
    } else if (A[0] == '\0') {
      Say("a scenario file's path is empty");
      return ExitUsage;
    } else {
      O->Files.push_back(A);
    }
  }
  if (O->Shard.Parts != 0) {
    if (O->Files.empty()) {
      Say("--shard %zu/%zu: no scenario files to share out", O->Shard.Part, O->Shard.Parts);
      return ExitUsage;
    }
    O->Shard.Listed = O->Files.size();
    std::vector<std::string> Mine;
    std::optional<size_t> Input;  // where "-" is among them, if it is
    for (size_t i = O->Shard.Part - 1; i < O->Files.size(); i += O->Shard.Parts) {
      if (O->StandardInput == i) Input = Mine.size();
      Mine.push_back(O->Files[i]);
    }
    O->Files = std::move(Mine);
    O->StandardInput = Input;
  }
  if (O->ImageRulesGiven && !O->UseImage) {
    Say("--image-rules applies to the image of --image, which is not given");
    return ExitUsage;
  }
  O->Texts.resize(O->Files.size());
  // (A shard of a list may hold no file: it passes.)
  if (O->Check && O->Files.empty() && O->Shard.Parts == 0) {
    Say("--check needs the scenario files to check");
    return ExitUsage;
  }
  if (O->Check && (!O->JunitPath.empty() || !O->ReportPath.empty())) {
    Say("--check writes no %s: it runs nothing", O->JunitPath.empty() ? "--report" : "--junit");
    return ExitUsage;
  }
  // The standard input is read once, whole, before any run or check, under
  // the limit of a scenario file; its run takes the text from here.
  if (O->StandardInput) {
    Options::Text& T = O->Texts[*O->StandardInput];
    T.Read = true;
    T.Bytes = sim::ReadInputDescriptor(STDIN_FILENO, sim::MaxScenarioFileBytes, &T.Why);
  }
  return std::nullopt;
}

// The output files resolved (tools/OutputFile.h) and checked before the
// first run: each can be written, neither lands in the other, in a scenario
// file or in the driver image. ExitUsage, with a message, when one fails.
std::optional<int> PlanOutputs(Options* O) {
  for (auto [Option, Path, Plan] :
       {std::tuple{"--junit", &O->JunitPath, &O->JunitPlan}, std::tuple{"--report", &O->ReportPath, &O->ReportPlan}}) {
    if (Path->empty()) continue;
    std::string Why;
    *Plan = toolio::PlanOutput(*Path, &Why);
    if (!*Plan) {
      Say("%s: cannot write '%s': %s", Option, Path->c_str(), Why.c_str());
      return ExitUsage;
    }
  }
  if (O->JunitPlan && O->ReportPlan && toolio::SameFile(*O->JunitPlan, *O->ReportPlan)) {
    Say("--junit and --report name the same file '%s'", O->JunitPath.c_str());
    return ExitUsage;
  }
  if (!O->JunitPlan && !O->ReportPlan) return std::nullopt;
  // Nor may one land in a file the runs read or may read: a scenario file,
  // a board or Setup dump one names (found by a scan of its text, so also
  // when it later fails), the driver image in use and its map files.
  for (size_t i = 0; i < O->Files.size(); ++i) {
    struct stat Info {};
    if (O->Texts[i].Read || ::stat(O->Files[i].c_str(), &Info) != 0 || S_ISREG(Info.st_mode) || S_ISDIR(Info.st_mode))
      continue;
    Options::Text& T = O->Texts[i];
    T.Read = true;
    T.Bytes = sim::ReadInputFile(O->Files[i], sim::MaxScenarioFileBytes, &T.Why);
  }
  std::vector<ScenarioSource> Scenarios;
  for (size_t i = 0; i < O->Files.size(); ++i)
    Scenarios.push_back({O->Files[i], O->Texts[i].Read ? &O->Texts[i].Bytes : nullptr});
  // Without a path, every place the default image is looked for: one that
  // is missing now is the image of the next run.
  std::vector<std::string> Images;
  if (O->UseImage && !O->ImagePath.empty()) Images.push_back(O->ImagePath);
  if (O->UseImage && O->ImagePath.empty())
    for (const std::filesystem::path& P : DefaultImageCandidates()) Images.push_back(P.string());
  const std::vector<InputFile> Inputs = InvocationInputs(Scenarios, Images);
  for (auto [Option, Plan] : {std::pair{"--junit", &O->JunitPlan}, std::pair{"--report", &O->ReportPlan}}) {
    if (!*Plan) continue;
    for (const InputFile& Input : Inputs) {
      if (!toolio::SameFile(**Plan, Input.Path)) continue;
      const char* Given = (*Plan)->Given.c_str();
      const char* Path = Input.Path.c_str();
      switch (Input.What) {
        case InputFile::Kind::Scenario:
          Say("%s '%s' would write over the scenario file '%s'", Option, Given, Path);
          break;
        case InputFile::Kind::BoardOrDump:
          Say("%s '%s' would write over '%s', a board file or Setup dump a scenario names", Option, Given, Path);
          break;
        case InputFile::Kind::Image: Say("%s '%s' would write over the driver image '%s'", Option, Given, Path); break;
        case InputFile::Kind::Map:
          Say("%s '%s' would write over '%s', the map file of the driver image", Option, Given, Path);
          break;
      }
      return ExitUsage;
    }
  }
  // A scenario read from the standard input was read from a file when the
  // shell redirected one: that file is an input like any scenario file, so
  // `--force --report run.toml - < run.toml` must not replace it either.
  struct stat In {};
  if (O->StandardInput && ::fstat(STDIN_FILENO, &In) == 0 && S_ISREG(In.st_mode))
    for (auto [Option, Plan] : {std::pair{"--junit", &O->JunitPlan}, std::pair{"--report", &O->ReportPlan}}) {
      const std::optional<toolio::OutputPlan>& P = *Plan;
      if (!P || !P->Exists || P->Device != In.st_dev || P->Inode != In.st_ino) continue;
      Say("%s '%s' would write over the scenario file the standard input reads", Option, P->Given.c_str());
      return ExitUsage;
    }
  // An existing file is replaced when it is an earlier output of the same
  // kind (recognised by how it starts) or empty, or with --force: a
  // scenario given where the output's name was forgotten is not.
  for (auto [Option, Plan, Recognised, Kind] :
       {std::tuple{"--junit", &O->JunitPlan, &IsJUnitXml, "JUnit file"},
        std::tuple{"--report", &O->ReportPlan, &sim::IsReportPage, "report page"}}) {
    const std::optional<toolio::OutputPlan>& P = *Plan;
    if (!P || O->Force || !P->Exists || P->Direct || P->Size == 0) continue;
    if (Recognised(toolio::ReadStart(*P, 4096))) continue;
    Say("%s '%s' exists and is no %s portpolicy-sim wrote: give another path, or --force to replace it", Option,
        P->Given.c_str(), Kind);
    return ExitUsage;
  }
  return std::nullopt;
}

// What was printed and could not be written (a full disk, a closed pipe
// whose SIGPIPE is ignored) is a lost output, not a run that went well: the
// status is that of an output file that cannot be written.
int CheckStandardOutput(int Status) {
  // Only a failing flush leaves its reason in errno; an earlier failed
  // write left nothing but the stream's error flag.
  const bool Flushed = std::fflush(stdout) == 0;
  const int Why = errno;
  if (Flushed && !std::ferror(stdout)) return Status;
  Say("cannot write the standard output%s%s", Flushed ? "" : ": ", Flushed ? "" : std::strerror(Why));
  return ExitUsage;
}

// One file without --junit, in a process of its own like every run, so
// that its bounds hold whichever driver runs: what it prints goes straight
// to the standard output and error, as it comes. With --json, a run that
// printed no object (an invalid file, an image error, a stopped run, an
// internal error) still gives one: its file, status, result and error.
int RunSingle(const Options& O) {
  const std::string File = O.Files.empty() ? std::string() : O.Files.front();
  Isolation How = IsolationOf(O);
  How.PassOutput = !O.Json;
  How.RelayErrors = true;
  const RunRecord R = RunIsolated(
      File, [&](RunRecord* Record) { return CheckStandardOutput(RunOne(O, File, 0, false, Record)); }, How);
  // A standard output that went away ends this process as it ended the run.
  if (R.Signal == SIGPIPE && How.PassOutput) ::raise(SIGPIPE);
  if (O.Json) {
    const nlohmann::json Printed = nlohmann::json::parse(R.Out, nullptr, false);
    if (Printed.is_object()) {
      std::fwrite(R.Out.data(), 1, R.Out.size(), stdout);
    } else {
      nlohmann::json Run = {{"schema_version", 1}};
      Run["file"] = File.empty() ? nlohmann::json() : nlohmann::json(File);
      if (R.HasScenario) Run["scenario"] = R.Scenario;
      Run["status"] = R.Status;
      Run["result"] = OutcomeName(OutcomeOf(R));
      Run["summary"] = ResultText(R);
      Run["error"] = R.Error;
      Run["warnings"] = nlohmann::json::array();
      for (const RunWarning& W : R.Warnings) Run["warnings"].push_back({{"kind", W.Kind}, {"message", W.Message}});
      std::printf("%s\n", JsonText(Run).c_str());
    }
  }
  return R.Status;
}

int Run(int argc, char** argv) {
  // What the simulator cannot answer, and a faulting image, end the run
  // with a status, not a signal.
  sim::SetStopExitStatus(ExitRunStopped);
  Options O;
  if (const std::optional<int> Status = ReadOptions(argc, argv, &O)) return *Status;
  if (O.Check) return CheckFiles(O);
  if (const std::optional<int> Status = PlanOutputs(&O)) return *Status;
  if (O.Files.size() > 1 || !O.JunitPath.empty() || O.Shard.Parts != 0) return RunSeveral(O);
  return RunSingle(O);
}

// An exception that escapes a run (where it cannot be caught: through the
// image's frames or a signal handler) still ends with a message and status.
[[noreturn]] void OnTerminate() {
  std::fflush(stdout);
  const char Text[] = "portpolicy-sim: internal error: the run ended by an uncaught exception\n";
  [[maybe_unused]] const ssize_t Written = ::write(STDERR_FILENO, Text, sizeof Text - 1);
  std::_Exit(ExitInternal);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(&OnTerminate);
  // A signal that ends this program ends the run in flight first, and a
  // signal while an output file is written leaves no temporary file behind,
  // and the file it replaces as it was.
  toolio::InstallTerminationHandlers();
  // A closed standard output would be taken over by the next file opened
  // (a run's output file), and what is printed would land there.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    Say("cannot write the standard output: %s", std::strerror(errno));
    return ExitUsage;
  }
  try {
    return CheckStandardOutput(Run(argc, argv));
  } catch (const std::exception& E) {
    std::fflush(stdout);
    Say("internal error: %s", E.what());
  } catch (...) {
    std::fflush(stdout);
    Say("internal error: an unknown exception");
  }
  return ExitInternal;
}
