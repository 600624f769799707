// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim under runs that never end on their own: every run is
// bounded (time, register accesses, firmware calls, memory) whichever
// driver runs, ends with status 5 and a message naming the bound and where
// the driver was; a run's process ends with the tool's; --json on one file
// answers with an object whatever became of the run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ReadFile;
using tooltest::ToolRun;
using tooltest::UnderAddressSanitizer;

class SimBounds : public tooltest::ScratchFolder {
 protected:
  SimBounds() : ScratchFolder("portpolicy-sim-bounds-") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    // The built-in default platform with a sideband interface that stays
    // busy for ever, and 30 controllers below the port the root-port token
    // names: each waits out the driver's poll bound of 0xFFFFFFF reads.
    std::string Text = ReadFile(Default);
    Text = Text.substr(0, Text.find("[[controller]]")) + "[pch.sideband]\nbusy_after_start = 0x7FFFFFFFFFFFFFFF\n";
    for (int i = 0; i < 30; ++i)
      Text += "\n[[controller]]\nname = \"nvme" + std::to_string(i) + "\"\nbus = " + std::to_string(i + 1) +
              "\ndevice = 0\nfunction = 0\nports = [[0x1C, 0]]\ninstall = \"after-start\"\n";
    Busy = (Dir / "busy.toml").string();
    std::ofstream(Busy) << Text;
    Text = ReadFile(Default);
    Text = Text.substr(0, Text.find("[[controller]]"));
    for (int i = 0; i < 1000; ++i)
      Text += "\n[[controller]]\nname = \"nvme" + std::to_string(i) + "\"\nbus = " + std::to_string(i % 250 + 1) +
              "\ndevice = 0\nfunction = 0\nports = [[0x1C, 0]]\ninstall = \"after-start\"\n";
    Many = (Dir / "many.toml").string();
    std::ofstream(Many) << Text;
    Invalid = (Dir / "invalid.toml").string();
    std::ofstream(Invalid) << "[tokens]\nroot_port_1 = 300\n";
  }
  ToolRun Run(const std::vector<std::string>& Args) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir);
  }

  const std::string Default = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  std::string Busy;
  std::string Many;  // 1000 controllers
  std::string Invalid;
};

// Each bound stops the built-in driver as it stops an image: status 5, the
// bound and the place in the message.
TEST_F(SimBounds, EveryBoundStopsTheBuiltInDriver) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::vector<std::string> Said;  // each on stderr
    bool NeedsAddressLimit = false;
  } Cases[] = {
      {"a sideband busy for ever, the default bounds",
       {Busy},
       5,
       {"run bound: more than 5000000 register accesses; stopped at a 16-bit read of 0x", " in the built-in driver"}},
      // The line names the tool and whose run stopped.
      {"one register access",
       {"--access-limit", "1", Default},
       5,
       {"portpolicy-sim: " + Default + ": run bound: more than 1 register accesses; "}},
      {"one register access, the built-in default", {"--access-limit=1"}, 5, {"more than 1 register accesses"}},
      {"three firmware calls",
       {"--call-limit", "3", Default},
       5,
       {"portpolicy-sim: " + Default + ": run bound: more than 3 firmware calls; stopped "}},
      {"1000 controllers in 16 MiB",
       {"--memory-limit", "16", Many},
       5,
       {"run bound: out of memory (the run's address space is limited to 16 MiB)"},
       true},
      {"1000 controllers in the default memory", {Many}, 0, {}},
      {"within the default bounds", {Default}, 0, {}},
      {"a memory limit below 16 MiB",
       {"--memory-limit", "8", Default},
       2,
       {"--memory-limit takes 0 (no bound) or a whole number from 16 to 1048576, not '8'"}},
      {"a call limit that is no number", {"--call-limit=many"}, 2, {"--call-limit takes a whole number"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.NeedsAddressLimit && UnderAddressSanitizer) continue;  // its shadow memory needs terabytes
    const ToolRun R = Run(C.Args);
    EXPECT_EQ(C.Status, R.Status) << R.Err;
    for (const std::string& Text : C.Said) EXPECT_NE(std::string::npos, R.Err.find(Text)) << R.Err;
  }
}

