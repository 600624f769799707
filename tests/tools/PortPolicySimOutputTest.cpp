// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim's output files (--junit, --report) under attack: a write
// that fails half-way, a signal during a run, a closed standard output. An
// output is written whole or not at all, and a file it would replace keeps
// what it held; no temporary file is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

struct Outcome {
  int Status = -1;  // exit status, or -signal
  std::string Err;
};

struct RunOptions {
  rlim_t FileSizeLimit = 0;  // RLIMIT_FSIZE in bytes; 0 for none
  bool ClosedPipe = false;   // standard output: a pipe nobody reads
  int Signal = 0;            // sent to the tool this long after its start
  std::chrono::milliseconds SignalAfter{0};
};

class PortPolicySimOutputs : public testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("portpolicy-sim-outputs-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(Dir / Name, std::ios::binary) << Text;
    return (Dir / Name).string();
  }

  // Runs the tool in a process group of its own (so that what it started
  // can be ended with it) with exactly these arguments.
  Outcome Run(const std::vector<std::string>& Args, const RunOptions& Options = {}) const {
    std::vector<std::string> Argv = {PORTPOLICY_SIM_BINARY};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Pointers;
    for (std::string& A : Argv) Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    const std::string ErrFile = (Dir / "stderr.txt").string();
    int Pipe[2] = {-1, -1};
    if (Options.ClosedPipe && ::pipe(Pipe) != 0) return {};
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::setpgid(0, 0);
      const int Out = Options.ClosedPipe ? Pipe[1] : ::open("/dev/null", O_WRONLY);
      const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (Out < 0 || Err < 0) ::_exit(120);
      if (Options.ClosedPipe) ::close(Pipe[0]);
      ::dup2(Out, 1);
      ::dup2(Err, 2);
      // Whatever the test runner does with these, the tool starts with
      // their default actions.
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::alarm(60);
      if (Options.FileSizeLimit != 0) {
        const rlimit Limit = {Options.FileSizeLimit, Options.FileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(121);
      }
      ::execv(Pointers[0], Pointers.data());
      ::_exit(122);
    }
    if (Options.ClosedPipe) {
      ::close(Pipe[0]);
      ::close(Pipe[1]);
    }
    if (Options.Signal != 0) {
      std::this_thread::sleep_for(Options.SignalAfter);
      ::kill(Child, Options.Signal);
    }
    int Raw = 0;
    ::waitpid(Child, &Raw, 0);
    // A run the tool started and left going ends here, not minutes later.
    ::kill(-Child, SIGKILL);
    Outcome R;
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -WTERMSIG(Raw);
    R.Err = ReadFile(ErrFile);
    return R;
  }

  // The files of the test's folder (hidden ones included) but the tool's
  // standard error.
  std::vector<std::string> Names() const {
    std::vector<std::string> All;
    for (const fs::directory_entry& E : fs::directory_iterator(Dir))
      if (E.path().filename() != "stderr.txt") All.push_back(E.path().filename().string());
    std::sort(All.begin(), All.end());
    return All;
  }

  fs::path Dir;
};

const std::string Examples = PORTPOLICY_EXAMPLES_DIR;

// Each case starts from an earlier JUnit file and page (so that they may
// be replaced) and a slow scenario: the sideband stays busy for every
// message, so the run spends seconds in its waits.
TEST_F(PortPolicySimOutputs, FailuresAndSignalsLeaveTheOldOutputs) {
  const std::string Met = Examples + "/default.toml";
  const std::string Slow =
      Write("slow.toml", ReadFile(Met) + "\n[pch.sideband]\nbusy_after_start = 0x7FFFFFFFFFFFFFFF\n");
  const std::string Junit = (Dir / "j.xml").string();
  const std::string Report = (Dir / "r.html").string();
  ASSERT_EQ(Run({"--quiet", "--junit", Junit, "--report", Report, Met}).Status, 0);
  const std::string OldJunit = ReadFile(Junit);
  const std::string OldReport = ReadFile(Report);
  ASSERT_GT(OldReport.size(), 8192u);
  const std::string New = (Dir / "new.xml").string();

  using namespace std::chrono_literals;
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    RunOptions Options;
    int Status;
    std::string Err;  // part of stderr
  };
  const Case Cases[] = {
      {"--report past the file-size limit",
       {"--report", Report, Met},
       {.FileSizeLimit = 4096},
       2,
       "--report: cannot write '" + Report + "': File too large"},
      // Each run's output (5 KB) fits, the JUnit file of three (20 KB) not.
      {"--junit past the file-size limit",
       {"--junit", Junit, Met, Met, Met},
       {.FileSizeLimit = 8192},
       2,
       "--junit: cannot write '" + Junit + "': File too large"},
      {"SIGTERM during a run",
       {"--junit", Junit, "--report", Report, Slow},
       {.Signal = SIGTERM, .SignalAfter = 300ms},
       -SIGTERM,
       ""},
      {"SIGINT during a run of several",
       {"--junit", Junit, "--report", Report, Met, Slow},
       {.Signal = SIGINT, .SignalAfter = 300ms},
       -SIGINT,
       ""},
      {"SIGINT during a run of one", {"--report", Report, Slow}, {.Signal = SIGINT, .SignalAfter = 300ms}, -SIGINT, ""},
      {"SIGTERM before a new output", {"--junit", New, Slow}, {.Signal = SIGTERM, .SignalAfter = 300ms}, -SIGTERM, ""},
      {"SIGHUP during a run", {"--junit", Junit, Slow, Met}, {.Signal = SIGHUP, .SignalAfter = 300ms}, -SIGHUP, ""},
      {"standard output a closed pipe",
       {"--junit", Junit, "--report", Report, Met, Met},
       {.ClosedPipe = true},
       -SIGPIPE,
       ""},
      {"standard output a closed pipe, a new output", {"--junit", New, Met, Met}, {.ClosedPipe = true}, -SIGPIPE, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Write("j.xml", OldJunit);
    Write("r.html", OldReport);
    const Outcome R = Run(C.Args, C.Options);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFile(Junit), OldJunit);
    EXPECT_EQ(ReadFile(Report), OldReport);
    // Nothing new, no temporary file: the folder holds what it held.
    EXPECT_EQ(Names(), (std::vector<std::string>{"j.xml", "r.html", "slow.toml"}));
  }
}

}  // namespace