// The time bound stops a built-in run that no other bound stops, and a
// run stopped among several files ends only itself.
TEST_F(SimBounds, TheTimeBoundStopsTheBuiltInDriverAndOnlyItsRun) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Said;
    bool Several;
  } Cases[] = {
      {"a sideband busy for ever, no access bound",
       {"--access-limit", "0", "--time-limit", "1", Busy},
       "run bound: the run took longer than 1 s; stopped in the built-in driver after ",
       false},
      {"among several files",
       {Busy, Default, "--access-limit", "100000"},
       "portpolicy-sim: " + Busy + ": run bound: more than 100000 register accesses",
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Run(C.Args);
    EXPECT_EQ(5, R.Status) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find(C.Said)) << R.Err;
    if (C.Several) {
      EXPECT_NE(std::string::npos, R.Out.find("/default.toml [default]: met")) << R.Out;
      EXPECT_NE(std::string::npos, R.Out.find("/busy.toml [default]: stopped: run bound: ")) << R.Out;
    } else {
      EXPECT_NE(std::string::npos, R.Err.find(" register accesses (the last: a 16-bit read of 0x")) << R.Err;
    }
  }
}

// One file with --json prints one object however its run ends: the run's
// object when it completed, else the file, status, result, summary and
// error, as the runs of several files carry them.
TEST_F(SimBounds, OneFileAsJsonIsAlwaysAnObject) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    const char* Result;  // null: a completed run's object
    std::string Error;   // found in "error"
  } Cases[] = {
      {"an invalid scenario", {Invalid}, 3, "invalid", "tokens.root_port_1: value 300 out of range 0..255"},
      {"a missing scenario", {"/nonexistent.toml"}, 3, "invalid", "cannot be read: No such file or directory"},
      {"an image error", {"--image", "/dev/null", Default}, 4, "image error", "is a character device"},
      {"a stopped run", {"--access-limit", "1", Default}, 5, "stopped", "run bound: more than 1 register accesses"},
      {"a stopped built-in default", {"--call-limit", "1"}, 5, "stopped", "run bound: more than 1 firmware calls"},
      {"a completed run", {Default}, 0, nullptr, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = {"--json"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const ToolRun R = Run(Args);
    EXPECT_EQ(C.Status, R.Status) << R.Err;
    const nlohmann::json J = nlohmann::json::parse(R.Out, nullptr, false);
    ASSERT_TRUE(J.is_object()) << R.Out;
    EXPECT_EQ(1, J["schema_version"]);
    if (C.Result == nullptr) {
      EXPECT_TRUE(J.contains("trace"));
      EXPECT_FALSE(J.contains("status"));
      continue;
    }
    EXPECT_EQ(C.Status, J["status"]);
    EXPECT_EQ(C.Result, J["result"]);
    const std::string Error = J.value("error", "");
    EXPECT_NE(std::string::npos, Error.find(C.Error)) << Error;
    EXPECT_EQ(std::string(C.Result) + ": " + Error, J.value("summary", "")) << J.dump();
    // The message still goes to stderr too.
    EXPECT_NE(std::string::npos, R.Err.find(C.Error)) << R.Err;
  }
}

// The report says under which bounds each run ran, given or default.
TEST_F(SimBounds, TheReportShowsEachRunsBounds) {
  const std::string Page = (Dir / "r.html").string();
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    const char* Shown;
  } Cases[] = {
      {"the defaults",
       {Default},
       "bounds: 30 s, 5000000 register accesses, 1000000 firmware calls, 1024 MiB of memory"},
      {"given bounds, several files",
       {"--time-limit", "7", "--call-limit", "0", "--memory-limit=64", "--access-limit", "12345", Default, Default},
       "bounds: 7 s, 12345 register accesses, no call bound, 64 MiB of memory"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove(Page);
    std::vector<std::string> Args = {"--report", Page};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const ToolRun R = Run(Args);
    ASSERT_EQ(0, R.Status) << R.Err;
    const std::string Html = ReadFile(Page);
    const std::string Line = std::string("<p class=\"meta limits\">") + C.Shown + "</p>";
    EXPECT_NE(std::string::npos, Html.find(Line)) << Html.substr(0, 4000);
  }
}

// The processes whose parent is Parent.
std::vector<pid_t> ChildrenOf(pid_t Parent) {
  std::vector<pid_t> Children;
  DIR* Proc = ::opendir("/proc");
  if (Proc == nullptr) return Children;
  while (const dirent* E = ::readdir(Proc)) {
    const pid_t Pid = std::atoi(E->d_name);
    if (Pid <= 0) continue;
    const std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
    const size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) continue;
    char State = 0;
    int Ppid = 0;
    if (std::sscanf(Stat.c_str() + Close + 1, " %c %d", &State, &Ppid) == 2 && Ppid == Parent) Children.push_back(Pid);
  }
  ::closedir(Proc);
  return Children;
}

// A process that is gone or a zombie no one has reaped yet (a container's
// first process may never reap): it runs no more.
bool Ended(pid_t Pid) {
  const std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  const size_t Close = Stat.rfind(')');
  return Stat.empty() || Close == std::string::npos || Stat.compare(Close, 4, ") Z ") == 0 ||
         Stat.compare(Close, 4, ") X ") == 0;
}

void Pause() {
  const timespec Wait{0, 10L * 1000 * 1000};
  ::nanosleep(&Wait, nullptr);
}

// A run's process never outlives the tool: a termination signal to the
// tool ends the run first, and a tool killed outright takes its run along
// (the child asked the kernel for that). Runs that would go on for ever
// (no bound at all) show it.
TEST_F(SimBounds, ARunEndsWithTheTool) {
  const struct {
    const char* Name;
    int Signal;
    size_t Files;
    const char* Jobs;
    size_t InFlight;  // the runs the tool has started by then
  } Cases[] = {
      {"SIGTERM", SIGTERM, 1, "1", 1},
      {"SIGINT", SIGINT, 1, "1", 1},
      {"SIGHUP", SIGHUP, 1, "1", 1},
      {"SIGKILL", SIGKILL, 1, "1", 1},
      {"SIGTERM, several files one at a time", SIGTERM, 2, "1", 1},
      {"SIGTERM, several files three at a time", SIGTERM, 4, "3", 3},
      {"SIGINT, several files three at a time", SIGINT, 3, "3", 3},
      {"SIGKILL, several files three at a time", SIGKILL, 3, "3", 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Sim = PORTPOLICY_SIM_BINARY;
    std::vector<std::string> Args = {Sim, "--time-limit", "0", "--access-limit", "0", "-j", C.Jobs};
    Args.insert(Args.end(), C.Files, Busy);
    std::vector<char*> Argv;
    Argv.reserve(Args.size() + 1);
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Tool = ::fork();
    ASSERT_GE(Tool, 0);
    if (Tool == 0) {
      for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(Signal, SIG_DFL);
      const int Null = ::open("/dev/null", O_WRONLY);
      if (Null < 0 || ::dup2(Null, STDOUT_FILENO) < 0 || ::dup2(Null, STDERR_FILENO) < 0) ::_exit(126);
      ::execv(Sim.c_str(), Argv.data());
      ::_exit(127);
    }
    std::vector<pid_t> Runs;
    for (int Tries = 0; Tries < 500 && Runs.size() < C.InFlight; ++Tries) {
      Pause();
      Runs = ChildrenOf(Tool);
    }
    // A moment more: no more runs than asked for start.
    Pause();
    Runs = ChildrenOf(Tool);
    ASSERT_EQ(C.InFlight, Runs.size());
    ::kill(Tool, C.Signal);
    int Raw = 0;
    ASSERT_EQ(Tool, ::waitpid(Tool, &Raw, 0));
    EXPECT_TRUE(WIFSIGNALED(Raw) && WTERMSIG(Raw) == C.Signal) << Raw;
    for (const pid_t Run : Runs) {
      bool Gone = false;
      for (int Tries = 0; Tries < 200 && !Gone; ++Tries) {
        Gone = Ended(Run);
        if (!Gone) Pause();
      }
      EXPECT_TRUE(Gone) << "run " << Run << " still runs";
      if (!Gone) ::kill(Run, SIGKILL);
    }
  }
}

}  // namespace
